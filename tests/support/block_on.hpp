// block_on: runs one coroutine on a runtime and waits (on the test's thread) for its result.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include <boost/asio/post.hpp>

#include "core/base/channel_error.hpp"
#include "core/base/oneshot.hpp"
#include "core/base/runtime.hpp"

namespace korvel::testing {

// `make` returns the awaitable to run; its result (or exception) comes back here. Throws
// when it does not finish within `timeout`.
template <class F>
auto block_on(base::Runtime& rt, F make, std::chrono::seconds timeout = std::chrono::seconds(20)) {
  using Awaitable = std::invoke_result_t<F&>;
  using R = typename Awaitable::value_type;
  using Slot = std::conditional_t<std::is_void_v<R>, bool, R>;
  auto [tx, rx] = base::make_oneshot<std::optional<Slot>>();
  auto error = std::make_shared<std::exception_ptr>();
  auto sender = std::make_shared<base::OneshotSender<std::optional<Slot>>>(std::move(tx));
  auto task = base::spawn(
      rt, "block_on",
      [make = std::move(make), sender, error]() mutable -> boost::asio::awaitable<void> {
        try {
          if constexpr (std::is_void_v<R>) {
            co_await make();
            sender->send(true);
          } else {
            sender->send(co_await make());
          }
        } catch (...) {
          *error = std::current_exception();
          sender->send(std::nullopt);
        }
      });
  auto got = rx.wait_blocking(timeout);
  if (!got) {
    task.abort();
    throw std::runtime_error("block_on: the coroutine did not finish in time");
  }
  if (*error) std::rethrow_exception(*error);
  if constexpr (!std::is_void_v<R>) return std::move(**got);
}

// Hands the messages `rx` (a queue receiver) receives to `take` one at a time as they
// arrive, until `done` holds (checked before each) or `timeout` passes; the wait runs on
// `rt`. False also when the queue ends first and `done` still does not hold.
template <class Receiver, class Take>
bool receive_until(base::Runtime& rt, Receiver& rx, Take take, const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (auto got = rx.try_recv()) {
      take(std::move(*got));
      continue;
    }
    const std::chrono::steady_clock::duration left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    auto got = block_on(
        rt, [&] { return rx.recv_for(left); },
        std::chrono::ceil<std::chrono::seconds>(left) + std::chrono::seconds(10));
    if (got)
      take(std::move(*got));
    else if (got.error() != base::ChannelError::kTimedOut)
      return done();
  }
}

// Blocks until `ex` (a strand) has run a handler posted now, so a task on it that was
// running has since suspended at an await or finished. False when that took longer than
// `timeout`.
inline bool strand_idle(boost::asio::any_io_executor ex,
                        std::chrono::seconds timeout = std::chrono::seconds(20)) {
  auto [tx, rx] = base::make_oneshot<bool>();
  boost::asio::post(
      ex, [tx = std::make_shared<base::OneshotSender<bool>>(std::move(tx))] { tx->send(true); });
  return rx.wait_blocking(timeout).has_value();
}

}  // namespace korvel::testing
