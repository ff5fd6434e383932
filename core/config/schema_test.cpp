/*
 * Checks the generated settings schema in three ways: by its exact contents in memory, by the
 * definitions a context gathers from single calls, and by checkers run on files. The in-memory
 * part compares chosen pieces of one document with literals, so a changed default, description or
 * type name in the tables shows up here. The file-based tests write into a scratch directory and
 * print the checker's output when they fail.
 */
#include "core/config/schema.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "core/config/model.hpp"
#include "core/json/value.hpp"
#include "tests/support/schema_validator.hpp"
#include "tests/support/testing.hpp"

namespace korvel::config {
namespace {

using Json = nlohmann::json;

// Gathers the distinct `$ref` values at any depth. The value under a `$ref` is descended into as
// well, which does nothing for a string, since scalars end the recursion.
void collect_refs(const Json& node, std::set<std::string>& out) {
  if (node.is_object()) {
    for (auto it = node.begin(); it != node.end(); ++it) {
      if (it.key() == "$ref") out.insert(it.value().get<std::string>());
      collect_refs(it.value(), out);
    }
  } else if (node.is_array()) {
    for (const auto& item : node) collect_refs(item, out);
  }
}

TEST(ConfigSchema, DefinesEveryTypeOnceWithItsDocumentation) {
  auto doc = config_schema_document();
  EXPECT_EQ(doc["$schema"], "https://json-schema.org/draft/2020-12/schema");
  EXPECT_EQ(doc["title"], "KorvelConfig");
  EXPECT_EQ(doc["additionalProperties"], false);
  EXPECT_FALSE(doc.contains("required"));
  std::set<std::string> names;
  for (auto it = doc["$defs"].begin(); it != doc["$defs"].end(); ++it) names.insert(it.key());
  const std::set<std::string> expected = {
      "AppearanceConfig", "AudioConfig",     "AudioLevel",        "BarChrome",
      "BarPosition",      "BarVariant",      "BarWidth",          "EffectsConfig",
      "HoverMagnify",     "HoverPeek",       "LabelMode",         "LayoutBehavior",
      "LayoutConfig",     "McpConfig",       "MonitorPreference", "PluginAccent",
      "PopupPosition",    "PopupsConfig",    "RenderingMode",     "SettingsWindowConfig",
      "ShortcutEntry",    "ShortcutsConfig", "SpecialShortcut",   "TileChrome",
      "ZOrder",           "ZoneAlign",       "ZoneKind"};
  // KorvelConfig is absent from the set because it is the root, not a definition. A type newly
  // reached from the settings has to be added here.
  EXPECT_EQ(names, expected);
  std::set<std::string> refs;
  collect_refs(doc, refs);
  // `#/$defs/` is 8 characters long, so `#/$defs/BarWidth` is cut to `BarWidth`, which must be one
  // of the definitions.
  for (const auto& r : refs) EXPECT_TRUE(names.contains(r.substr(8))) << r;

  const auto& defs = doc["$defs"];
  for (const auto& name : names) {
    // A `required` list appears only for a record with required_field entries, and
    // MonitorPreference is the only one.
    EXPECT_EQ(defs[name].contains("required"), name == "MonitorPreference") << name;
  }
  EXPECT_EQ(defs["MonitorPreference"]["required"], Json({"id", "label"}));
  const auto& layout = defs["LayoutConfig"]["properties"];
  EXPECT_EQ(layout["monitor"]["anyOf"],
            Json::parse(R"([{"$ref":"#/$defs/MonitorPreference"},{"type":"null"}])"));
  EXPECT_TRUE(layout["monitor"]["default"].is_null());
  EXPECT_EQ(layout["dividerRatio"]["default"], 0.5);
  // The whole property is compared, which shows that 0–64 stands in the text alone: there is no
  // `maximum`, so a margin of 500 would pass the schema.
  EXPECT_EQ(layout["margin"],
            Json::parse(R"({"type":"integer","format":"uint32","minimum":0,"default":10,
      "description":"Gap between the bar and the screen edges, validated to 0–64 pixels."})"));
  EXPECT_EQ(layout["dividerRatio"]["description"],
            "Fraction of the bar width given to the first zone in `split`.\n"
            "Validated to 0.15–0.85; consumers still clamp defensively.");
  const auto& window = defs["SettingsWindowConfig"]["properties"];
  // An optional integer becomes a type list with null, whereas an optional record, such as
  // `monitor` above, becomes an `anyOf` with a reference.
  EXPECT_EQ(window["x"]["type"], Json({"integer", "null"}));
  EXPECT_EQ(window["x"]["format"], "int32");
  EXPECT_EQ(defs["McpConfig"]["properties"]["port"]["maximum"], 65535);
  EXPECT_EQ(defs["AudioConfig"]["properties"]["volume"]["maximum"], 255);
  EXPECT_EQ(defs["AudioConfig"]["properties"]["plugins"]["additionalProperties"]["$ref"],
            "#/$defs/AudioLevel");
  EXPECT_EQ(doc["properties"]["plugins"]["additionalProperties"], true);
  EXPECT_EQ(defs["AppearanceConfig"]["properties"]["tokens"]["additionalProperties"]["type"],
            "string");
  // No documentation where the record has none.
  EXPECT_FALSE(doc["properties"]["audio"].contains("description"));
  EXPECT_FALSE(defs["AudioConfig"].contains("description"));
  // The field has no text of its own, and that of the referenced HoverMagnify is not copied beside
  // the reference.
  EXPECT_FALSE(defs["EffectsConfig"]["properties"]["hoverMagnify"].contains("description"));
  EXPECT_FALSE(defs["PopupsConfig"]["properties"]["enabled"].contains("description"));
  // Shortcut entries: only `id` has a default.
  for (auto it = defs["ShortcutEntry"]["properties"].begin();
       it != defs["ShortcutEntry"]["properties"].end(); ++it) {
    EXPECT_EQ(it.value().contains("default"), it.key() == "id") << it.key();
  }
  // Values without a text of their own are listed under `enum`; where they have one, as in ZOrder
  // below, each becomes a `const` branch of a `oneOf`.
  EXPECT_EQ(defs["BarPosition"]["enum"], Json({"top", "bottom"}));
  EXPECT_EQ(
      defs["ZOrder"]["oneOf"][1],
      Json::parse(
          R"({"type":"string","const":"bottom","description":"Bar lies behind all windows, below ordinary windows."})"));
  EXPECT_EQ(
      defs["RenderingMode"]["oneOf"][0]["description"],
      "Use native graphics when a DRM render node exists, otherwise Mesa\nsoftware rendering.");
  // Built afresh each time, to the same text with keys in byte order.
  EXPECT_EQ(korvel::json::dump_tree(doc), korvel::json::dump_tree(config_schema_document()));
  // `$defs` comes first because `$` sorts before the letters, and its `d` before the `s` of
  // `$schema`.
  EXPECT_EQ(korvel::json::dump_tree(doc).substr(0, 9), R"({"$defs":)");
}

TEST(ConfigSchema, ADocumentCarriesOnlyTheTypesItUses) {
  korvel::json::SchemaContext ctx;
  auto ref = bar_position_schema(ctx);
  EXPECT_EQ(ref, Json({{"$ref", "#/$defs/BarPosition"}}));
  EXPECT_EQ(ctx.definitions().size(), 1u);
  EXPECT_EQ(special_shortcut_option_schema(ctx)["anyOf"][1], Json({{"type", "null"}}));
  layout_config_schema(ctx);
  // BarPosition and SpecialShortcut are there already. LayoutConfig brings itself,
  // MonitorPreference, BarVariant, ZoneKind, BarWidth and LayoutBehavior, which makes 2 + 6 = 8,
  // as its BarPosition is not entered twice.
  EXPECT_EQ(ctx.definitions().size(), 8u);  // + LayoutConfig, MonitorPreference and 5 enums
}

// Runs the real draft 2020-12 validator on the schema and on settings documents.
TEST(ConfigSchema, ValidatesAsDraft2020WithARealValidator) {
  testing::ScratchDir dir;
  testing::write_file(dir / "schema.json", korvel::json::dump_tree(config_schema_document(),
                                                                   korvel::json::Layout::kPretty));
  testing::write_file(dir / "default.json", *serialize_config(default_config()));
  // Valid though far from the defaults: sections and fields may be left out, `x` may be negative,
  // `y` may be null, and the values under `plugins` have free form.
  testing::write_file(dir / "edited.json", R"({"layout": {"monitor": {"id": "a", "label": "b"}},
      "shortcuts": {"pinned": [{"id": "s", "separator": true}, {"id": "w", "url": "https://x"}]},
      "settingsWindow": {"x": -40, "y": null}, "plugins": {"p": [1, {"a": null}]}})");
  // This document and the three after it break one rule each: an unknown key, an enum string in
  // the wrong case, 300 above the volume's maximum of 255, and a monitor without its required
  // label.
  testing::write_file(dir / "invalid_key.json", R"({"layouts": {}})");
  testing::write_file(dir / "invalid_enum.json", R"({"layout": {"position": "Top"}})");
  testing::write_file(dir / "invalid_width.json", R"({"audio": {"volume": 300}})");
  testing::write_file(dir / "invalid_monitor.json", R"({"layout": {"monitor": {"id": "a"}}})");
  auto run = testing::validate_schema_files(
      dir.path(), {"default.json", "edited.json", "invalid_key.json", "invalid_enum.json",
                   "invalid_width.json", "invalid_monitor.json"});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, 0) << run->output;
  EXPECT_NE(run->output.find("valid draft 2020-12"), std::string::npos) << run->output;
}

// The pages keep their own types of the settings they are sent; they must follow the schema.
TEST(ConfigSchema, MatchesTheFrontendsSettingsTypes) {
  testing::ScratchDir dir;
  testing::write_file(dir / "schema.json", korvel::json::dump_tree(config_schema_document(),
                                                                   korvel::json::Layout::kPretty));
  auto run = testing::check_settings_types(dir / "schema.json");
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, 0) << run->output;
}

}  // namespace
}  // namespace korvel::config
