// A plugin's surfaces as an agent meets them, against the real korvel on a virtual display,
// driven by the official SDK client (tests/node/mcp/plugin_surfaces.mjs): the markup warnings
// of every start, not only the first; the plugin template's flyout, which fits its box and,
// held open, shows the plugin's next render.
#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "tests/support/korvel_process.hpp"
#include "tests/support/mcp_home.hpp"
#include "tests/support/shell_command.hpp"
#include "tests/support/testing.hpp"
#include "tests/support/xvfb.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(McpPluginSurfaces, EachStartReportsItsWarningsAndAnOpenFlyoutTakesTheNextRender) {
  testing::McpKorvel served;
  ASSERT_NO_FATAL_FAILURE(served.start());
  const std::uint16_t port = served.port;
  const fs::path& home = served.home.path();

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
