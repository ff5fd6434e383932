// The answers and events the pages build their state from.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/commands/page_state.hpp"
#include "app/listeners/listeners.hpp"
#include "app/plugin_ui/registry.hpp"
#include "app/surfaces/surface_manager.hpp"
#include "core/config/model.hpp"
#include "tests/support/testing.hpp"

namespace korvel::commands {
namespace {

using nlohmann::ordered_json;

// ordered_json keeps keys in the order they were parsed, so this shows the order in the text;
// plain nlohmann::json would sort them.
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
  // The probe modes differ in one key: with kOff `memoryProbe` is absent altogether, not null, and
  // otherwise it comes last and holds the mode's name.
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
    // "settings.title" is a single flat key containing a dot, not a path into nested objects.
    EXPECT_EQ(state["locale"]["settings.title"], "Settings");
    EXPECT_EQ(state["theme"]["--kv-accent"], "#f1bf10");
    EXPECT_FALSE(state["theme"].contains("settings"));
    EXPECT_EQ(state["dataRoot"], (dir.path() / "data").string());
    EXPECT_EQ(state["legalRequired"], true);
  }
}

TEST(ConfigChangeEvents, NameOnlyTheSectionsThatChanged) {
  testing::ScratchDir dir;
  // Two equal configurations make a change without differences, which must give no events.
  // Afterwards only `current` is edited, so the other side stays at the defaults.
  config::ConfigChange change{config::default_config(), config::default_config()};
  EXPECT_TRUE(listeners::config_change_events(change, dir.path()).empty());

  change.current.language = "de";
  change.current.layout.position = config::BarPosition::kTop;
  change.current.plugins_hidden = {"plugin:clock:time"};
  auto events = listeners::config_change_events(change, dir.path());
  std::vector<std::string> names;
  for (const auto& e : events) names.push_back(e.name);
  // The order of the events is part of the check, and the payloads below are picked by these
  // positions.
  EXPECT_EQ(names, (std::vector<std::string>{"locale-changed", "layout-changed",
                                             "plugins-hidden-changed"}));
  auto locale = ordered_json::parse(events[0].payload_json);
  EXPECT_EQ(keys_of(locale), (std::vector<std::string>{"language", "locale"}));
  EXPECT_EQ(locale["locale"]["settings.title"], "Einstellungen");
  EXPECT_EQ(ordered_json::parse(events[1].payload_json)["layout"]["position"], "top");
  // The payload's key is `disabled`, although the event is named after the hidden plugins.
  EXPECT_EQ(ordered_json::parse(events[2].payload_json),
            ordered_json::parse(R"({"disabled":["plugin:clock:time"]})"));
}

// With 53 popups held one after another, p1, p2 and p3 are dropped as the 51st, 52nd and 53rd
// arrive, so p4 is at the front and p53 at the back. Exactly 50 drops nothing and logs nothing.
TEST(PopupStartupQueue, KeepsTheNewestFiftyAndNamesThePluginOfTheOneDiscarded) {
  auto popup = [](int i) { return ordered_json{{"pluginId", "p" + std::to_string(i)}}.dump(); };
  struct Case {
    int held;
    std::size_t kept;
    int front;
    std::vector<std::string> discarded;
  };
  for (const Case& c :
       {Case{50, 50, 1, {}}, Case{51, 50, 2, {"p1"}}, Case{53, 50, 4, {"p1", "p2", "p3"}}}) {
    // A new capture for each case, so that warnings from an earlier case are not counted again.
    testing::CaptureLogs logs;
    std::vector<std::string> waiting;
    for (int i = 1; i <= c.held; ++i) listeners::hold_startup_popup(waiting, popup(i));
    EXPECT_EQ(waiting.size(), c.kept) << c.held;
    EXPECT_EQ(waiting.front(), popup(c.front)) << c.held;
    EXPECT_EQ(waiting.back(), popup(c.held)) << c.held;
    std::vector<std::string> named;
    for (const auto& e :
         logs.with_message("popup startup queue is full; oldest waiting notification discarded")) {
      EXPECT_EQ(e.level, log::Level::kWarn);
      EXPECT_EQ(e.target, "korvel::surfaces::notifications");
      // A warning without the plugin field is recorded as an empty name, which then fails the
      // comparison instead of being passed over.
      named.push_back(e.field("plugin").value_or(""));
    }
    EXPECT_EQ(named, c.discarded) << c.held;
  }
}

}  // namespace
}  // namespace korvel::commands

namespace korvel::commands {
namespace {

// Compared as raw text, so key order and spacing count. An unset icon or settings schema is
// written as null, whereas a tile's unset `accent` and `tile` are left out: compare "time" with
// "date".
TEST(PluginRecord, IsASortedMapWithoutTheUnsetTileKeys) {
  plugins::PluginDescriptor plugin{.plugin_id = "clock", .name = "Clock"};
  plugins::PluginTileDef plain{.id = "time", .name = "Time"};
  plugins::PluginTileDef styled{.id = "date",
                                .name = "Date",
                                .has_flyout = true,
                                .tile = config::TileChrome::kFlat,
                                .accent = "#ff0000"};
  plugin.tiles = {plain, styled};
  EXPECT_EQ(plugin_record_json(plugin),
            R"({"iconDataUrl":null,"name":"Clock","pluginId":"clock","settingsSchema":null,)"
            R"("tiles":[{"hasFlyout":false,"id":"time","name":"Time","usePluginIcon":false},)"
            R"({"accent":"#ff0000","hasFlyout":true,"id":"date","name":"Date","tile":"flat",)"
            R"("usePluginIcon":false}]})");
}

TEST(SystemSettings, OffersTheLanguagesOfLocaleFilesNamedExactly) {
  testing::ScratchDir dir;
  // Only fr.json and de.json qualify. The others have an empty name, another extension, an
  // extension in capitals, or a byte that is not valid UTF-8 and could not be written as JSON
  // text.
  for (std::string name : {"fr.json", "de.json", ".json", "it.txt", "es.JSON", "\xff.json"})
    testing::write_file(dir.path() / "locales" / name, "{}");
  std::filesystem::create_directories(dir.path() / "locales" / "pt.json");  // a folder
  app::Services services{.data_root = dir.path()};
  auto view = ordered_json::parse(system_settings_json(services, config::default_config()));
  // "en" is offered although it has no file here, and the list comes sorted.
  EXPECT_EQ(view["languages"], (ordered_json{"de", "en", "fr"}));
  // Without a locales folder, German and English are still offered, and the missing directory is
  // not an error.
  app::Services without{.data_root = dir.path() / "none"};
  EXPECT_EQ(
      ordered_json::parse(system_settings_json(without, config::default_config()))["languages"],
      (ordered_json{"de", "en"}));
}

}  // namespace
}  // namespace korvel::commands
