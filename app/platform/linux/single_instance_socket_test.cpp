/*
 * Runs the guard against real sockets in a scratch folder, with both the running instance and the
 * later launches inside this one process. One test follows a hand-over from acquire() to the
 * callback and then a restart after the guard is gone; the other plants a socket file with no
 * listener.
 */
#include "app/platform/single_instance.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>

#include "tests/support/testing.hpp"
#include "tests/support/waits.hpp"

namespace korvel::platform {
namespace {

TEST(SingleInstance, ASecondLaunchHandsItsArgumentsToTheRunningOne) {
  testing::ScratchDir run;
  std::mutex m;
  std::vector<SecondLaunch> got;
  testing::Changes arrived;
  // Called on the guard's own thread, hence the lock around `got`.
  auto first = SingleInstance::acquire(run.path(), {}, [&](SecondLaunch l) {
    {
      std::lock_guard lock(m);
      got.push_back(std::move(l));
    }
    arrived.notify();
  });
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_EQ(first->outcome, SingleInstance::Outcome::kPrimary);

  // The empty last argument checks that it is not lost in the message.
  auto second =
      SingleInstance::acquire(run.path(), {.args = {"korvel", "--x", ""}, .cwd = "/work"}, {});
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->outcome, SingleInstance::Outcome::kHandedOver);
  EXPECT_EQ(second->guard, nullptr);
  // The second acquire() can return before the callback has run, as the answer is sent first.
  ASSERT_TRUE(arrived.wait_for(
      [&] {
        std::lock_guard lock(m);
        return got.size() == 1;
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(got[0].cwd, "/work");
  EXPECT_EQ(got[0].args, (std::vector<std::string>{"korvel", "--x", ""}));

  // Once the running instance is gone, the next launch runs itself.
  first->guard.reset();
  auto third = SingleInstance::acquire(run.path(), {}, {});
  ASSERT_TRUE(third);
  EXPECT_EQ(third->outcome, SingleInstance::Outcome::kPrimary);
}

TEST(SingleInstance, AStaleSocketOfACrashedInstanceIsReplaced) {
  testing::ScratchDir run;
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  auto path = (run / "korvel.sock").native();
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  // bind() creates the file, and without listen() a connect to it is refused.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(fd);  // the file stays, nobody listens
  auto r = SingleInstance::acquire(run.path(), {}, {});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->outcome, SingleInstance::Outcome::kPrimary);
}

}  // namespace
}  // namespace korvel::platform
