/*
 * Tests path writes, the value tree and the page form by comparing whole messages and whole JSON
 * texts. Refusals each start from the default settings, whereas the successful writes build on one
 * another and are read back from the tree after each step. The tree tests cover key order, omitted
 * members and the way back to a config. The page form tests check where commas and braces go for a
 * continued object, a new object and a value without a key.
 */
#include "core/config/path.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/config/page_form.hpp"
#include "core/config/value_tree.hpp"

namespace korvel::config {
namespace {

using Json = nlohmann::json;

// A write that wrongly succeeds yields "ok", so it shows up as a text mismatch instead of passing
// unseen. Each call starts from fresh defaults, which keeps the cases independent of their order.
std::string path_error(std::string_view path, Json value) {
  auto r = set_config_path(default_config(), path, std::move(value));
  return r ? std::string("ok") : r.error().message();
}

// Spelled out by hand instead of joined from settable_roots(), so that a renamed, added or
// reordered root fails the test.
const std::string kRoots =
    "zOrder, language, theme, themeExportDir, pluginOrder, plugins, mcp, rendering, layout, "
    "shortcuts, pluginsHidden, pluginsDeactivated, effects, appearance, popups, audio, "
    "settingsWindow";

TEST(ConfigPath, RefusesBadPathsAndValuesWithExactTexts) {
  struct Case {
    std::string_view path;
    Json value;
    std::string expected;
  };
  // Several cases sit on a boundary between two checks. For volumes, 256 does not fit u8 and fails
  // at read-back, while 101 fits and is refused by the range check. The layout array has 11
  // elements for 10 fields. Where both position and behavior are wrong, behavior is reported,
  // because the tree holds its keys in byte order and "behavior" comes first.
  const Case cases[] = {
      {"autostartInitialized", true,
       "config path \"autostartInitialized\" must start with one of: " + kRoots},
      {"Layout.position", "top",
       "config path \"Layout.position\" must start with one of: " + kRoots},
      {"", "x", "config path \"\" must start with one of: " + kRoots},
      {"layout..position", "top", "config path \"layout..position\" contains an empty segment"},
      {"layout.", "top", "config path \"layout.\" contains an empty segment"},
      {"layout.position.x", 1, "\"x\" in \"layout.position.x\" is not an object"},
      {"layout.noSuchGroup.x", 1,
       "no value at \"noSuchGroup\" in config path \"layout.noSuchGroup.x\""},
      {"layout.noSuchKey", 1,
       "value for \"layout.noSuchKey\" was rejected: unknown field `noSuchKey`, expected one of "
       "`monitor`, `position`, `variant`, `dividerRatio`, `primaryZone`, `width`, `maxWidth`, "
       "`margin`, `behavior`, `yieldToFullscreen`"},
      {"layout", "  [1, 2]",
       "value for \"layout\" arrived as a JSON-encoded string; pass the JSON object/array itself, "
       "not its string form"},
      // The text is read untrimmed, and JSON white space is ASCII only: a plain string.
      {"theme", "\xC2\xA0{\"a\": 1}",
       "value for \"theme\" was rejected: theme must be a non-empty file stem containing only "
       "lowercase letters, digits or '-'"},
      {"theme", "[1] and more",
       "value for \"theme\" was rejected: theme must be a non-empty file stem containing only "
       "lowercase letters, digits or '-'"},
      {"mcp.port", 70000,
       "value for \"mcp.port\" was rejected: invalid value: integer `70000`, expected u16"},
      {"mcp.port", 7627.0,
       "value for \"mcp.port\" was rejected: invalid type: floating point `7627.0`, expected u16"},
      {"audio.volume", 256,
       "value for \"audio.volume\" was rejected: invalid value: integer `256`, expected u8"},
      {"layout.position", Json::object(),
       "value for \"layout.position\" was rejected: invalid value: map, expected map with a single "
       "key"},
      {"layout.position", 1,
       "value for \"layout.position\" was rejected: invalid type: integer `1`, expected string or "
       "map"},
      {"popups.position", "center",
       "value for \"popups.position\" was rejected: unknown variant `center`, expected one of "
       "`top-left`, `top-center`, `top-right`, `bottom-left`, `bottom-center`, `bottom-right`"},
      {"effects.x", 1,
       "value for \"effects.x\" was rejected: unknown field `x`, expected `hoverMagnify` or "
       "`hoverPeek`"},
      {"layout",
       Json::array({nullptr, "top", "split", 0.5, "plugins", "auto", 0, 10, "reserve", true, 1}),
       "value for \"layout\" was rejected: invalid length 11, expected fewer elements in array"},
      {"layout.monitor", Json::array({"a"}),
       "value for \"layout.monitor\" was rejected: invalid length 1, expected struct "
       "MonitorPreference with 2 elements"},
      {"layout.monitor", Json::object(),
       "value for \"layout.monitor\" was rejected: missing field `id`"},
      {"layout",
       {{"position", 1}, {"behavior", 2}},
       "value for \"layout\" was rejected: invalid type: integer `2`, expected string or map"},
      {"shortcuts.pinned", Json::object(),
       "value for \"shortcuts.pinned\" was rejected: invalid type: map, expected a sequence"},
      {"shortcuts.pinned", Json::array({{{"id", nullptr}}}),
       "value for \"shortcuts.pinned\" was rejected: invalid type: null, expected a string"},
      {"layout.dividerRatio", 0.9,
       "value for \"layout.dividerRatio\" was rejected: layout.dividerRatio must be a finite "
       "number between 0.15 and 0.85"},
      {"audio.plugins.some-plugin.volume", 101,
       "value for \"audio.plugins.some-plugin.volume\" was rejected: audio volumes must be "
       "integers from 0 to 100"},
      {"appearance.tokens.bad name", "x\"y",
       "appearance.tokens entry \"bad name\" = \"x\\\"y\" is invalid: not a CSS custom-property "
       "name (expected `--` followed by [A-Za-z0-9_-])"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_error(c.path, c.value), c.expected) << c.path;
}

TEST(ConfigPath, WritesEverySettableRoot) {
  // One write for each of the 17 roots, with layout written twice. Nothing compares this list with
  // settable_roots(), so a new root needs its own line here. Each value must differ from the one
  // already in place, or the inequality check below fails.
  const std::pair<std::string_view, Json> writes[] = {
      {"zOrder", "bottom"},
      {"language", "de"},
      {"theme", "ocean-2"},
      {"themeExportDir", "/tmp/x"},
      {"pluginOrder", Json::array({"a", "b"})},
      {"plugins.some-plugin.someKey", {{"deep", 1.5}}},
      {"mcp.port", 9000},
      {"rendering", "software"},
      {"layout.position", {{"top", nullptr}}},
      {"layout.monitor", {{"id", "m"}, {"label", "Left"}}},
      {"shortcuts.pinned", Json::array({{{"id", "s"}, {"separator", true}}})},
      {"pluginsHidden", Json::array({"t"})},
      {"pluginsDeactivated", Json::array({"p"})},
      {"effects.hoverPeek.delayMs", 500},
      {"appearance.tokens.--kv-accent", "red"},
      {"popups.enabled", false},
      {"audio.plugins.some-plugin.volume", 40},
      {"settingsWindow.x", -20},
  };
  auto config = default_config();
  for (const auto& [path, value] : writes) {
    auto next = set_config_path(config, path, value);
    // Has to stop the test on failure, as the lines below dereference the result.
    ASSERT_TRUE(next) << path << ": " << next.error().message();
    EXPECT_FALSE(config_equals(*next, config)) << path;
    // Reading the path back from the tree gives the value written.
    auto tree = config_to_value(*next);
    ASSERT_TRUE(tree);
    auto pointer = "/" + std::string(path);
    // Turns the path into a JSON pointer: "effects.hoverPeek.delayMs" becomes
    // "/effects/hoverPeek/delayMs". This works only while no key in the list contains a dot, a
    // slash or a tilde.
    std::replace(pointer.begin(), pointer.end(), '.', '/');
    auto got = tree->at(Json::json_pointer(pointer));
    // The position was given as a map with a single key, {"top": null}. That form is accepted on
    // reading, but the tree writer always gives the plain string.
    if (path == "layout.position") {
      EXPECT_EQ(got, "top");
    } else {
      EXPECT_EQ(got, value) << path;
    }
    // Carries the result into the next round, so the checks after the loop see all the writes
    // together.
    config = std::move(*next);
  }
  EXPECT_EQ(config.audio.plugins.at("some-plugin").volume, 40);
  // The path write set only the volume, so muted must still read as false.
  EXPECT_EQ(config.audio.plugins.at("some-plugin").muted, false);
  EXPECT_EQ(config.settings_window.x, -20);
  // Nothing written by path breaks the file form.
  EXPECT_TRUE(serialize_config(config));
}

TEST(ConfigValueTree, WritesTheFileShapesWithKeysInByteOrder) {
  auto c = default_config();
  ShortcutEntry sep;
  sep.id = "s";
  sep.separator = true;
  ShortcutEntry web;
  web.id = "w";
  web.url = "https://x";
  // The two entries set different members, to show that each is written with only what it has: no
  // url for the separator, and no separator for the web entry, where it is false.
  c.shortcuts.pinned = {sep, web};
  c.layout.divider_ratio = 0.95;  // out of range: the tree writer does not check
  auto tree = config_to_value(c);
  ASSERT_TRUE(tree);
  // One more than the 17 settable roots, so the tree also holds a member that cannot be written by
  // path.
  EXPECT_EQ(tree->size(), 18u);
  EXPECT_EQ(tree->at("layout").dump(),
            R"({"behavior":"reserve","dividerRatio":0.95,"margin":10,"maxWidth":0,"monitor":null,)"
            R"("position":"bottom","primaryZone":"plugins","variant":"split","width":"auto",)"
            R"("yieldToFullscreen":true})");
  EXPECT_EQ(tree->at("shortcuts").at("pinned").dump(),
            R"([{"id":"s","separator":true},{"id":"w","url":"https://x"}])");
  // An unset window coordinate stays in the tree as null, unlike the unset members of a pinned
  // entry, which are left out.
  EXPECT_TRUE(tree->at("settingsWindow").at("x").is_null());
  // The number type matters as well as the value: a floating point 7627.0 is refused for this
  // field.
  EXPECT_TRUE(tree->at("mcp").at("port").is_number_unsigned());
  auto back = config_from_value(*tree);
  ASSERT_TRUE(back);
  // The ratio of 0.95 survives the round trip, so neither direction checks ranges. That is left to
  // validate_config, and a caller of config_from_value has to run it separately.
  EXPECT_TRUE(config_equals(*back, c));
  // An array is accepted in place of an object, even with no elements. MonitorPreference is
  // stricter and refuses an array of one where it needs two.
  EXPECT_TRUE(config_from_value(Json::array()).has_value());
  EXPECT_EQ(config_from_value(Json(5)).error(),
            "invalid type: integer `5`, expected struct KorvelConfig");
  EXPECT_EQ(bar_position_from_value(Json("left")).error(),
            "unknown variant `left`, expected `top` or `bottom`");
  EXPECT_EQ(tile_chrome_from_value(Json("flat")).value(), TileChrome::kFlat);
}

TEST(ConfigPageForm, WritesCompactMembersInFileOrder) {
  // Continues an object that already has a member, so a comma must come before "popups". The outer
  // object is left open, which is why the expected text has one closing brace and not two.
  auto w = korvel::json::Writer::appending_to_object("{\"a\":1", false);
  ASSERT_TRUE(write_popups_field(w, PopupsConfig{}));
  EXPECT_EQ(w.text(), R"({"a":1,"popups":{"enabled":true,"position":"bottom-right"})");

  korvel::json::Writer first;
  first.begin_object();
  ASSERT_TRUE(write_settings_window_field(first, SettingsWindowConfig{}));
  // As the second member this must bring its own comma, while the one before it must not.
  ASSERT_TRUE(write_rendering_mode(first, "mode", RenderingMode::kNative));
  first.end_object();
  EXPECT_EQ(first.text(),
            R"({"settingsWindow":{"width":960,"height":680,"x":null,"y":null},"mode":"native"})");

  // Starts with an empty writer and opens no object, since the audio section brings its own
  // braces.
  korvel::json::Writer audio;
  ASSERT_TRUE(write_audio_settings(audio, AudioConfig{}));
  EXPECT_EQ(audio.text(), R"({"volume":100,"muted":false,"notificationSounds":true,"plugins":{}})");
}

}  // namespace
}  // namespace korvel::config
