// The real korvel binary running Python plugins on a machine without uv, and what those
// plugins are offered.
#include <signal.h>

#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "core/base/process.hpp"
#include "tests/support/korvel_process.hpp"
#include "tests/support/testing.hpp"
#include "tests/support/waits.hpp"
#include "tests/support/xvfb.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

std::size_t count_message_lines(const std::string& log, std::string_view message) {
  std::size_t n = 0;
  const std::string needle = "\"message\":\"" + std::string(message) + "\"";
  for (auto at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
  return n;
}

TEST(AppPlugins, WithoutUvPythonPluginsRunOnTheSystemPythonAndReachTheDesktopServices) {
  // korvel runs with PATH=/usr/bin:/bin and an empty KORVEL_UV: python3, and no uv.
  ASSERT_FALSE(base::find_on_path("uv", "/usr/bin:/bin")) << "this test needs a machine without uv";
  testing::VirtualDisplay display;
  testing::ScratchDir home;
  auto config = Json::parse(
      testing::read_file(testing::source_dir() / "core/config/testdata/default_config.json"));
  config["mcp"]["enabled"] = false;
  testing::write_file(home / ".korvel/config.json", config.dump(2) + "\n");
  // Beside the seeded clock, a plugin that logs what it was offered and asks for a popup.
  const fs::path probe = home / ".korvel/plugins/probe";
  fs::create_directories(probe);
  fs::copy_file(testing::source_dir() / "tests/fixtures/python-plugin/plugin.py",
                probe / "plugin.py");
  testing::write_file(probe / "korvel.json", R"({"id": "probe", "name": "Probe", "version": "1.0.0",
    "protocolVersion": 1, "runtime": "python", "entry": "plugin.py",
    "tiles": [{"id": "main", "name": "Main"}]})");

  testing::KorvelProcess korvel(
      home.path(),
      {.display = &display, .env = {"KORVEL_UV=", "KORVEL_FAKE_MODE=popup"}, .uv_standin = false});
  ASSERT_TRUE(korvel.wait_for_log("plugin running", 60s, "\"plugin\":\"clock\"")) << korvel.log();
  ASSERT_TRUE(korvel.wait_for_log("plugin running", 60s, "\"plugin\":\"probe\"")) << korvel.log();
  EXPECT_EQ(count_message_lines(
                korvel.log(),
                "uv not found; Python plugins without dependencies run on the system python3"),
            1u)
      << korvel.log();

  const fs::path probe_log = korvel.data_root() / "logs/plugin-probe.log";
  ASSERT_TRUE(testing::wait_for_files(
      probe_log.parent_path(),
      [&] { return !testing::plugin_log_entries(probe_log, "reply").empty(); }, 20s))
      << testing::read_file(probe_log);
  auto started = testing::plugin_log_entries(probe_log, "python plugin started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["fields"]["capabilities"], Json::array({"commands", "popups", "audio"}));
  // The popup call reaches the desktop services, which queue it as the first popup.
  auto reply = testing::plugin_log_entries(probe_log, "reply")[0]["fields"];
  EXPECT_EQ(reply["id"], "popup-1");
  EXPECT_EQ(reply["result"], Json({{"instanceId", 1}, {"state", "accepted"}})) << reply;

  ASSERT_TRUE(korvel.signal(SIGTERM));
  auto status = korvel.wait_exit(20s);
  ASSERT_TRUE(status.has_value()) << korvel.log();
  EXPECT_EQ(status->code, 0);
}

}  // namespace
}  // namespace korvel
