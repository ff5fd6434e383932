#include "core/base/waiter.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace korvel::base::detail {

namespace asio = boost::asio;

bool Waiter::settle(WaitStatus status, std::optional<Handler>& handler) {
  std::lock_guard lock(m_);
  if (done_) return false;
  done_ = true;
  status_ = status;
  handler.swap(handler_);
  return true;
}

auto Waiter::resumption(Handler handler) {
  return [self = shared_from_this(), h = std::move(handler)]() mutable {
    self->complete(std::move(h));
  };
}

bool Waiter::finish(WaitStatus status) {
  std::optional<Handler> handler;
  if (!settle(status, handler)) return false;
  // ex_ is set once by arm(), before the handler exists, and not written again.
  if (handler) asio::post(ex_, resumption(std::move(*handler)));
  return true;
}

bool Waiter::notify_here() {
  std::optional<Handler> handler;
  if (!settle(WaitStatus::kReady, handler)) return false;
  if (handler) asio::dispatch(ex_, resumption(std::move(*handler)));
  return true;
}

void Waiter::complete(Handler handler) {
  // The slot and the alarm are cleared on the awaiting executor, where the cancellation
  // signal is emitted and the alarm fires, so neither races with its owner.
  slot_.clear();
  alarm_.reset();
  WaitStatus status;
  {
    std::lock_guard lock(m_);
    status = status_;
  }
  std::move(handler)(status);
}

void Waiter::arm(Handler handler, asio::any_io_executor ex, asio::cancellation_slot slot,
                 const base::Clock& clock, std::optional<base::Clock::time_point> until) {
  std::lock_guard lock(m_);
  ex_ = ex;
  if (done_) {  // a notifier came before the handler existed
    asio::post(ex_, resumption(std::move(handler)));
    return;
  }
  handler_.emplace(std::move(handler));
  if (slot.is_connected()) {
    slot_ = slot;
    slot_.assign([weak = weak_from_this()](asio::cancellation_type) {
      if (auto self = weak.lock()) self->finish(WaitStatus::kCancelled);
    });
  }
  if (until) {
    alarm_ = clock.set_alarm(ex_, *until, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->finish(WaitStatus::kTimedOut);
    });
  }
}

asio::awaitable<WaitStatus> Waiter::wait(
    std::optional<std::chrono::steady_clock::duration> deadline) {
  const auto& clock = *real_clock();
  std::optional<base::Clock::time_point> until;
  if (deadline) until = clock.now() + *deadline;
  return wait_until(clock, until);
}

asio::awaitable<WaitStatus> Waiter::wait_until(const base::Clock& clock,
                                               std::optional<base::Clock::time_point> until) {
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    finish(WaitStatus::kCancelled);
  }
  // The signature has no error_code, so plain use_awaitable yields the status and never
  // throws. (Structured bindings of a co_await result are miscompiled by g++ 12.)
  auto token = asio::use_awaitable;
  // A named initiation: g++ 12 destroys a capturing lambda twice when it is a temporary
  // inside a co_await expression.
  auto initiation = [this, &clock, until](auto handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto hex = asio::get_associated_executor(handler);
    arm(Handler(std::move(handler)), hex, slot, clock, until);
  };
  WaitStatus status =
      co_await asio::async_initiate<decltype(token), void(WaitStatus)>(initiation, token);
  co_return status;
}

}  // namespace korvel::base::detail
