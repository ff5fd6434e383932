#include "core/base/clock.hpp"

#include <gtest/gtest.h>

#include "core/base/broadcast.hpp"
#include "core/base/guarded.hpp"
#include "core/base/queue.hpp"
#include "core/base/runtime.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/testing.hpp"

namespace korvel::base {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

TEST(ManualClock, SleepersWakeInTimeOrderOnlyOnceTheClockReachesThem) {
  Runtime rt;
  auto clock = std::make_shared<ManualClock>();
  const auto start = clock->now();
  Guarded<std::vector<int>> woken;
  std::vector<TaskHandle> tasks;
  // Set out of order: the order of waking follows the time points, not the calls.
  for (int seconds : {30, 10, 20}) {
    tasks.push_back(spawn(rt, "sleeper", [&, clock, seconds]() -> asio::awaitable<void> {
      co_await clock->sleep_until(start + std::chrono::seconds(seconds));
      woken.lock_ignoring_poison()->push_back(seconds);
    }));
  }
  // Polls in this file: an alarm set on the manual clock announces itself to no waiter.
  ASSERT_TRUE(testing::eventually([&] { return clock->pending_alarms() == 3; }));
  clock->advance(9s);
  EXPECT_EQ(clock->pending_alarms(), 3u);
  // Each step wakes one sleeper and waits for it to finish: sleepers woken by one step run
  // on their own strands at once, so only separate steps give an order to compare.
  clock->advance(1s);  // at 10 s
  EXPECT_EQ(clock->pending_alarms(), 2u);
  EXPECT_EQ(tasks[1].wait_blocking(5s), TaskOutcome::kCompleted);
  EXPECT_FALSE(tasks[2].finished());
  clock->advance(15s);  // at 25 s: past the 20 s sleeper's time
  EXPECT_EQ(clock->pending_alarms(), 1u);
  EXPECT_EQ(tasks[2].wait_blocking(5s), TaskOutcome::kCompleted);
  EXPECT_FALSE(tasks[0].finished());
  clock->advance(5s);
  EXPECT_EQ(tasks[0].wait_blocking(5s), TaskOutcome::kCompleted);
  EXPECT_EQ(*woken.lock_ignoring_poison(), (std::vector<int>{10, 20, 30}));
  EXPECT_EQ(clock->now() - start, 30s);

  // A time already reached does not wait at all.
  testing::block_on(rt, [&] { return clock->sleep_until(start); });
}

TEST(ManualClock, CancellingASleepEndsItAtOnceAndDropsItsAlarm) {
  Runtime rt;
  auto clock = std::make_shared<ManualClock>();
  auto task = spawn(rt, "sleeper", [clock]() -> asio::awaitable<void> {
    co_await clock->sleep_for(1h);
    ADD_FAILURE() << "the sleep ended without the clock moving";
  });
  ASSERT_TRUE(testing::eventually([&] { return clock->pending_alarms() == 1; }));
  task.abort();
  EXPECT_EQ(task.wait_blocking(5s), TaskOutcome::kCancelled);
  EXPECT_EQ(clock->pending_alarms(), 0u);
  clock->advance(2h);  // nothing left to fire
}

TEST(ManualClock, ATimedReceiveEndsByTheClockOrByAMessage) {
  Runtime rt;
  auto clock = std::make_shared<ManualClock>();
  auto [tx, rx] = make_queue<int>(4);
  struct Case {
    const char* what;
    bool send;  // a message arrives before the clock moves
    std::expected<int, ChannelError> expected;
  };
  const std::vector<Case> cases = {
      {"the deadline passes", false, std::unexpected(ChannelError::kTimedOut)},
      {"a message comes first", true, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<std::expected<int, ChannelError>> got;
    auto task = spawn(rt, "receiver", [&]() -> asio::awaitable<void> {
      got = co_await rx.recv_until(*clock, clock->now() + 5s);
    });
    ASSERT_TRUE(testing::eventually([&] { return clock->pending_alarms() == 1; }));
    if (c.send)
      ASSERT_TRUE(tx.try_send(7).has_value());
    else
      clock->advance(5s);
    ASSERT_EQ(task.wait_blocking(5s), TaskOutcome::kCompleted);
    EXPECT_EQ(got, c.expected);
    // A finished wait leaves no alarm behind.
    EXPECT_TRUE(testing::eventually([&] { return clock->pending_alarms() == 0; }));
  }
}

// The broadcast's timed receive runs on the clock it is given too, so a listener's batch
// window can be driven by fake time.
TEST(ManualClock, ATimedBroadcastReceiveEndsByTheClockOrByAMessage) {
  Runtime rt;
  auto clock = std::make_shared<ManualClock>();
  BroadcastSender<int> tx(4);
  auto rx = tx.subscribe();
  for (bool send : {false, true}) {
    SCOPED_TRACE(send ? "a message comes first" : "the deadline passes");
    std::optional<std::expected<int, RecvError>> got;
    auto task = spawn(rt, "receiver", [&]() -> asio::awaitable<void> {
      got = co_await rx.recv_until(*clock, clock->now() + 5s);
    });
    // Parked on the manual clock, not on the steady one.
    ASSERT_TRUE(testing::eventually([&] { return clock->pending_alarms() == 1; }));
    if (send)
      ASSERT_TRUE(tx.send(7).has_value());
    else
      clock->advance(5s);
    ASSERT_EQ(task.wait_blocking(5s), TaskOutcome::kCompleted);
    ASSERT_TRUE(got);
    if (send) {
      EXPECT_EQ(*got, 7);
    } else {
      ASSERT_FALSE(*got);
      EXPECT_EQ(got->error().kind, ChannelError::kTimedOut);
    }
  }
}

TEST(ManualClock, WallClockMovesWithTheClockAndReadsAsUnixMilliseconds) {
  using system_time_point = Clock::system_time_point;
  struct Case {
    const char* what;
    system_time_point start;
    std::chrono::milliseconds step;
    std::uint64_t before, after;  // wall_clock_ms at the start and after the step
  };
  const std::vector<Case> cases = {
      {"after the epoch", system_time_point(1500ms), 2s, 1500, 3500},
      {"before the epoch reads 0", system_time_point(-5s), 2s, 0, 0},
      {"crossing the epoch", system_time_point(-1s), 1250ms, 0, 250},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ManualClock clock(c.start);
    EXPECT_EQ(wall_clock_ms(clock), c.before);
    clock.advance(c.step);
    EXPECT_EQ(clock.system_now(), c.start + c.step);
    EXPECT_EQ(wall_clock_ms(clock), c.after);
  }
}

TEST(RealClock, SleepsAndTimedReceivesRunOnSteadyTime) {
  Runtime rt;
  const auto& clock = *real_clock();
  const auto before = std::chrono::steady_clock::now();
  testing::block_on(rt, [&] { return clock.sleep_for(1ms); });
  EXPECT_GE(std::chrono::steady_clock::now() - before, 1ms);
  auto [tx, rx] = make_queue<int>(1);
  auto none = testing::block_on(rt, [&] { return rx.recv_until(clock, clock.now()); });
  EXPECT_EQ(none.error(), ChannelError::kTimedOut);
}

TEST(RealClock, WallClockIsTheSystemClock) {
  auto ms = [](std::chrono::system_clock::time_point t) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
  };
  const auto before = ms(std::chrono::system_clock::now());
  const auto read = wall_clock_ms();
  EXPECT_GE(read, before);
  EXPECT_LE(read, ms(std::chrono::system_clock::now()));
}

}  // namespace
}  // namespace korvel::base
