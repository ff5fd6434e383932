// The answers and events the pages build their state from.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/commands/listeners.hpp"
#include "app/commands/page_state.hpp"
#include "app/commands/plugin_ui.hpp"
#include "core/config/model.hpp"
#include "tests/support/testing.hpp"

namespace korvel::commands {
namespace {

using nlohmann::ordered_json;

std::vector<std::string> keys_of(const ordered_json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

TEST(UiState, ListsItsFieldsInTheirOrderWithTheProbeOnlyWhenOn) {
  testing::ScratchDir dir;
  const std::vector<std::string> fields = {
      "language",   "layout",    "zOrder",         "pluginsHidden", "pluginsDeactivated",
      "effects",    "shortcuts", "locale",         "theme",         "themeName",
      "appearance", "popups",    "settingsWindow", "pluginOrder",   "plugins",
      "dataRoot",   "embedRoot", "legalRequired"};
  for (auto mode : {app::Mode::kOff, app::Mode::kObserve, app::Mode::kNoClocks}) {
    app::Services services{.data_root = dir.path(), .memory_probe = mode};
    services.legal_required = [] { return true; };
    auto text = ui_state_json(services);
    ASSERT_TRUE(text) << text.error().message();
    auto state = ordered_json::parse(*text);
    auto expected = fields;
    if (mode != app::Mode::kOff) expected.push_back("memoryProbe");
    EXPECT_EQ(keys_of(state), expected);
    if (mode != app::Mode::kOff) EXPECT_EQ(state["memoryProbe"], app::mode_name(mode));
    EXPECT_EQ(state["locale"]["settings.title"], "Settings");
    EXPECT_EQ(state["theme"]["--kv-accent"], "#f1bf10");
    EXPECT_FALSE(state["theme"].contains("settings"));
    EXPECT_EQ(state["dataRoot"], (dir.path() / "data").string());
    EXPECT_EQ(state["legalRequired"], true);
  }
}

TEST(ConfigChangeEvents, NameOnlyTheSectionsThatChanged) {
  testing::ScratchDir dir;
  config::ConfigChange change{config::default_config(), config::default_config()};
  EXPECT_TRUE(config_change_events(change, dir.path()).empty());

  change.current.language = "de";
  change.current.layout.position = config::BarPosition::kTop;
  change.current.plugins_hidden = {"plugin:clock:time"};
  auto events = config_change_events(change, dir.path());
  std::vector<std::string> names;
  for (const auto& e : events) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"locale-changed", "layout-changed",
                                             "plugins-hidden-changed"}));
  auto locale = ordered_json::parse(events[0].payload_json);
  EXPECT_EQ(keys_of(locale), (std::vector<std::string>{"language", "locale"}));
  EXPECT_EQ(locale["locale"]["settings.title"], "Einstellungen");
  EXPECT_EQ(ordered_json::parse(events[1].payload_json)["layout"]["position"], "top");
  EXPECT_EQ(ordered_json::parse(events[2].payload_json),
            ordered_json::parse(R"({"disabled":["plugin:clock:time"]})"));
}

TEST(PluginUiRegistry, KeepsTheLatestRenderOfEachTileAndHandsEachWindowItsOwn) {
  plugins::PluginEventBus bus;
  auto render = [&](std::string target, std::string html, std::optional<std::uint32_t> ttl) {
    plugins::PluginRender r{"clock", "t", std::move(target), std::move(html), ttl};
    bus.emit(r);
    return r;
  };
  // Renders published before the registry exists are what the first load reads.
  render("tile", "old", std::nullopt);
  render("popup", "dropped", 3000);
  render("tile", "new", std::nullopt);
  render("hover", "card", std::nullopt);
  PluginUiRegistry registry(bus);
  auto items = ordered_json::parse(registry.items_json());
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["target"], "hover");
  EXPECT_EQ(items[1]["html"], "new");
  EXPECT_EQ(keys_of(items[1]), (std::vector<std::string>{"pluginId", "tileId", "target", "html",
                                                         "ttlMs", "instanceId", "generation"}));
  // Generations follow the renders: the hover card came after the tile's newest render.
  EXPECT_GT(items[0]["generation"], items[1]["generation"]);
  // Takes see only later renders.
  EXPECT_EQ(registry.take_json("bar"), "[]");

  EXPECT_TRUE(registry.queue(render("tile", "a", std::nullopt)));
  EXPECT_TRUE(registry.queue(render("tile", "b", std::nullopt)));
  EXPECT_FALSE(registry.queue(render("popup", "p", 3000)));
  auto bar = ordered_json::parse(registry.take_json("bar"));
  ASSERT_EQ(bar.size(), 1u);
  EXPECT_EQ(bar[0]["html"], "b");
  // What get_plugin_ui and take_plugin_ui answer for one render is the same record.
  EXPECT_EQ(bar[0], ordered_json::parse(registry.items_json())[1]);
  EXPECT_EQ(registry.take_json("bar"), "[]");
  EXPECT_EQ(ordered_json::parse(registry.take_json("overlay")).size(), 1u);
  EXPECT_EQ(registry.take_json("notifications"), "[]");

  // A removed plugin leaves nothing to read or take.
  registry.queue(render("tile", "c", std::nullopt));
  registry.remove_plugin("clock");
  bus.emit(plugins::PluginRemoved{"clock"});
  EXPECT_EQ(registry.items_json(), "[]");
  EXPECT_EQ(registry.take_json("bar"), "[]");
}

}  // namespace
}  // namespace korvel::commands
