// The agent's plugin loop against the real korvel on a virtual display, driven by the
// official SDK client (tests/node/mcp/plugin_loop.mjs): a new Python plugin written entry
// first and manifest last, its outcome, a rewrite whose undeclared tile is a warning of the
// next reload, the plugin's log at level warn, its declared command called, and an action
// sent to its tile that the plugin logs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/korvel_process.hpp"
#include "tests/support/mcp_home.hpp"
#include "tests/support/shell_command.hpp"
#include "tests/support/testing.hpp"
#include "tests/support/waits.hpp"
#include "tests/support/xvfb.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(McpPluginLoop, ANewPluginIsWrittenStartedRewrittenCalledAndPoked) {
  testing::McpKorvel served;
  ASSERT_NO_FATAL_FAILURE(served.start());
  testing::KorvelProcess& korvel = *served.process;
  const std::uint16_t port = served.port;
  const fs::path& home = served.home.path();

  auto script = testing::source_dir() / "tests/node/mcp/plugin_loop.mjs";
  auto out = testing::run("node " + testing::quoted(script) + " " + std::to_string(port) + " 2>&1");
  const fs::path plugin_log = home / ".korvel/logs/plugin-loop.log";
  ASSERT_TRUE(out.ends_with("ok\n") || out.ends_with("ok")) << out << "\n"
                                                            << testing::read_file(plugin_log);
  // The action reached the plugin's handler, which wrote the tile and the value it got.
  std::vector<nlohmann::json> poked;
  EXPECT_TRUE(testing::wait_for_files(plugin_log.parent_path(), [&] {
    poked = testing::plugin_log_entries(plugin_log, "poked");
    return !poked.empty();
  })) << testing::read_file(plugin_log);
  if (!poked.empty())
    EXPECT_EQ(poked.front().value("fields", nlohmann::json()),
              (nlohmann::json{{"tile", "main"}, {"value", "hi"}}));
}

}  // namespace
}  // namespace korvel
