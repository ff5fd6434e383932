#include "app/webshell/app_context.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/webshell/test_assets.hpp"

namespace korvel::webshell {
namespace {

TEST(AppContext, DeclaresOnlyTheHiddenFramelessBar) {
  auto ctx = build_context(AssetProvider(fixture_assets()));
  ASSERT_TRUE(ctx) << ctx.error();
  ASSERT_EQ(ctx->config.windows.size(), 1u);
  const WindowDefinition* bar = ctx->config.find_window("bar");
  ASSERT_NE(bar, nullptr);
  EXPECT_FALSE(bar->create_at_startup);
  EXPECT_FALSE(bar->visible);
  EXPECT_FALSE(bar->decorations);
  EXPECT_FALSE(bar->resizable);
  EXPECT_FALSE(bar->shadow);
  EXPECT_TRUE(bar->transparent);
  EXPECT_TRUE(bar->always_on_top);
  EXPECT_TRUE(bar->skip_taskbar);
  for (auto label : {"Bar", "overlay", "notifications", "settings"}) {
    EXPECT_EQ(ctx->config.find_window(label), nullptr) << label;
  }
  EXPECT_EQ(ctx->package.version.text(), "1.5.0");
}

TEST(AppContext, CarriesOneUpdaterEndpointAndItsKey) {
  auto ctx = build_context(AssetProvider(fixture_assets()));
  ASSERT_TRUE(ctx);
  auto plugins = nlohmann::ordered_json::parse(ctx->config.plugins_json);
  ASSERT_EQ(plugins.size(), 1u);
  auto& updater = plugins.at("updater");
  EXPECT_EQ(updater.begin().key(), "endpoints");
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  EXPECT_TRUE(updater["endpoints"][0].get<std::string>().ends_with("/latest.json"));
  EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
}

}  // namespace
}  // namespace korvel::webshell
