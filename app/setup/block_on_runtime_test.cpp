/*
 * Checks the three ways block_on_runtime can end on a real runtime: a value, an exception reported
 * as kEnded, and a passed deadline reported as kDeadline.
 */
#include "app/setup/block_on_runtime.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/base/runtime.hpp"

namespace korvel::app {
namespace {

using namespace std::chrono_literals;

TEST(BlockOnRuntime, GivesTheValueOrSaysWhyThereIsNone) {
  base::Runtime rt;
  auto value = block_on_runtime<int>(
      rt, "answers", []() -> boost::asio::awaitable<int> { co_return 42; }, 20s);
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 42);

  auto failed = block_on_runtime<int>(
      rt, "throws",
      []() -> boost::asio::awaitable<int> {
        throw std::runtime_error("no");
        // Never reached, but the co_return makes this lambda a coroutine, so the exception
        // surfaces at the co_await.
        co_return 0;
      },
      20s);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), BlockError::kEnded);

  // An operation that never ends is given up on, and stopped.
  auto stuck = block_on_runtime<int>(
      rt, "never ends",
      []() -> boost::asio::awaitable<int> {
        co_await base::sleep_for(std::chrono::hours(1));
        co_return 0;
      },
      50ms);
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error(), BlockError::kDeadline);
  // The hour-long sleep must not hold up cancelling the runtime's tasks.
  EXPECT_TRUE(rt.cancel_all(20s));
}

}  // namespace
}  // namespace korvel::app
