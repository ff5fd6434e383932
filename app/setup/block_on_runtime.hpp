// block_on_runtime: the start-up steps' way to run one asynchronous operation on the task
// runtime to its end while the calling (main) thread waits. The wait has a deadline, so a
// stuck operation cannot hold the window system's thread forever.
#pragma once

#include <algorithm>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/base/clock.hpp"
#include "core/base/runtime.hpp"

namespace korvel::app {

enum class BlockError : unsigned char {
  kEnded,     // the operation ended without a result: it failed or was cancelled
  kDeadline,  // the deadline passed first; the operation was asked to stop
};

// "ended without a result" or "did not finish within its deadline".
std::string_view block_error_text(BlockError error);

// Runs `operation` as the task `name` and waits for its value for at most `deadline`. When
// the deadline passes the task is aborted and kDeadline returned; the caller logs it.
template <class T>
std::expected<T, BlockError> block_on_runtime(base::Runtime& runtime, std::string name,
                                              std::function<boost::asio::awaitable<T>()> operation,
                                              std::chrono::steady_clock::duration deadline) {
  auto slot = std::make_shared<std::optional<T>>();
  auto task = base::spawn(
      runtime, std::move(name),
      [operation = std::move(operation), slot]() -> boost::asio::awaitable<void> {
        auto pending = operation();
        T value = co_await std::move(pending);
        slot->emplace(std::move(value));
      },
      "korvel");
  const base::Clock& clock = *base::real_clock();
  const auto until = clock.now() + deadline;
  for (;;) {
    auto left = until - clock.now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      task.abort();
      return std::unexpected(BlockError::kDeadline);
    }
    auto step = std::min<std::chrono::steady_clock::duration>(left, std::chrono::seconds(1));
    if (task.wait_blocking(step)) break;
  }
  if (!*slot) return std::unexpected(BlockError::kEnded);
  return std::move(**slot);
}

}  // namespace korvel::app
