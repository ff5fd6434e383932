// Waiting on several sources at once (queues, one-shot replies, stop tokens) with an
// optional deadline, and the stop token that a plugin session cancels when it ends.
//
// Every source offers watch(waiter) and unwatch(waiter): watch registers the waiter unless
// the source is ready already. wait_any takes nothing from a source; the caller then takes
// from the ready one without waiting (try_recv, try_take), so no message is lost when two
// sources become ready together.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/base/cancel.hpp"
#include "core/base/clock.hpp"
#include "core/base/waiter.hpp"

namespace korvel::plugins {

using Clock = std::chrono::steady_clock;

// A cancellation flag that tasks can await. Copies share the flag. Any thread.
class StopToken {
 public:
  StopToken() : state_(std::make_shared<State>()) {}

  // Sets the flag and wakes every waiter. Idempotent.
  void cancel() const;
  bool cancelled() const;

  bool watch(const std::shared_ptr<base::detail::Waiter>& w) const;
  void unwatch(const std::shared_ptr<base::detail::Waiter>& w) const;

 private:
  struct State {
    std::mutex m;
    bool cancelled = false;
    std::vector<std::shared_ptr<base::detail::Waiter>> waiting;
  };
  std::shared_ptr<State> state_;
};

enum class WaitResult : unsigned char { kReady, kTimedOut };

// Suspends until one of `sources` is ready (true at once when one is ready already) or
// `clock` reaches the deadline (nullopt: no limit). Cancellation of the awaiting task throws
// operation_aborted. Resumes on the awaiting coroutine's executor. The clock must outlive the
// await.
template <class... Sources>
boost::asio::awaitable<WaitResult> wait_any(const base::Clock& clock,
                                            std::optional<base::Clock::time_point> deadline,
                                            Sources&... sources) {
  auto w = std::make_shared<base::detail::Waiter>();
  bool ready = false;
  ((ready = ready || sources.watch(w)), ...);
  auto status = base::detail::WaitStatus::kReady;
  if (!ready) status = co_await w->wait_until(clock, deadline);
  (sources.unwatch(w), ...);
  if (status == base::detail::WaitStatus::kCancelled) base::throw_cancelled();
  co_return status == base::detail::WaitStatus::kTimedOut ? WaitResult::kTimedOut
                                                          : WaitResult::kReady;
}

}  // namespace korvel::plugins
