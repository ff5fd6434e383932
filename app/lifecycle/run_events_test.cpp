#include "app/lifecycle/run_events.hpp"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "core/base/process.hpp"
#include "core/base/process_family.hpp"
#include "core/logging/logging.hpp"
#include "tests/support/testing.hpp"
#include "tests/support/waits.hpp"

namespace korvel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The exit clean-up hangs (its thread never returns) while a plugin that ignores SIGTERM
// runs in its own process group: the watchdog logs, kills the group and forces the
// process out with status 1 once the log grace has passed.
TEST(ExitWatchdog, ForcesAHungExitOutWithStatusOneAndTakesThePluginGroupsAlong) {
  testing::ScratchDir dir;
  const fs::path root = dir / ".korvel";
  const WatchdogTimings timings{.deadline = 300ms, .log_grace = 500ms};
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_EXIT(
      {
        auto guard = logging::init(root, {.read_environment = false});
        if (!guard) ::_exit(3);
        auto stuck = base::Process::spawn(
            {.argv = {"/bin/sh", "-c", "trap '' TERM; exec sleep 600"}, .env = {}});
        if (!stuck) ::_exit(4);
        testing::write_file(dir / "stuck.pid", std::to_string(stuck->pid()));
        start_exit_watchdog(timings);
        for (;;) ::pause();
      },
      ::testing::ExitedWithCode(1), "");
  const auto elapsed = std::chrono::steady_clock::now() - begun;
  EXPECT_GE(elapsed, timings.deadline + timings.log_grace);

  const pid_t stuck = std::stoi(testing::read_file(dir / "stuck.pid"));
  EXPECT_TRUE(testing::wait_for_gone(stuck, 5s)) << "the plugin outlived korvel";
  ::kill(-stuck, SIGKILL);  // in case it did

  // The line was written out before the process ended.
  auto log = testing::read_app_log(root / "logs");
  auto at = log.find("\"message\":\"exit cleanup exceeded its deadline; terminating korvel now\"");
  ASSERT_NE(at, std::string::npos) << log;
  auto line_start = log.rfind('\n', at);
  auto line =
      log.substr(line_start == std::string::npos ? 0 : line_start + 1,
                 log.find('\n', at) - (line_start == std::string::npos ? 0 : line_start + 1));
  EXPECT_NE(line.find("\"level\":\"ERROR\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"target\":\"korvel\""), std::string::npos) << line;
}

// The same forced exit while a plugin's descendants have left its process group, as korvel
// sees them as their subreaper: one orphaned early and known to the plugin's family from
// its last look, one started below the plugin since. Neither may outlive korvel.
TEST(ExitWatchdog, ForcedExitEndsThePluginsDescendantsOutsideTheirGroups) {
  testing::ScratchDir dir;
  const WatchdogTimings timings{.deadline = 300ms, .log_grace = 100ms};
  // `sh -c` gives its background job no group of its own, so setsid needs no fork there.
  const std::string script =
      "sh -c 'setsid sleep 600 & echo $! > orphan.pid'\n"
      "while [ ! -e looked ]; do sleep 0.02; done\n"
      "setsid sleep 600 & echo $! > late.pid\n"
      "exec sleep 600\n";
  const auto pid_in = [&](const char* name) {
    auto text = testing::read_file(dir / name);
    return text.ends_with('\n') ? std::stoi(text) : 0;
  };
  EXPECT_EXIT(
      {
        if (!base::become_subreaper()) ::_exit(3);
        const std::string mark = "KORVEL_TEST_FAMILY=" + dir.path().string();
        auto plugin = base::Process::spawn({.argv = {"/bin/sh", "-c", script},
                                            .env = {"PATH=/usr/bin:/bin", mark},
                                            .cwd = dir.path()});
        if (!plugin) ::_exit(4);
        base::ProcessFamily family(plugin->pid(), {mark});
        // The orphan is korvel's once its parent has gone; the family takes it in then. Polls:
        // neither the shell's files nor a change of parent announce themselves.
        const bool adopted = testing::eventually([&] {
          if (!fs::exists(dir / "orphan.pid") || pid_in("orphan.pid") == 0) return false;
          const auto stat =
              testing::read_file("/proc/" + std::to_string(pid_in("orphan.pid")) + "/stat");
          int ppid = 0;
          auto close = stat.rfind(')');
          return close != std::string::npos &&
                 std::sscanf(stat.c_str() + close + 2, "%*c %d", &ppid) == 1 && ppid == ::getpid();
        });
        if (!adopted) ::_exit(5);
        family.refresh();
        testing::write_file(dir / "looked", "");
        if (!testing::eventually(
                [&] { return fs::exists(dir / "late.pid") && pid_in("late.pid"); }))
          ::_exit(6);
        start_exit_watchdog(timings);
        for (;;) ::pause();
      },
      ::testing::ExitedWithCode(1), "");
  for (const char* name : {"orphan.pid", "late.pid"}) {
    ASSERT_TRUE(fs::exists(dir / name)) << name;
    const pid_t pid = pid_in(name);
    ASSERT_GT(pid, 0) << name;
    EXPECT_TRUE(testing::wait_for_gone(pid, 5s)) << name << ": a descendant outlived korvel";
    ::kill(pid, SIGKILL);  // in case it did
  }
}

}  // namespace
}  // namespace korvel::app
