// Waiter: one suspended await of a kit primitive, completed exactly once by whichever comes
// first: a notifier (any thread), the awaiting task's cancellation, or a deadline.
//
// Primitives keep a list of waiters under their own lock and call notify(); the awaiting
// coroutine calls wait(). The handler always resumes on the awaiting coroutine's executor,
// never inline in the notifier.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include "core/base/clock.hpp"

namespace korvel::base::detail {

enum class WaitStatus : unsigned char { kReady, kCancelled, kTimedOut };

class Waiter : public std::enable_shared_from_this<Waiter> {
 public:
  // Completes the wait as ready. Returns false when it had already completed (cancelled or
  // timed out); the notifier then offers its message to the next waiter.
  bool notify() { return finish(WaitStatus::kReady); }
  // The same, for a notifier that holds no lock the awaiting code takes: when the caller runs
  // on a runtime thread and the awaiting coroutine's strand is free (or is the caller's own),
  // the coroutine resumes here, before this returns, instead of after one more round through
  // the runtime's queue.
  bool notify_here();

  // Suspends until the waiter completes. A deadline of nullopt waits without limit.
  // Yields kCancelled when the awaiting task is cancelled (then or earlier).
  boost::asio::awaitable<WaitStatus> wait(
      std::optional<std::chrono::steady_clock::duration> deadline = std::nullopt);
  // The same with the deadline a time point of `clock` (nullopt: no limit).
  boost::asio::awaitable<WaitStatus> wait_until(const base::Clock& clock,
                                                std::optional<base::Clock::time_point> until);

 private:
  using Handler = boost::asio::any_completion_handler<void(WaitStatus)>;

  bool finish(WaitStatus status);
  // Completes the wait with `status`; false when it had completed already. Moves the
  // awaiting handler, when there is one yet, into `handler`.
  bool settle(WaitStatus status, std::optional<Handler>& handler);
  void arm(Handler handler, boost::asio::any_io_executor ex, boost::asio::cancellation_slot slot,
           const base::Clock& clock, std::optional<base::Clock::time_point> until);
  // The handler's call on ex_, as a function object to post or dispatch there.
  auto resumption(Handler handler);
  void complete(Handler handler);  // on ex_

  std::mutex m_;
  bool done_ = false;
  WaitStatus status_ = WaitStatus::kReady;
  std::optional<Handler> handler_;
  boost::asio::any_io_executor ex_;
  // Only touched on ex_: the slot and the alarm belong to the awaiting operation.
  boost::asio::cancellation_slot slot_;
  std::unique_ptr<base::Clock::Alarm> alarm_;
};

using Clock = std::chrono::steady_clock;

// What is left of a deadline, for wait(): nullopt (no limit) without one, zero once past.
inline std::optional<Clock::duration> remaining(std::optional<Clock::time_point> until) {
  if (!until) return std::nullopt;
  auto left = *until - Clock::now();
  return left > Clock::duration::zero() ? left : Clock::duration::zero();
}

}  // namespace korvel::base::detail
