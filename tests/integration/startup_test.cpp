// The real korvel binary from launch to exit, under a virtual display with a window
// manager and a scratch home folder.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/base/process.hpp"

#include "core/config/model.hpp"
#include "tests/support/display_windows.hpp"
#include "tests/support/korvel_process.hpp"
#include "tests/support/testing.hpp"
#include "tests/support/tray_host.hpp"
#include "tests/support/waits.hpp"
#include "tests/support/xvfb.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string today_utc() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

using testing::write_quiet_config;

TEST(Startup, FirstStartCreatesTheDataRootShowsTheBarAndSigtermLeavesNothingBehind) {
  testing::VirtualDisplay display;
  testing::ScratchDir home;
  testing::KorvelProcess korvel(home.path(), {.display = &display});
  ASSERT_TRUE(korvel.wait_ready()) << korvel.log() << korvel.stderr_text();

  // The settings file holds the defaults. korvel runs from its build tree, so launch at login
  // is left alone: no marker of a first start, no autostart entry.
  auto written = nlohmann::json::parse(testing::read_file(korvel.data_root() / "config.json"));
  auto expected = nlohmann::json::parse(
      testing::read_file(testing::source_dir() / "core/config/testdata/default_config.json"));
  EXPECT_EQ(written, expected);
  EXPECT_FALSE(fs::exists(home / ".config/autostart"));
  EXPECT_TRUE(fs::is_regular_file(korvel.data_root() / ("logs/korvel.log." + today_utc())));
  EXPECT_TRUE(fs::is_directory(korvel.data_root() / "plugins/clock"));

  // The bar is a visible top-level window of korvel.
  EXPECT_TRUE(testing::wait_for_root_events(
      display, [&] { return !testing::windows_named(display, korvel.pid(), "korvel").empty(); },
      20s));

  auto children = korvel.descendants();
  EXPECT_FALSE(children.empty());
  ASSERT_TRUE(korvel.signal(SIGTERM));
  auto status = korvel.wait_exit(20s);
  ASSERT_TRUE(status.has_value()) << korvel.log();
  EXPECT_EQ(status->code, 0);
  EXPECT_FALSE(status->signal.has_value());
  for (pid_t child : children) {
    EXPECT_TRUE(testing::wait_for_gone(child, 10s)) << "pid " << child << " outlived korvel";
  }
  auto log = korvel.log();
  EXPECT_EQ(log.find("exit cleanup exceeded its deadline"), std::string::npos) << log;
  EXPECT_NE(log.find("\"message\":\"korvel stopped\""), std::string::npos) << log;
}

TEST(Startup, InvalidSettingsJsonStopsWithTheErrorAndLeavesTheFileAlone) {
  testing::VirtualDisplay display;
  testing::ScratchDir home;
  const std::string text = "{ \"layout\": nope }\n";
  testing::write_file(home / ".korvel/config.json", text);
  auto loaded = config::load_config(home / ".korvel");
  ASSERT_FALSE(loaded.has_value());

  auto run = testing::run_korvel_to_end(home.path(), {.display = &display});
  EXPECT_EQ(run.status.code, 1);
  EXPECT_EQ(run.err, "Error: Failed to setup app: error encountered during setup hook: " +
                         loaded.error().message() + "\n");
  EXPECT_EQ(testing::read_file(home / ".korvel/config.json"), text);
  // The early read noticed it once; nothing after the settings service ran.
  std::string log = testing::read_app_log(home / ".korvel/logs");
  std::size_t warns = 0;
  for (std::size_t at = 0; (at = log.find("rendering fell back to auto", at)) != std::string::npos;
       ++at)
    ++warns;
  EXPECT_EQ(warns, 1u) << log;
  EXPECT_EQ(log.find("monitor selection initialized"), std::string::npos) << log;
}

TEST(Startup, SecondLaunchHandsOverAndExitsZero) {
  testing::VirtualDisplay display;
  testing::ScratchDir home;
  write_quiet_config(home.path());
  testing::KorvelProcess first(home.path(), {.display = &display});
  ASSERT_TRUE(first.wait_ready()) << first.log();

  auto second = testing::run_korvel_to_end(home.path(), {.display = &display, .args = {"again"}});
  EXPECT_EQ(second.status.code, 0) << second.err;
  EXPECT_TRUE(first.wait_for_log("second launch handed over", 10s)) << first.log();
  EXPECT_TRUE(first.wait_for_log("handed the launch over to the running korvel", 10s));

  ASSERT_TRUE(first.signal(SIGTERM));
  auto status = first.wait_exit(20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
}

std::size_t count_lines(const std::string& log, std::string_view message,
                        std::string_view fragment = {}) {
  std::size_t n = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"message\":\"" + std::string(message) + "\"") == std::string::npos) continue;
    if (fragment.empty() || line.find(fragment) != std::string::npos) ++n;
  }
  return n;
}

// Each window fetches each page file once: the entry's imports and the settings pages are
// not fetched again after a preload that the web view cannot keep.
TEST(Startup, EachWindowFetchesEachPageFileOnce) {
  testing::VirtualDisplay display;
  testing::ScratchDir home;
  write_quiet_config(home.path());
  testing::KorvelProcess korvel(
      home.path(), {.display = &display, .env = {"KORVEL_LOG=info,korvel::webshell=debug"}});
  // On a fresh data root the bar, the overlay and the settings window (at the terms notice)
  // open at start.
  ASSERT_TRUE(
      korvel.log_shows([&] { return count_lines(korvel.log(), "surface ready") >= 3; }, 90s))
      << korvel.log();

  std::map<std::string, std::map<std::string, int>> served;  // window -> file -> times
  std::istringstream lines(korvel.log());
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"message\":\"page file served\"") == std::string::npos) continue;
    auto fields = nlohmann::json::parse(line).at("fields");
    ++served[fields.at("window").get<std::string>()][fields.at("file").get<std::string>()];
  }
  for (const char* window : {"bar", "overlay", "settings"}) {
    ASSERT_TRUE(served.contains(window)) << window << "\n" << korvel.log();
    EXPECT_TRUE(served[window].contains("/index.html")) << window;
    EXPECT_GE(served[window].size(), 3u) << window;  // the page, its entry and its imports
  }
  // Only the settings window loads the settings pages: it fetches more files than the bar.
  EXPECT_GT(served["settings"].size(), served["bar"].size());
  for (const auto& [window, files] : served) {
    for (const auto& [file, times] : files) EXPECT_EQ(times, 1) << window << " fetched " << file;
  }
}

std::string cmdline(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

TEST(Startup, TrayRestartStopsThePluginsAndStartsTheSameProgramAgainWithItsArguments) {
  testing::VirtualDisplay display;
  testing::ScratchDir home;
  write_quiet_config(home.path());
  testing::TrayHost tray(home / "tray", display.bus());
  testing::KorvelProcess korvel(
      home.path(), {.display = &display, .args = {"--keep-this"}, .env = {tray.address()}});
  ASSERT_TRUE(korvel.wait_ready()) << korvel.log();
  ASSERT_TRUE(tray.items_show([&] { return tray.registered().size() >= 2; }, 20s)) << korvel.log();
  ASSERT_TRUE(korvel.wait_for_log("plugin running", 60s, "\"plugin\":\"clock\"")) << korvel.log();
  // Plugins run in process groups of their own; the web engine's helpers share korvel's.
  std::map<pid_t, std::string> plugins_before, helpers_before;
  for (pid_t child : korvel.descendants())
    (::getpgid(child) == korvel.pid() ? helpers_before : plugins_before)[child] = cmdline(child);
  ASSERT_FALSE(plugins_before.empty());

  ASSERT_EQ(tray.click("Restart"), 0);
  // The same process runs korvel again from the start: stopped, started, ready.
  ASSERT_TRUE(korvel.log_shows(
      [&] { return count_lines(korvel.log(), "surface ready", "\"surface\":\"bar\"") >= 2; }, 90s))
      << korvel.log() << korvel.stderr_text();
  auto log = korvel.log();
  auto stopped = log.find("\"message\":\"korvel stopped\"");
  ASSERT_NE(stopped, std::string::npos) << log;
  EXPECT_NE(log.find("\"message\":\"korvel started\"", stopped), std::string::npos) << log;
  EXPECT_EQ(log.find("exit cleanup exceeded its deadline"), std::string::npos) << log;
  EXPECT_EQ(count_lines(log, "korvel started"), 2u);
  EXPECT_EQ(cmdline(korvel.pid()), std::string(KORVEL_BINARY) + " --keep-this ");
  // The plugins are stopped before the restart; the helpers end on their own once the
  // connection to the old program closes, which can take a moment on a busy machine.
  for (const auto& [child, name] : plugins_before)
    EXPECT_TRUE(testing::process_gone(child)) << name << " outlived the restart";
  for (const auto& [child, name] : helpers_before)
    EXPECT_TRUE(testing::wait_for_gone(child, 10s)) << name << " outlived the restart";

  ASSERT_TRUE(korvel.signal(SIGTERM));
  auto status = korvel.wait_exit(20s);
  ASSERT_TRUE(status.has_value()) << korvel.log();
  EXPECT_EQ(status->code, 0);
}

TEST(Startup, InvalidMemoryProbeModeStopsWithStatusOne) {
  for (const char* value : {"", "Observe", "observe ", "nope"}) {
    testing::ScratchDir home;
    auto run = testing::run_korvel_to_end(home.path(),
                                          {.env = {std::string("ZIZEZU_ZOVAZI_ZIVER=") + value}});
    EXPECT_EQ(run.status.code, 1) << "value '" << value << "'";
    EXPECT_TRUE(run.err.starts_with("Error: ")) << run.err;
    EXPECT_NE(run.err.find("ZIZEZU_ZOVAZI_ZIVER"), std::string::npos) << run.err;
  }
}

TEST(Startup, UnusableLogFolderStopsWithTheErrorOnStandardError) {
  testing::ScratchDir home;
  testing::write_file(home / ".korvel/logs", "not a folder");
  auto run = testing::run_korvel_to_end(home.path());
  EXPECT_EQ(run.status.code, 1);
  EXPECT_TRUE(run.err.starts_with("Error: failed to initialise logging\n")) << run.err;
  EXPECT_NE(run.err.find("failed to access log path " + (home / ".korvel/logs").native()),
            std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace korvel
