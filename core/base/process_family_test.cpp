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

TEST(RecentProcessTable, LooksWithinTheAgeShareOneRead) {
  auto first = recent_process_table(1h);
  auto again = recent_process_table(1h);
  EXPECT_EQ(first.get(), again.get());
  EXPECT_TRUE(
      std::ranges::any_of(*first, [](const ProcessEntry& e) { return e.pid == ::getpid(); }));
  auto fresh = recent_process_table(0s);
  EXPECT_NE(first.get(), fresh.get());
}

}  // namespace
}  // namespace korvel::base
