#include "core/mcp/bar_tools.hpp"

#include <gtest/gtest.h>

#include "core/mcp/test_tools.hpp"
#include "core/plugins/package/loaded.hpp"
#include "core/plugins/package/manifest.hpp"
#include "core/plugins/supervisor_state.hpp"
#include "core/providers/data.hpp"
#include "core/providers/kind.hpp"

namespace korvel::mcp {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// A switched-off plugin "weather" declaring the tiles now (with an accent) and week, and a
// plugin "clock" known only by its failed status.
void add_plugins(testing::ToolFixture& f) {
  auto parsed = plugins::parse_manifest(
      R"({"id":"weather","name":"Weather","version":"1.2.0","protocolVersion":1,"runtime":"exec",
          "command":["w"],
          "tiles":[{"id":"now","name":"Now","accent":"#f00"},{"id":"week","name":"Week"}]})",
      "korvel.json");
  ASSERT_TRUE(parsed) << parsed.error().message();
  auto& state = f.server.supervisor.state();
  (*state.deactivated.lock_ignoring_poison())["weather"] =
      plugins::DeactivatedPlugin{f.root / "plugins/weather", {parsed->manifest, {}, {}}};
  (*state.statuses.lock_ignoring_poison())["clock"] =
      plugins::StatusEntry{plugins::PluginStatus::kFailed, "exited with status 1"};
}

TEST(McpPluginList, OneEntryPerSnapshotEntryWithManifestStatusAndUpdates) {
  testing::ToolFixture f;
  {
    auto empty = f.call("plugin_list");
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_EQ(*empty, (Json{{"plugins", Json::array()}}));
  }
  add_plugins(f);
  // Only entries carrying updateAvailable count; ids the supervisor does not know add nothing.
  korvel::testing::write_file(f.root / "cache/seed.json",
                              R"({"clock":{"seeded":1,"updateAvailable":2},"weather":{"seeded":3},
                                  "ghost":{"updateAvailable":4}})");
  auto answer = f.call("plugin_list", Json{{"anything", 1}});
  ASSERT_TRUE(answer) << answer.error().message;
  const auto& plugins = answer->at("plugins");
  ASSERT_EQ(plugins.size(), 2u);
  EXPECT_EQ(plugins[0], (Json{{"id", "clock"},
                              {"status", "failed"},
                              {"error", "exited with status 1"},
                              {"dataDir", (f.root.path() / "data/clock").string()},
                              {"updateAvailable", true},
                              {"hiddenTiles", Json::array()}}));
  const auto& weather = plugins[1];
  EXPECT_EQ(weather.at("status"), "deactivated");
  EXPECT_EQ(weather.at("name"), "Weather");
  EXPECT_EQ(weather.at("version"), "1.2.0");
  EXPECT_FALSE(weather.contains("description"));
  EXPECT_FALSE(weather.contains("error"));
  EXPECT_EQ(weather.at("dir"), (f.root.path() / "plugins/weather").string());
  EXPECT_EQ(weather.at("dataDir"), (f.root.path() / "data/weather").string());
  EXPECT_EQ(weather.at("updateAvailable"), false);
  // Tiles in manifest order, absent optional members left out rather than null.
  EXPECT_EQ(weather.at("tiles"),
            Json::parse(R"([{"id":"now","name":"Now","hasFlyout":false,"usePluginIcon":false,
                             "accent":"#f00"},
                            {"id":"week","name":"Week","hasFlyout":false,"usePluginIcon":false}])"));

  // A seed file that does not parse leaves every flag false.
  korvel::testing::write_file(f.root / "cache/seed.json", "{not json");
  auto unparsable = f.call("plugin_list");
  ASSERT_TRUE(unparsable);
  EXPECT_EQ(unparsable->at("plugins")[0].at("updateAvailable"), false);
}

TEST(McpPluginList, HiddenTilesAreTheDeclaredTilesWhoseKeyIsListedExactly) {
  struct Case {
    std::vector<std::string> hidden;
    Json weather;  // hiddenTiles of weather
  };
  const Case cases[] = {
      {{"plugin:weather:now"}, {"now"}},
      {{"plugin:weather:week", "plugin:weather:now"}, {"now", "week"}},  // manifest order
      {{"plugin:weather:gone"}, Json::array()},                          // undeclared tile
      {{"plugin:clock:now"}, Json::array()},                             // another plugin's
      {{"plugin:Weather:now", "plugin:weather:Now"}, Json::array()},     // case matters
      {{"weather:now", "plugin:weather:now:", "now"}, Json::array()},    // other forms
  };
  testing::ToolFixture f;
  add_plugins(f);
  for (const auto& c : cases) {
    f.set_setting([&](config::KorvelConfig& s) { s.plugins_hidden = c.hidden; });
    auto answer = f.call("plugin_list");
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->at("plugins")[1].at("hiddenTiles"), c.weather) << c.hidden.front();
    EXPECT_EQ(answer->at("plugins")[0].at("hiddenTiles"), Json::array()) << c.hidden.front();
  }
}

TEST(McpBarState, SettingsSectionsAsSettingsGetReadsThemAndThePluginList) {
  testing::ToolFixture f;
  add_plugins(f);
  f.set_setting([](config::KorvelConfig& c) {
    c.layout.position = config::BarPosition::kTop;
    c.theme = "paper";
    c.plugin_order = {"plugin:weather:week", "plugin:weather:now"};
    c.plugins_hidden = {"plugin:weather:now"};
    c.plugins_deactivated = {"weather"};
  });
  auto state = f.call("bar_get_state", Json{{"stray", true}});
  ASSERT_TRUE(state) << state.error().message;
  auto whole = f.call("settings_get");
  ASSERT_TRUE(whole) << whole.error().message;
  const auto& settings = whole->at("value");

  std::vector<std::string> keys;
  for (const auto& [key, value] : state->items()) {
    keys.push_back(key);
    if (key != "plugins") {
      EXPECT_EQ(value, settings.at(key)) << key;
    }
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"appearance", "effects", "language", "layout", "mcp",
                                            "pluginOrder", "plugins", "pluginsDeactivated",
                                            "pluginsHidden", "popups", "settingsWindow",
                                            "shortcuts", "theme", "zOrder"}));
  EXPECT_EQ(state->at("layout").at("position"), "top");
  EXPECT_EQ(state->at("theme"), "paper");
  auto list = f.call("plugin_list");
  ASSERT_TRUE(list);
  EXPECT_EQ(state->at("plugins"), list->at("plugins"));
  EXPECT_EQ(state->at("plugins")[1].at("hiddenTiles"), Json{"now"});
}

TEST(McpSettingsGet, WholeTreeOrTheMemberAtEachSegment) {
  testing::ToolFixture f;
  f.set_setting([](config::KorvelConfig& c) {
    c.plugin_order = {"plugin:a:b"};
    c.plugins["hello"] = json::Value(Json{{"city", "Oslo"}, {"a.b", 1}});
  });
  auto whole = f.call("settings_get", Json{{"other", 1}});
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_FALSE(whole->contains("path"));
  EXPECT_EQ(whole->at("value").size(), 18u);
  EXPECT_EQ(whole->at("value").at("pluginOrder"), Json{"plugin:a:b"});

  struct Found {
    std::string path;
    Json value;
  };
  const Found found[] = {
      {"layout.position", "bottom"},
      {"pluginOrder", {"plugin:a:b"}},
      {"plugins.hello", {{"city", "Oslo"}, {"a.b", 1}}},
      {"plugins.hello.city", "Oslo"},
  };
  for (const auto& c : found) {
    auto answer = f.call("settings_get", Json{{"path", c.path}});
    ASSERT_TRUE(answer) << c.path << ": " << answer.error().message;
    EXPECT_EQ(*answer, (Json{{"path", c.path}, {"value", c.value}})) << c.path;
  }

  // Arrays are not indexed, names are exact, and an empty segment names nothing.
  for (const std::string path : {"pluginOrder.0", "", "layout.", ".layout", "Layout.position",
                                 "layout.position.x", "plugins.hello.a.b", "plugins.nobody"}) {
    auto answer = f.call("settings_get", Json{{"path", path}});
    ASSERT_FALSE(answer) << path;
    EXPECT_EQ(answer.error(), invalid_params("no value at config path \"" + path + "\""));
  }
}

TEST(McpProviderSnapshot, LatestSamplesInByteOrderOfKey) {
  testing::ToolFixture f;
  auto empty = f.call("provider_snapshot");
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(*empty, (Json{{"providers", Json::array()}}));

  struct Sink final : providers::ProviderSink {
    boost::asio::awaitable<bool> send(const Json&) override { co_return true; }
  };
  auto sink = std::make_shared<Sink>();
  const auto& hub = f.server.providers;
  std::vector<base::TaskHandle> tasks;
  tasks.push_back(hub.subscribe(providers::ProviderKind::kCpu, 500, sink));
  tasks.push_back(hub.subscribe(providers::ProviderKind::kBattery, 60000, sink));
  tasks.push_back(hub.subscribe(providers::ProviderKind::kCpu, 1000, sink));
  ASSERT_TRUE(korvel::testing::eventually([&] { return hub.latest_events().size() == 3; }, 10s));

  auto answer = f.call("provider_snapshot", Json{{"ignored", nullptr}});
  ASSERT_TRUE(answer) << answer.error().message;
  std::vector<std::string> keys;
  for (const auto& event : answer->at("providers")) {
    keys.push_back(event.at("key"));
    EXPECT_TRUE(event.contains("data"));
    EXPECT_TRUE(event.at("tsMs").is_number_unsigned());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"battery:60000", "cpu:1000", "cpu:500"}));
  EXPECT_EQ(answer->at("providers")[1].at("kind"), "cpu");
  for (auto& task : tasks) task.abort();
}

}  // namespace
}  // namespace korvel::mcp
