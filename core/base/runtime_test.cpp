/*
 * Runs tasks on real Runtime objects and checks how they end: cancelled at different awaits,
 * completed or failed, alone or in a group. Other tests cover the blocking pool, calls handed to a
 * main thread and a lock poisoned by a failing holder. The test thread starts the coroutines, then
 * waits for them from outside with wait_blocking, block_on or a polled condition. The hour-long
 * waits dwarf the five-second limits, so a task seen to end there was not ended by its timer.
 */
#include "core/base/runtime.hpp"

#include <gtest/gtest.h>

#include "core/base/broadcast.hpp"
#include "core/base/guarded.hpp"
#include "core/base/main_thread.hpp"
#include "core/base/queue.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/testing.hpp"

namespace korvel::base {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// Sets its flag when destroyed, to prove a cancelled task unwound its stack.
struct Sentinel {
  // Shared with the test, which reads the flag after the coroutine frame holding this object is
  // gone.
  std::shared_ptr<std::atomic<bool>> destroyed;
  ~Sentinel() { destroyed->store(true); }
};

struct CancelCase {
  const char* what;
  // Calls `arrived` just before the await that is to be cancelled.
  std::function<asio::awaitable<void>(const std::function<void()>& arrived)> wait;
};

TEST(Task, CancellingAWaitEndsTheTaskAndRunsItsDestructors) {
  // Keep the other ends alive so nothing but the cancellation can end the waits.
  auto [qtx, qrx] = make_queue<int>(4);
  auto [otx, orx] = make_oneshot<int>();
  BroadcastSender<int> btx(4);
  auto brx = btx.subscribe();
  // Declared after the channels, so it is destroyed first and its threads have stopped before the
  // channel ends go away.
  Runtime rt;
  using Arrived = const std::function<void()>&;
  std::vector<CancelCase> cases = {
      {"queue receive",
       [&](Arrived arrived) -> asio::awaitable<void> {
         arrived();
         (void)co_await qrx.recv();
       }},
      {"one-shot wait",
       [&](Arrived arrived) -> asio::awaitable<void> {
         arrived();
         (void)co_await orx.wait_for(1h);
       }},
      {"broadcast receive",
       [&](Arrived arrived) -> asio::awaitable<void> {
         arrived();
         (void)co_await brx.recv();
       }},
      {"timer",
       [](Arrived arrived) -> asio::awaitable<void> {
         arrived();
         co_await sleep_for(1h);
       }},
      {"blocking-pool hop then timer",
       [&](Arrived arrived) -> asio::awaitable<void> {
         // The task comes back from the pool to its own executor; this case checks that
         // cancellation still reaches an await made after that hop.
         co_await run_blocking(rt, [] {});
         arrived();
         co_await sleep_for(1h);
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto destroyed = std::make_shared<std::atomic<bool>>(false);
    auto arrived = std::make_shared<std::atomic<bool>>(false);
    // Made here rather than by spawn(), because strand_idle below needs the very strand the task
    // runs on.
    auto strand = rt.make_strand();
    auto task = spawn_on(rt, strand, c.what, "korvel_core::task",
                         [&, destroyed, arrived]() -> asio::awaitable<void> {
                           Sentinel s{destroyed};
                           // Named: g++ 12 destroys a temporary argument of a co_awaited
                           // call twice, which released `arrived` once too often.
                           std::function<void()> on_arrival = [arrived] { arrived->store(true); };
                           // on_arrival lives in this frame, so the reference the wait takes stays
                           // valid while it is suspended.
                           co_await c.wait(on_arrival);
                           ADD_FAILURE() << "the wait returned instead of being cancelled";
                         });
    // Polls: the task marks its arrival in a flag that announces nothing.
    ASSERT_TRUE(testing::eventually([&] { return arrived->load(); }));
    // The strand is free again only once the task has suspended at its await.
    ASSERT_TRUE(testing::strand_idle(strand));
    task.abort();
    EXPECT_EQ(task.wait_blocking(5s), TaskOutcome::kCancelled);
    EXPECT_TRUE(destroyed->load());
  }
  // The primitives still work after their waiters were cancelled.
  EXPECT_TRUE(qtx.try_send(1).has_value());
  EXPECT_EQ(qrx.try_recv(), 1);
}

TEST(Task, AbortBeforeTheFirstAwaitStillCancels) {
  Runtime rt;
  auto task = spawn(rt, "early", []() -> asio::awaitable<void> { co_await sleep_for(1h); });
  // Nothing waits for the task to start, so the abort may land before its body runs or once it
  // sleeps; both must give kCancelled.
  task.abort();
  EXPECT_EQ(task.wait_blocking(5s), TaskOutcome::kCancelled);
}

TEST(Task, LogsOneLineWhenItEnds) {
  // Set up before the runtime and so destroyed after it: the capture outlives the tasks that log.
  testing::CaptureLogs logs;
  Runtime rt;
  auto ok = spawn(rt, "quiet worker", []() -> asio::awaitable<void> { co_return; });
  auto bad = spawn(rt, "broken worker", []() -> asio::awaitable<void> {
    // The co_return after the throw is never reached, but it makes the lambda a coroutine. Without
    // it the exception would leave the plain call instead of the awaitable.
    throw std::runtime_error("disk on fire");
    co_return;
  });
  EXPECT_EQ(ok.wait_blocking(5s), TaskOutcome::kCompleted);
  EXPECT_EQ(bad.wait_blocking(5s), TaskOutcome::kFailed);
  ASSERT_TRUE(logs.wait_for([](const auto& events) { return events.size() >= 2; }, 10s));
  auto ended = logs.with_message("task ended");
  // A fatal check, because ended[0] below needs an element.
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].level, log::Level::kDebug);
  EXPECT_EQ(ended[0].field("task"), "quiet worker");
  EXPECT_EQ(ended[0].field("outcome"), "completed");
  auto failed = logs.with_message("task failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, log::Level::kError);
  EXPECT_EQ(failed[0].field("error"), "disk on fire");
}

TEST(Task, JoinAndGroupAbort) {
  Runtime rt;
  auto group = std::make_unique<TaskGroup>();
  std::vector<TaskHandle> handles;
  for (int i = 0; i < 3; ++i) {
    auto t = spawn(rt, "child", []() -> asio::awaitable<void> { co_await sleep_for(1h); });
    // This copy refers to the same task as the group's, so the outcome can still be read once the
    // group is gone.
    handles.push_back(t);
    group->add(t);
  }
  group.reset();  // the owner goes: its children are cancelled
  for (auto& t : handles) EXPECT_EQ(t.wait_blocking(5s), TaskOutcome::kCancelled);

  auto quick = spawn(rt, "quick", []() -> asio::awaitable<void> { co_await sleep_for(5ms); });
  // join() only yields an awaitable, so block_on runs it on the runtime while the test thread
  // waits.
  auto outcome = testing::block_on(rt, [&] { return quick.join(); });
  EXPECT_EQ(outcome, TaskOutcome::kCompleted);
}

TEST(Runtime, BlockingWorkRunsOffTheTaskThreadAndReturnsItsResult) {
  Runtime rt;
  auto value = testing::block_on(rt, [&]() -> asio::awaitable<int> {
    auto me = std::this_thread::get_id();
    // The work compares its thread with the task's: 42 means it ran elsewhere, -1 that it ran on
    // the task's own thread.
    int v = co_await run_blocking(rt, [&] { return std::this_thread::get_id() == me ? -1 : 42; });
    co_return v;
  });
  EXPECT_EQ(value, 42);
  // The exception is caught on the pool thread, rethrown at the co_await and passed on by
  // block_on.
  EXPECT_THROW(testing::block_on(rt,
                                 [&]() -> asio::awaitable<void> {
                                   co_await run_blocking(
                                       rt, []() -> void { throw std::runtime_error("no"); });
                                 }),
               std::runtime_error);
}

TEST(Runtime, CallOnMainRunsThereAndTimesOutWhenTheMainThreadIsBusy) {
  Runtime rt;
  ManualMainThread main;
  auto call = spawn(rt, "asks main", [&]() -> asio::awaitable<void> {
    auto r = co_await call_on_main(
        main, [&] { return main.is_main_thread() ? 7 : -7; }, 5s);
    EXPECT_EQ(r.value(), 7);
  });
  // The test thread plays the main thread: run_until serves the queued call here, so the lambda
  // sees is_main_thread() and gives 7.
  EXPECT_TRUE(main.run_until([&] { return call.finished(); }, 5s));

  auto late = spawn(rt, "asks busy main", [&]() -> asio::awaitable<void> {
    auto r = co_await call_on_main(
        main, [] { return 1; }, 10ms);
    EXPECT_EQ(r.error(), ChannelError::kTimedOut);
  });
  // Blocking here instead of calling run_until leaves the main thread busy, so the 10 ms limit
  // passes. The timeout arrives as an error value, not an exception, hence kCompleted.
  EXPECT_EQ(late.wait_blocking(5s), TaskOutcome::kCompleted);
}

enum class TestError { kPoisoned };

TEST(Guarded, AHolderThatFailedPoisonsTheLock) {
  // The lock taken in the next statement is a temporary, released at its semicolon; the later
  // lock_or calls depend on that.
  Guarded<std::vector<int>> g;
  (*g.lock_or(TestError::kPoisoned))->push_back(1);
  try {
    // `l` is local to the try block, so it is released while the exception unwinds, which is what
    // poisons the lock. The 2 already pushed is not rolled back, hence the size of 2 at the end.
    auto l = g.lock_or(TestError::kPoisoned);
    (*l)->push_back(2);
    throw std::runtime_error("holder failed half-way");
  } catch (const std::runtime_error&) {
  }
  auto again = g.lock_or(TestError::kPoisoned);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), TestError::kPoisoned);
  // Clean-up paths may still use the value.
  EXPECT_EQ(g.lock_ignoring_poison()->size(), 2u);
}

}  // namespace
}  // namespace korvel::base
