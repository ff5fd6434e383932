#include "core/base/process_family.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "core/base/process.hpp"
#include "core/base/runtime.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/testing.hpp"

namespace korvel::base {
namespace {

using namespace std::chrono_literals;

// True while `pid` is a zombie child of this process; leaves it unreaped.
bool is_zombie_child(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// A stray zombie is left until it has settled and then reaped; a child korvel started itself
// stays for its owner, whose wait still gets its status.
TEST(ReapAbandonedChildren, TakesAZombieOnTheSecondLookAndLeavesAnOwnedChildToItsOwner) {
  Runtime rt;
  auto owned = Process::spawn(SpawnOptions{.argv = {"/bin/true"}});
  ASSERT_TRUE(owned.has_value());
  const pid_t stray = ::fork();
  ASSERT_GE(stray, 0);
  if (stray == 0) ::_exit(0);
  ASSERT_TRUE(testing::eventually([&] { return is_zombie_child(stray); }, 5s));
  ASSERT_TRUE(testing::eventually([&] { return is_zombie_child(owned->pid()); }, 5s));

  reap_abandoned_children(1h);
  EXPECT_TRUE(is_zombie_child(stray)) << "taken before it settled";
  reap_abandoned_children(0s);
  EXPECT_FALSE(is_zombie_child(stray)) << "left after its second sighting";
  EXPECT_TRUE(is_zombie_child(owned->pid())) << "an owned child is its owner's to reap";
  auto status = testing::block_on(
      rt, [&]() -> boost::asio::awaitable<ExitStatus> { co_return co_await owned->wait(); });
  EXPECT_EQ(status.code, 0);
}

// Looks within the age share one read; a later look still finds every process of this one's
// tree, those started since the last look among them, and skips what it found outside.
TEST(RecentProcessTable, SharesOneReadWithinTheAgeAndAlwaysHoldsTheWholeTree) {
  auto first = recent_process_table(1h);
  EXPECT_EQ(first.get(), recent_process_table(1h).get());

  auto child = Process::spawn(SpawnOptions{.argv = {"/bin/sh", "-c", "sleep 600 & sleep 600"}});
  ASSERT_TRUE(child.has_value());
  const pid_t leader = child->pid();
  auto has_grandchild = [&](const std::vector<ProcessEntry>& table) {
    return std::ranges::any_of(table, [&](const ProcessEntry& e) { return e.ppid == leader; });
  };
  ASSERT_TRUE(testing::eventually([&] { return has_grandchild(*recent_process_table(0s)); }, 5s));
  auto later = recent_process_table(0s);
  EXPECT_NE(first.get(), later.get());
  EXPECT_TRUE(std::ranges::any_of(*later, [&](const ProcessEntry& e) { return e.pid == leader; }));
  EXPECT_TRUE(has_grandchild(*later));
  EXPECT_FALSE(std::ranges::any_of(*later, [](const ProcessEntry& e) { return e.pid == 1; }))
      << "the first process is outside this one's tree and was not read again";
}

}  // namespace
}  // namespace korvel::base
