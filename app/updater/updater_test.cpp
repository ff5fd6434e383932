/*
 * Checks the updater settings from both ends: the JSON that the real application context produces
 * must register, and small hand-written JSON texts must each fail with their own message.
 */
#include "app/updater/updater.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/services/services.hpp"
#include "app/webshell/app_context.hpp"
#include "app/webshell/asset_table.hpp"

namespace korvel::app {
namespace {

TEST(Updater, RegistersTheEndpointAndKeyOfTheApplicationContext) {
  auto ctx = webshell::build_context(webshell::AssetProvider(webshell::embedded_assets()), {});
  ASSERT_TRUE(ctx) << ctx.error();
  // The expected values are read from the same JSON, so a changed endpoint or key needs no edit
  // here.
  auto block = nlohmann::json::parse(ctx->config.plugins_json)["updater"];

  Services services;
  ASSERT_TRUE(register_updater(services, ctx->config.plugins_json));
  auto settings = services.updater;
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->endpoints, block["endpoints"].get<std::vector<std::string>>());
  EXPECT_TRUE(settings->endpoints.at(0).starts_with("https://"));
  EXPECT_EQ(settings->pubkey, block["pubkey"].get<std::string>());
  // The JSON has no say in this field; it keeps its default.
  EXPECT_FALSE(settings->insecure_transport);
}

TEST(Updater, ContextWithoutUsableSettingsIsRefused) {
  // Endpoints are checked before the key, so the row without a key needs a valid endpoint to reach
  // its error.
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {"{}", "the updater settings are missing"},
      {"not json", "the updater settings are missing"},
      {R"({"updater":{"endpoints":[],"pubkey":"k"}})", "the updater settings have no endpoints"},
      {R"({"updater":{"endpoints":[7],"pubkey":"k"}})", "an updater endpoint is not a string"},
      {R"({"updater":{"endpoints":["https://u/latest.json"]}})",
       "the updater settings have no public key"},
  };
  for (const auto& c : cases) {
    auto settings = updater_settings(c.json);
    ASSERT_FALSE(settings) << c.json;
    EXPECT_EQ(settings.error().message(), c.error) << c.json;
  }
}

}  // namespace
}  // namespace korvel::app
