// The build's one version reaches every place that shows or sends it.
#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "app/commands/command_table.hpp"
#include "app/commands/page_state.hpp"
#include "app/store_http/client.hpp"
#include "app/webshell/app_context.hpp"
#include "app/webshell/test_assets.hpp"
#include "core/base/version.hpp"
#include "tests/support/korvel_process.hpp"
#include "tests/support/testing.hpp"

namespace korvel::app {
namespace {

using namespace std::chrono_literals;

// The `version` field of the log's "korvel started" line, or none.
std::optional<std::string> logged_version(const std::string& log) {
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    auto entry = nlohmann::json::parse(line, nullptr, false);
    if (entry.is_object() && entry["fields"].value("message", "") == "korvel started")
      return entry["fields"].value("version", "");
  }
  return std::nullopt;
}

TEST(Version, TheContextTheStoreAndTheLogAllCarryTheBuildsVersion) {
  auto ctx = webshell::build_context(webshell::AssetProvider(webshell::fixture_assets()),
                                     commands::page_command_grants());
  ASSERT_TRUE(ctx) << ctx.error();
  const std::string version = ctx->package.version.text();
  EXPECT_EQ(version, base::kVersion);
  EXPECT_EQ(store_http::store_client_config().user_agent, "korvel/" + version);
  EXPECT_EQ(store_http::download_client_config().user_agent, "korvel/" + version);
  EXPECT_EQ(nlohmann::json::parse(commands::empty_store_overview_json())["appVersion"], version);

  // The start line comes before the window system is needed, so no display is given.
  testing::ScratchDir home;
  testing::KorvelProcess korvel(home.path());
  ASSERT_TRUE(korvel.wait_for_log("korvel started", 60s)) << korvel.stderr_text();
  EXPECT_EQ(logged_version(korvel.log()), version);
}

}  // namespace
}  // namespace korvel::app
