#include "core/base/broadcast.hpp"
#include "core/base/oneshot.hpp"
#include "core/base/queue.hpp"

#include <gtest/gtest.h>

#include "core/base/runtime.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/testing.hpp"

namespace korvel::base {
namespace {

using namespace std::chrono_literals;
using testing::block_on;
namespace asio = boost::asio;

TEST(Broadcast, SlowReceiverLearnsExactlyHowManyItMissed) {
  Runtime rt;
  BroadcastSender<int> tx(4);
  auto rx = tx.subscribe();
  for (int i = 0; i < 10; ++i) ASSERT_EQ(tx.send(i).value(), 1u);

  auto got = block_on(rt, [&]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> seen;
    for (int i = 0; i < 5; ++i) {
      auto r = co_await rx.recv();
      seen.push_back(r ? std::to_string(*r) : "lagged " + std::to_string(r.error().missed));
    }
    co_return seen;
  });
  // Capacity 4 holds messages 6..9; 0..5 are lost.
  EXPECT_EQ(got, (std::vector<std::string>{"lagged 6", "6", "7", "8", "9"}));
}

TEST(Broadcast, ReceiversWaitForLaterMessagesAndEndWhenSendersGo) {
  Runtime rt;
  auto tx = std::make_optional<BroadcastSender<std::string>>(16);
  auto a = tx->subscribe();
  auto b = tx->subscribe();
  EXPECT_EQ(tx->send("early").value(), 2u);
  std::atomic<int> got_early{0};
  auto reader = [&](BroadcastReceiver<std::string>& rx,
                    std::vector<std::string>& seen) -> asio::awaitable<void> {
    for (;;) {
      auto r = co_await rx.recv();
      if (!r) {
        EXPECT_EQ(r.error().kind, ChannelError::kClosed);
        co_return;
      }
      seen.push_back(*r);
      if (seen.size() == 1) ++got_early;
    }
  };
  std::vector<std::string> seen_a, seen_b;
  auto strand_a = rt.make_strand();
  auto strand_b = rt.make_strand();
  auto task_a = spawn_on(rt, strand_a, "reader a", "korvel_core::task",
                         [&]() -> asio::awaitable<void> { return reader(a, seen_a); });
  auto task_b = spawn_on(rt, strand_b, "reader b", "korvel_core::task",
                         [&]() -> asio::awaitable<void> { return reader(b, seen_b); });
  // Both readers took what was there and wait for more.
  // Polls here and below: the readers' progress is a counter that announces nothing.
  ASSERT_TRUE(testing::eventually([&] { return got_early.load() == 2; }));
  ASSERT_TRUE(testing::strand_idle(strand_a));
  ASSERT_TRUE(testing::strand_idle(strand_b));
  (void)tx->send("late");
  tx.reset();  // the last sender goes: receivers end after what is held
  EXPECT_EQ(task_a.wait_blocking(5s), TaskOutcome::kCompleted);
  EXPECT_EQ(task_b.wait_blocking(5s), TaskOutcome::kCompleted);
  EXPECT_EQ(seen_a, (std::vector<std::string>{"early", "late"}));
  EXPECT_EQ(seen_b, seen_a);
}

TEST(Broadcast, SendWithoutReceiversReportsClosed) {
  BroadcastSender<int> tx(2);
  EXPECT_EQ(tx.send(1).error(), ChannelError::kClosed);
  {
    auto rx = tx.subscribe();
    EXPECT_TRUE(tx.send(2).has_value());
  }
  EXPECT_EQ(tx.send(3).error(), ChannelError::kClosed);
}

TEST(Queue, TrySendReportsFullAndClosed) {
  auto [tx, rx] = make_queue<int>(2);
  EXPECT_TRUE(tx.try_send(1).has_value());
  EXPECT_TRUE(tx.try_send(2).has_value());
  EXPECT_EQ(tx.try_send(3).error(), ChannelError::kFull);
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_TRUE(tx.try_send(3).has_value());
  rx.close();
  EXPECT_EQ(tx.try_send(4).error(), ChannelError::kClosed);
  EXPECT_TRUE(tx.is_closed());
  // What was buffered before the close is still delivered.
  EXPECT_EQ(rx.try_recv(), 2);
  EXPECT_EQ(rx.try_recv(), 3);
}

// The last sender to go after the receiver frees the shared state; it must not touch the
// state's lock afterwards (a memory checker run of this test shows it).
TEST(Queue, TheLastSenderOutlivingTheReceiverLetsGoCleanly) {
  auto [tx, rx] = make_queue<int>(2);
  auto copy = tx;
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  { auto first = std::move(tx); }
  { auto last = std::move(copy); }
}

TEST(Queue, ReceiverLoopEndsWhenTheLastSenderGoes) {
  Runtime rt;
  auto [tx, rx] = make_queue<int>(8);
  auto tx2 = tx;
  std::atomic<std::size_t> taken{0};
  std::thread producer([tx = std::move(tx), tx2 = std::move(tx2), &taken]() mutable {
    for (int i = 0; i < 3; ++i) (void)tx.try_send(i);
    { auto drop = std::move(tx); }
    // One sender is gone and the receiver has drained the queue: it must still wait.
    EXPECT_TRUE(testing::eventually([&] { return taken.load() == 3; }));
    (void)tx2.try_send(99);
    // tx2 goes with the thread's lambda: that closes the queue.
  });
  auto got = block_on(rt, [&]() -> asio::awaitable<std::vector<int>> {
    std::vector<int> seen;
    while (auto r = co_await rx.recv()) {
      seen.push_back(*r);
      taken = seen.size();
    }
    co_return seen;
  });
  producer.join();
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 99}));
}

TEST(Queue, SendWaitsForRoomAndRecvForTimesOut) {
  Runtime rt;
  auto [tx, rx] = make_queue<int>(1);
  ASSERT_TRUE(tx.try_send(1).has_value());
  auto sent = spawn(rt, "sender", [tx = tx]() mutable -> asio::awaitable<void> {
    auto r = co_await tx.send(2);  // waits until the receiver makes room
    EXPECT_TRUE(r.has_value());
  });
  auto got = block_on(rt, [&]() -> asio::awaitable<std::vector<int>> {
    std::vector<int> seen;
    for (int i = 0; i < 2; ++i) seen.push_back(*co_await rx.recv());
    auto none = co_await rx.recv_for(20ms);
    EXPECT_EQ(none.error(), ChannelError::kTimedOut);
    co_return seen;
  });
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
  EXPECT_EQ(sent.wait_blocking(5s), TaskOutcome::kCompleted);
}

TEST(Oneshot, DeadlineSaysTheOutcomeIsOpen) {
  Runtime rt;
  auto [tx, rx] = make_oneshot<int>();
  auto r = block_on(rt, [&]() { return rx.wait_for(30ms); });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), ChannelError::kTimedOut);
  EXPECT_NE(message(r.error()).find("outcome unknown, query state before retrying"),
            std::string_view::npos);
  // The sender may still answer later; nobody waits any more, which is not an error.
  EXPECT_TRUE(tx.send(5));
}

TEST(Oneshot, ValueFromAnotherThreadAndDroppedSender) {
  Runtime rt;
  {
    auto [tx, rx] = make_oneshot<std::string>();
    std::thread t([tx = std::move(tx)]() mutable { tx.send("hello"); });
    auto r = block_on(rt, [&] { return rx.wait_for(5s); });
    t.join();
    EXPECT_EQ(r.value(), "hello");
  }
  {
    auto [tx, rx] = make_oneshot<std::string>();
    std::thread t([tx = std::move(tx)]() mutable { /* dies without answering */ });
    auto r = block_on(rt, [&] { return rx.wait(); });
    t.join();
    EXPECT_EQ(r.error(), ChannelError::kDropped);
  }
  {
    auto [tx, rx] = make_oneshot<int>();
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send(1));  // the receiver left first
  }
}

TEST(Oneshot, BlockingWaitHonoursItsDeadline) {
  auto [tx, rx] = make_oneshot<int>();
  EXPECT_EQ(rx.wait_blocking(10ms).error(), ChannelError::kTimedOut);
  tx.send(3);
  EXPECT_EQ(rx.wait_blocking(10ms).value(), 3);
}

}  // namespace
}  // namespace korvel::base
