#include "app/lifecycle/run_events.hpp"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "core/base/process.hpp"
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

}  // namespace
}  // namespace korvel::app
