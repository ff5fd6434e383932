#include "core/plugins/lifecycle_guard.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "core/plugins/supervisor_state.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/testing.hpp"

namespace korvel::plugins {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A supervisor that runs no plugin and no background task: enough for its guards.
struct BareSupervisor {
  testing::ScratchDir root;
  base::Runtime rt;
  std::shared_ptr<SupervisorState> state =
      std::make_shared<SupervisorState>(rt, root.path(), providers::ProviderHub(rt));
  PluginSupervisor supervisor{state, std::make_shared<SupervisorTasks>()};

  std::optional<LifecycleGuard> acquire(std::string id) {
    return testing::block_on(rt, [&] { return acquire_lifecycle_guard(supervisor, id); });
  }
};

// The order in which guard requests were answered, and whether each got its guard.
class Answers {
 public:
  void add(int who, bool granted) {
    std::lock_guard lock(m_);
    seen_.push_back({who, granted});
  }
  std::vector<std::pair<int, bool>> seen() const {
    std::lock_guard lock(m_);
    return seen_;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::pair<int, bool>> seen_;
};

base::TaskHandle request_guard(BareSupervisor& s, std::string id, int who,
                               std::shared_ptr<Answers> answers) {
  return base::spawn(s.rt, "guard " + std::to_string(who),
                     [&s, id, who, answers]() -> asio::awaitable<void> {
                       auto guard = co_await acquire_lifecycle_guard(s.supervisor, id);
                       answers->add(who, guard.has_value());
                     });
}

TEST(LifecycleGuard, WaitersForOneIdGetItInArrivalOrderAndOtherIdsDoNotWait) {
  BareSupervisor s;
  auto held = s.acquire("x");
  ASSERT_TRUE(held);
  auto id_lock = s.state->id_locks.get("x");
  auto answers = std::make_shared<Answers>();
  std::vector<base::TaskHandle> waiters;
  for (int who = 0; who < 4; ++who) {
    waiters.push_back(request_guard(s, "x", who, answers));
    // The next one is sent only once this one is queued, which fixes the arrival order.
    // Polls in this file: a task queueing on a lock announces itself to no waiter.
    ASSERT_TRUE(testing::eventually(
        [&] { return id_lock->waiting_for_testing() == static_cast<std::size_t>(who) + 1; }));
  }
  EXPECT_TRUE(s.acquire("y"));  // another id is not held up
  EXPECT_TRUE(answers->seen().empty());

  held.reset();
  for (auto& w : waiters) ASSERT_TRUE(w.wait_blocking(10s));
  EXPECT_EQ(answers->seen(),
            (std::vector<std::pair<int, bool>>{{0, true}, {1, true}, {2, true}, {3, true}}));
  id_lock.reset();
  EXPECT_EQ(s.state->id_locks.size_for_testing(), 0u);
}

TEST(LifecycleGuard, RequestsWaitingWhenShutdownBeginsAreRefusedOnceTheHolderIsDone) {
  BareSupervisor s;
  auto held = s.acquire("x");
  ASSERT_TRUE(held);
  auto answers = std::make_shared<Answers>();
  // One waits for the id's lock, holding its permit of the lifecycle lock.
  auto same_id = request_guard(s, "x", 1, answers);
  auto id_lock = s.state->id_locks.get("x");
  ASSERT_TRUE(testing::eventually([&] { return id_lock->waiting_for_testing() == 1; }));

  auto shutdown = base::spawn(s.rt, "shutdown", [&s]() -> asio::awaitable<void> {
    co_await shutdown_supervisor(s.supervisor);
  });
  ASSERT_TRUE(testing::eventually([&] { return s.state->lifecycle->waiting_for_testing() == 1; }));
  // One arrives after the shutdown and queues behind it, though its id is free.
  auto later = request_guard(s, "z", 2, answers);
  ASSERT_TRUE(testing::eventually([&] { return s.state->lifecycle->waiting_for_testing() == 2; }));
  EXPECT_FALSE(shutdown.finished());

  held.reset();  // the long operation ends normally
  ASSERT_TRUE(shutdown.wait_blocking(10s));
  ASSERT_TRUE(same_id.wait_blocking(10s));
  ASSERT_TRUE(later.wait_blocking(10s));
  auto seen = answers->seen();
  std::ranges::sort(seen);
  EXPECT_EQ(seen, (std::vector<std::pair<int, bool>>{{1, false}, {2, false}}));
  EXPECT_FALSE(s.acquire("x"));
}

}  // namespace
}  // namespace korvel::plugins
