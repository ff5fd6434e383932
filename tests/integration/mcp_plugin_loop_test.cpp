// The agent's plugin loop against the real korvel on a virtual display, driven by the
// official SDK client (tests/node/mcp/plugin_loop.mjs): a new Python plugin written entry
// first and manifest last, its outcome, a rewrite whose undeclared tile is a warning of the
// next reload, the plugin's log at level warn, its declared command called, and an action
// sent to its tile that the plugin logs.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include "core/legal/acceptance.hpp"
#include "core/legal/documents.hpp"
#include "tests/support/korvel_process.hpp"
#include "tests/support/shell_command.hpp"
#include "tests/support/testing.hpp"
#include "tests/support/waits.hpp"
#include "tests/support/xvfb.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::uint16_t unused_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::address_v4::loopback(), 0});
  return a.local_endpoint().port();
}

TEST(McpPluginLoop, ANewPluginIsWrittenStartedRewrittenCalledAndPoked) {
  testing::VirtualDisplay display;
  testing::ScratchDir home;
  const auto port = unused_port();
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
