// The real korvel's bar page with a plugin on the Python SDK: its tile shows its markup in a
// markup host with the kit's styling, and pressing its button reaches the plugin as `event`.
// The base system plugin shows live figures on the same bar.
#include <signal.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/korvel_process.hpp"
#include "tests/support/page_driver.hpp"
#include "tests/support/session_bus.hpp"
#include "tests/support/testing.hpp"
#include "tests/support/waits.hpp"
#include "tests/support/xvfb.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kButtonPlugin = R"(# /// script
# dependencies = []
# ///
from korvel_sdk import Plugin

app = Plugin()


@app.on_ready
def ready():
    app.render("main", "tile", '<button class="kv-btn" data-action="hello" data-value="7">Say hello</button>')


@app.on_action("hello")
def hello(tile_id, value):
    app.log("event hello", tile=tile_id, value=value)


app.run()
)";

TEST(BarPages, APluginButtonReachesThePluginAndTheSystemTilesShowFigures) {
  testing::VirtualDisplay display;
  testing::ScratchDir home;
  const testing::SessionBus& bus = display.bus();
  auto config = nlohmann::json::parse(
      testing::read_file(testing::source_dir() / "core/config/testdata/default_config.json"));
  config["mcp"]["enabled"] = false;
  testing::write_file(home / ".korvel/config.json", config.dump(2) + "\n");
  const fs::path probe = home / ".korvel/plugins/probe";
  testing::write_file(probe / "plugin.py", std::string(kButtonPlugin));
  testing::write_file(probe / "korvel.json", R"({"id": "probe", "name": "Probe", "version": "1.0.0",
    "protocolVersion": 1, "runtime": "python", "entry": "plugin.py",
    "tiles": [{"id": "main", "name": "Probe"}]})");

  testing::KorvelProcess korvel(home.path(),
                                {.display = &display, .env = {bus.env()}, .uv_standin = false});
  ASSERT_TRUE(korvel.wait_ready()) << korvel.log() << korvel.stderr_text();
  auto accepted =
      testing::press_button(bus, display.env(), "Settings", "Accept license and terms", 60s);
  ASSERT_TRUE(accepted.ok) << accepted.tree;

  // The tile's markup is mounted (its button is a real button of the page), next to the
  // system plugin's live figures.
  auto shown =
      testing::wait_for_texts(bus, display.env(), {"Say hello", "CPU", "Memory", "re:\\d+%"}, 90s);
  ASSERT_TRUE(shown.ok) << shown.tree << korvel.log();

  auto pressed = testing::press_button(bus, display.env(), "", "Say hello", 30s);
  ASSERT_TRUE(pressed.ok) << pressed.tree;
  const fs::path log = korvel.data_root() / "logs/plugin-probe.log";
  ASSERT_TRUE(testing::wait_for_files(
      log.parent_path(), [&] { return !testing::plugin_log_entries(log, "event hello").empty(); },
      30s))
      << testing::read_file(log) << korvel.log();
  auto entry = testing::plugin_log_entries(log, "event hello")[0];
  EXPECT_EQ(entry["fields"]["tile"], "main");
  EXPECT_EQ(entry["fields"]["value"], "7");

  ASSERT_TRUE(korvel.signal(SIGTERM));
  ASSERT_TRUE(korvel.wait_exit(30s).has_value()) << korvel.log();
}

}  // namespace
}  // namespace korvel
