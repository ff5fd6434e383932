// A plugin's surfaces as an agent meets them, against the real korvel on a virtual display,
// driven by the official SDK client (tests/node/mcp/plugin_surfaces.mjs): the markup warnings
// of every start, not only the first; the plugin template's flyout, which fits its box and,
// held open, shows the plugin's next render.
#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "core/legal/acceptance.hpp"
#include "core/legal/documents.hpp"
#include "tests/support/korvel_process.hpp"
#include "tests/support/shell_command.hpp"
#include "tests/support/testing.hpp"
#include "tests/support/xvfb.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(McpPluginSurfaces, EachStartReportsItsWarningsAndAnOpenFlyoutTakesTheNextRender) {
  testing::VirtualDisplay display;
  testing::ScratchDir home;
  const auto port = testing::free_port();
  auto config = nlohmann::json::parse(
      testing::read_file(testing::source_dir() / "core/config/testdata/default_config.json"));
  config["mcp"]["port"] = port;
  testing::write_file(home / ".korvel/config.json", config.dump(2) + "\n");
  testing::write_file(legal::acceptance_path(home / ".korvel"),
                      legal::acceptance_text(legal::terms_version(), 1));
  testing::KorvelProcess korvel(home.path(), {.display = &display});
  ASSERT_TRUE(korvel.wait_for_log(
      "MCP server listening at http://127.0.0.1:" + std::to_string(port) + "/mcp", 60s))
      << korvel.log();
  ASSERT_TRUE(korvel.wait_ready()) << korvel.log();

  // The pictures go to a scratch folder unless KORVEL_SHOTS_DIR names one to keep them in.
  const char* kept = std::getenv("KORVEL_SHOTS_DIR");
  const fs::path shots = kept ? fs::path(kept) : home / "shots";
  fs::create_directories(shots);
  auto script = testing::source_dir() / "tests/node/mcp/plugin_surfaces.mjs";
  auto out =
      testing::run("node " + testing::quoted(script) + " " + std::to_string(port) + " " +
                   testing::quoted(testing::source_dir()) + " " + testing::quoted(shots) + " 2>&1");
  EXPECT_TRUE(out.ends_with("ok\n") || out.ends_with("ok"))
      << out << "\n"
      << testing::read_file(home / ".korvel/logs/plugin-marks.log") << "\n"
      << testing::read_file(home / ".korvel/logs/plugin-folder-watch.log");
}

}  // namespace
}  // namespace korvel
