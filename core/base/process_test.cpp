/*
 * Runs real programs through Process::spawn and checks what the child sees, how its output and
 * exit status come back, and how its process group ends. Tests that await something create a
 * Runtime and drive a coroutine on it with block_on, typically moving a pipe out of the Process
 * and reading it to its end. Group checks use the child's pid as the group id, which relies on the
 * child leading its own group. The rest cover spawn errors, a wait that times out and the lookup
 * of a program on a path.
 */
#include "core/base/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "core/base/runtime.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/testing.hpp"

namespace korvel::base {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// Reads a pipe to its end from the runtime.
asio::awaitable<std::string> read_all(Fd fd) {
  auto ex = co_await asio::this_coro::executor;
  // The released descriptor now belongs to the stream, which closes it when the coroutine's frame
  // goes.
  asio::posix::stream_descriptor sd(ex, fd.release());
  std::string out;
  char buf[4096];
  for (;;) {
    auto r = co_await sd.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    // Append comes before the error check so bytes delivered with the final result are kept. End
    // of file arrives as an error too, so any read failure also just ends the text.
    out.append(buf, std::get<1>(r));
    if (std::get<0>(r)) co_return out;
  }
}

SpawnOptions shell(std::string script, std::vector<std::string> env = {"PATH=/usr/bin:/bin"}) {
  return SpawnOptions{.argv = {"/bin/sh", "-c", std::move(script)}, .env = std::move(env)};
}

// Signal 0 delivers nothing and only tests that the group exists. A zombie nobody has reaped still
// counts as a member, so callers poll for the group's end.
bool group_alive(pid_t pgid) { return ::kill(-pgid, 0) == 0; }

TEST(Process, RunsWithExactlyTheGivenEnvironmentAndFolder) {
  Runtime rt;
  testing::ScratchDir dir;
  auto opts = shell("pwd; env | sort; echo err >&2; exit 3", {"PATH=/usr/bin:/bin", "ONLY=this"});
  opts.cwd = dir.path();
  auto p = Process::spawn(opts);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  auto [out, status] =
      testing::block_on(rt, [&]() -> asio::awaitable<std::pair<std::string, ExitStatus>> {
        // Output is drained before the wait: a child with more to write than the pipe holds would
        // block and never exit if the order were reversed.
        auto text = co_await read_all(p->take_stdout());
        auto st = co_await p->wait();
        co_return std::pair{text, st};
      });
  // sh adds PWD, SHLVL and _ of its own; nothing of the test's environment leaks in.
  EXPECT_EQ(out.substr(0, out.find('\n')), dir.path().native());
  EXPECT_NE(out.find("ONLY=this\n"), std::string::npos);
  EXPECT_EQ(out.find("HOME="), std::string::npos);
  EXPECT_EQ(status.code, 3);
  EXPECT_EQ(status.describe(), "exit status 3");
}

TEST(Process, ChildSeesOnlyTheStandardStreams) {
  Runtime rt;
  // A descriptor opened without close-on-exec must still not reach the child.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  // The descriptor has to be open during the spawn, so it is closed only afterwards; otherwise the
  // test would pass without checking anything.
  auto p = Process::spawn(SpawnOptions{.argv = {"/bin/ls", "/proc/self/fd"}});
  ::close(leaky);
  ASSERT_TRUE(p.has_value());
  auto out = testing::block_on(rt, [&]() { return read_all(p->take_stdout()); });
  // 0, 1, 2 and the folder ls itself opened to list the descriptors.
  EXPECT_EQ(out, "0\n1\n2\n3\n");
}

TEST(Process, StdinPipeIsWritableFromTheRuntime) {
  Runtime rt;
  auto opts = SpawnOptions{.argv = {"/bin/cat"}, .stdin_mode = Stdio::kPipe};
  auto p = Process::spawn(opts);
  ASSERT_TRUE(p.has_value());
  auto out = testing::block_on(rt, [&]() -> asio::awaitable<std::string> {
    auto ex = co_await asio::this_coro::executor;
    {
      asio::posix::stream_descriptor in(ex, p->take_stdin().release());
      // Nothing reads stdout yet; that works because these nine bytes fit in the pipes.
      co_await asio::async_write(in, asio::buffer(std::string_view("line one\n")),
                                 asio::use_awaitable);
    }  // closing stdin ends cat
    co_return co_await read_all(p->take_stdout());
  });
  EXPECT_EQ(out, "line one\n");
}

TEST(Process, GroupKillLeavesNoGrandchildBehind) {
  Runtime rt;
  // The child ignores SIGTERM and forks a grandchild that ignores it too.
  auto p = Process::spawn(shell("trap '' TERM; sleep 600 & echo started; wait"));
  ASSERT_TRUE(p.has_value());
  pid_t pgid = p->pid();
  auto out = p->take_stdout();
  auto status = testing::block_on(rt, [&]() -> asio::awaitable<ExitStatus> {
    auto ex = co_await asio::this_coro::executor;
    asio::posix::stream_descriptor sd(ex, out.release());
    char c;
    // One byte of "started" is enough, since the shell prints it only after setting the trap and
    // forking the sleep.
    co_await asio::async_read(sd, asio::buffer(&c, 1), asio::use_awaitable);  // grandchild exists
    co_return co_await p->terminate(100ms);
  });
  // The shell ignores SIGTERM, so a clean exit or a SIGTERM status is ruled out and only the
  // forced kill can end it.
  EXPECT_EQ(status.signal, SIGKILL);
  // Polls here and below: the end of a group's other members announces itself to no one
  // outside the group.
  EXPECT_TRUE(testing::eventually([&] { return !group_alive(pgid); }, 5s));
}

TEST(Process, DestroyingAnUnreapedChildKillsItsGroup) {
  pid_t pgid;
  {
    auto p = Process::spawn(shell("sleep 600 & sleep 600"));
    ASSERT_TRUE(p.has_value());
    pgid = p->pid();
    // Proves the group existed, so that its absence after the scope ends means something.
    ASSERT_TRUE(testing::eventually([&] { return group_alive(pgid); }));
  }
  EXPECT_TRUE(testing::eventually([&] { return !group_alive(pgid); }, 5s));
}

TEST(Process, LiveGroupsListUnreapedChildrenAndCanBeKilledWithoutWaiting) {
  Runtime rt;
  auto p = Process::spawn(shell("trap '' TERM; sleep 600 & sleep 600"));
  ASSERT_TRUE(p.has_value());
  pid_t pgid = p->pid();
  auto live = live_process_groups();
  EXPECT_NE(std::find(live.begin(), live.end(), pgid), live.end());
  kill_live_process_groups();
  // The kill does not consume the exit status; this wait collects it, and the pid then leaves the
  // live list.
  auto status =
      testing::block_on(rt, [&]() -> asio::awaitable<ExitStatus> { co_return co_await p->wait(); });
  EXPECT_EQ(status.signal, SIGKILL);
  live = live_process_groups();
  EXPECT_EQ(std::find(live.begin(), live.end(), pgid), live.end());
  // The grandchild in the same group went too.
  EXPECT_TRUE(testing::eventually([&] { return !group_alive(pgid); }, 5s));
}

TEST(Process, SpawnFailuresAreReported) {
  struct Case {
    const char* why;
    SpawnOptions options;
    const char* context_prefix;
  };
  std::vector<Case> cases = {
      {"missing program", SpawnOptions{.argv = {"/nonexistent/tool"}},
       "cannot start /nonexistent/tool"},
      {"bare name not on PATH",
       SpawnOptions{.argv = {"no-such-tool-xyz"}, .env = {"PATH=/usr/bin"}},
       "cannot find program no-such-tool-xyz"},
      {"missing folder", SpawnOptions{.argv = {"/bin/true"}, .cwd = "/nonexistent/folder"},
       "cannot enter working folder /nonexistent/folder"},
      {"empty argv", SpawnOptions{}, "spawn: empty argv"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto p = Process::spawn(c.options);
    ASSERT_FALSE(p.has_value());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that lets the context carry further detail.
    EXPECT_EQ(p.error().context.rfind(c.context_prefix, 0), 0u) << p.error().message();
  }
}

TEST(Process, WaitForGivesUpAtItsDeadline) {
  Runtime rt;
  auto p = Process::spawn(shell("sleep 600"));
  ASSERT_TRUE(p.has_value());
  auto r = testing::block_on(rt, [&] { return p->wait_for(20ms); });
  EXPECT_FALSE(r.has_value());
  // Giving up leaves the child running and unreaped; destroying p at the end of the test kills it.
  EXPECT_FALSE(p->reaped());
}

TEST(FindOnPath, SkipsEmptyAndRelativeEntriesAndNonExecutables) {
  testing::ScratchDir dir;
  testing::write_file(dir / "a/tool", "not executable");
  testing::write_file(dir / "b/tool", "#!/bin/sh\n");
  std::filesystem::permissions(dir / "b/tool", std::filesystem::perms::owner_all);
  std::filesystem::create_directories(dir / "c/tool");  // a folder, not a file
  // In order: two empty entries, a relative one, a file without execute permission, a folder named
  // tool, and last the one valid match.
  std::string path = "::relative/bin:" + (dir / "a").native() + ":" + (dir / "c").native() + ":" +
                     (dir / "b").native();
  auto found = find_on_path("tool", path);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, dir / "b/tool");
  EXPECT_FALSE(find_on_path("tool", ":relative").has_value());
}

}  // namespace
}  // namespace korvel::base
