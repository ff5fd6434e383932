/*
 * Fixes the behaviour of the settings model: the default text, the reader's exact messages,
 * equality, the order of the checks, the written form, and loading and saving the file. Many tests
 * run through a table of small JSON texts and compare whole messages. The equality tests for
 * shortcuts and audio walk the record tables instead: change_each_field copies a record once per
 * field and lets changed() alter that field, so a field added to a table is tested without new
 * code. The file tests work in scratch folders and read the file back where its content matters.
 */
#include "core/config/model.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "core/config/tables.hpp"
#include "tests/support/odd_files.hpp"
#include "tests/support/testing.hpp"

namespace korvel::config {
namespace {

using testing::read_file;
using testing::ScratchDir;
using testing::source_dir;
using testing::write_file;

// The expected text is a file in the source tree. Changing a default, the member order or the
// indentation means updating that file too.
std::string golden_defaults() {
  return read_file(source_dir() / "core/config/testdata/default_config.json");
}

// Success becomes the text "ok", so a case that is wrongly accepted shows up as a mismatch, and
// error() is not called on a result that holds a value.
std::string parse_error(std::string_view text) {
  auto r = parse_config(text);
  return r ? std::string("ok") : r.error();
}

TEST(ConfigFile, DefaultsSerializeToTheGoldenText) {
  auto text = serialize_config(default_config());
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, golden_defaults());
}

TEST(ConfigFile, FirstLoadWritesTheDefaultsIntoAMissingDataRoot) {
  ScratchDir dir;
  // Two folder levels are missing, so the load has to create both before it can write.
  auto root = dir / "nested" / ".korvel";
  auto loaded = load_config(root);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_TRUE(config_equals(*loaded, default_config()));
  EXPECT_EQ(read_file(root / "config.json"), golden_defaults());
  // No temporary file stays behind.
  std::size_t entries = 0;
  // The entries are counted because the temporary file's name is unique per write and cannot be
  // looked up by name.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(root)) ++entries;
  EXPECT_EQ(entries, 1u);
}

// Records may also be written as arrays, with members by position. The long array below fills all
// 18 sections in declared order, and the nineteenth element is what gets refused.
// MonitorPreference has no defaults for its members, so an array of one element is too short for
// it.
TEST(ConfigReader, RefusesWithExactMessagesAndPositions) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Columns start at 1. Many errors point at the last byte consumed: in the first case `{` is
  // column 1 and the closing quote of the key `layouts` is column 10. A missing field is noticed
  // at a closing brace that is not yet consumed, so the case without `label` reports column 33,
  // the end of "x", and not 34.
  const Case cases[] = {
      {R"({"layouts": {}})",
       "unknown field `layouts`, expected one of `layout`, `zOrder`, `language`, `theme`, "
       "`themeExportDir`, `appearance`, `pluginOrder`, `pluginsHidden`, `pluginsDeactivated`, "
       "`shortcuts`, `effects`, `popups`, `audio`, `mcp`, `autostartInitialized`, `rendering`, "
       "`settingsWindow`, `plugins` at line 1 column 10"},
      {R"({"mcp": {"host": 1}})",
       "unknown field `host`, expected `enabled` or `port` at line 1 column 15"},
      {R"({"theme": "a", "theme": "b"})", "duplicate field `theme` at line 1 column 22"},
      {R"({"layout": {"monitor": {"id": "x"}}})", "missing field `label` at line 1 column 33"},
      {R"({"layout": {"monitor": {}}})", "missing field `id` at line 1 column 24"},
      {R"({"layout": {"monitor": ["x"]}})",
       "invalid length 1, expected struct MonitorPreference with 2 elements at line 1 column 27"},
      {R"({"layout": {"monitor": 5}})",
       "invalid type: integer `5`, expected struct MonitorPreference at line 1 column 24"},
      {R"({"language": null})", "invalid type: null, expected a string at line 1 column 17"},
      {R"({"layout": null})",
       "invalid type: null, expected struct LayoutConfig at line 1 column 15"},
      {R"({"audio": {"volume": 300}})",
       "invalid value: integer `300`, expected u8 at line 1 column 24"},
      {R"({"layout": {"position": "Top"}})",
       "unknown variant `Top`, expected `top` or `bottom` at line 1 column 29"},
      {R"({"layout": {"variant": "grid"}})",
       "unknown variant `grid`, expected one of `split`, `rows`, `solo` at line 1 column 29"},
      {R"({"layout": {"position": {"bottom": 1}}})",
       "invalid type: integer `1`, expected unit at line 1 column 36"},
      {R"({"layout": {"position": 1}})", "expected value at line 1 column 25"},
      {R"({"layout": {"position": {}}})", "expected value at line 1 column 26"},
      {R"({"layout": {"maxWidth": 400.0}})",
       "invalid type: floating point `400.0`, expected u32 at line 1 column 29"},
      {R"({"layout": {"maxWidth": -1}})",
       "invalid value: integer `-1`, expected u32 at line 1 column 26"},
      {R"({"mcp": {"port": 65536}})",
       "invalid value: integer `65536`, expected u16 at line 1 column 22"},
      {R"({"settingsWindow": {"x": -2147483649}})",
       "invalid value: integer `-2147483649`, expected i32 at line 1 column 36"},
      {R"({"shortcuts": {"pinned": {}}})",
       "invalid type: map, expected a sequence at line 1 column 25"},
      {R"({"shortcuts": {"pinned": [5]}})",
       "invalid type: integer `5`, expected struct ShortcutEntry at line 1 column 27"},
      {R"({"shortcuts": {"pinned": [{"path": 1}]}})",
       "invalid type: integer `1`, expected path string at line 1 column 36"},
      {R"({"appearance": {"tokens": {"--a": 1}}})",
       "invalid type: integer `1`, expected a string at line 1 column 35"},
      {"[{}, \"top\", \"en\", \"default\", \"\", {}, [], [], [], {}, {}, {}, {}, {}, false, "
       "\"auto\", {}, {}, 1]",
       "trailing characters at line 1 column 93"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{}\n{}", "trailing characters at line 2 column 1"},
      {"{\"theme\": \"a\",}", "trailing comma at line 1 column 15"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.expected) << c.text;
}

TEST(ConfigReader, FillsDefaultsAndTakesTheShapesItAccepts) {
  // These texts all yield the defaults: an object or an array may leave out members, `[{}]` gives
  // just the first section, and white space around the value is accepted.
  for (std::string_view text : {"{}", "[]", R"({"layout": {}})", "[{}]", " {}\n \t"}) {
    auto c = parse_config(text);
    ASSERT_TRUE(c) << text;
    EXPECT_TRUE(config_equals(*c, default_config())) << text;
  }
  // Gathers the unusual forms the reader accepts: null for an optional member, an enum written as
  // an object with its name as key and null as value, an integer where a double is stored, an
  // empty pinned entry, and a plugin id given twice.
  auto c = parse_config(R"({
    "layout": {"monitor": null, "position": {"top": null}, "dividerRatio": 1},
    "settingsWindow": {"x": null, "y": 40},
    "shortcuts": {"pinned": [{}, {"id": "s", "desktopId": null, "special": "trash"}]},
    "plugins": {"p": 1, "p": {"kept": true}}
  })");
  ASSERT_TRUE(c) << c.error();
  EXPECT_FALSE(c->layout.monitor);
  EXPECT_EQ(c->layout.position, BarPosition::kTop);
  EXPECT_EQ(c->layout.divider_ratio, 1.0);
  EXPECT_FALSE(c->settings_window.x);
  EXPECT_EQ(c->settings_window.y, 40);
  EXPECT_EQ(c->settings_window.width, 960u);
  ASSERT_EQ(c->shortcuts.pinned.size(), 2u);
  EXPECT_EQ(c->shortcuts.pinned[0].id, "");
  EXPECT_FALSE(c->shortcuts.pinned[0].separator);
  EXPECT_EQ(c->shortcuts.pinned[1].special, SpecialShortcut::kTrash);
  EXPECT_FALSE(c->shortcuts.pinned[1].desktop_id);
  // A repeated key is refused in a record but accepted in this map, where the later value wins: 1
  // is replaced by the object, as the comparison at the end of the test confirms.
  EXPECT_EQ(c->plugins.size(), 1u);
  auto again = parse_config(R"({"plugins": {"p": {"kept": true}}})");
  EXPECT_TRUE(config_equals(*c, *c));
  EXPECT_TRUE(json::values_equal(c->plugins.at("p").tree(), again->plugins.at("p").tree()));
}

TEST(ConfigEquality, ComparesMapsByContentAndNumbersByKind) {
  auto a = parse_config(R"({"appearance": {"tokens": {"--b": "1", "--a": "2"}}})");
  auto b = parse_config(R"({"appearance": {"tokens": {"--a": "2", "--b": "1"}}})");
  // The tokens are held in a std::map, so the order in which the text listed them is lost on
  // reading.
  EXPECT_TRUE(config_equals(*a, *b));
  auto one = parse_config(R"({"plugins": {"p": 1}})");
  auto one_point_zero = parse_config(R"({"plugins": {"p": 1.0}})");
  // The kind of number in a plugin block counts. nlohmann's own == calls 1 and 1.0 equal, so it
  // could not replace this comparison.
  EXPECT_FALSE(config_equals(*one, *one_point_zero));
  auto nan = default_config();
  nan.layout.divider_ratio = NAN;
  // The same object is passed twice, so a shortcut that compares addresses first would break this.
  EXPECT_FALSE(config_equals(nan, nan));
  auto zero = default_config();
  auto negative_zero = default_config();
  zero.layout.divider_ratio = 0.0;
  negative_zero.layout.divider_ratio = -0.0;
  // The two zeros have different bits but are numerically equal, so comparing doubles byte by byte
  // would fail here.
  EXPECT_TRUE(config_equals(zero, negative_zero));
}

TEST(ConfigEquality, NamesTheChangedPageSectionsInEventOrder) {
  using S = PageSection;
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing; they get the
    // settings to edit as an argument.
    void (*change)(KorvelConfig&);
    std::vector<S> sections;
  };
  const Case cases[] = {
      {"nothing", [](KorvelConfig&) {}, {}},
      {"a nested field", [](KorvelConfig& c) { c.effects.hover_peek.delay_ms = 1; }, {S::kEffects}},
      {"an optional that appears",
       [](KorvelConfig& c) {
         c.layout.monitor = MonitorPreference{"id", "label"};
       },
       {S::kLayout}},
      {"a map member",
       [](KorvelConfig& c) { c.appearance.tokens["--kv-accent"] = "red"; },
       {S::kAppearance}},
      {"sections no page follows",
       [](KorvelConfig& c) {
         // The settings do differ after these changes, yet the list must stay empty, because
         // neither section has a PageSection value.
         c.plugins["p"] = json::Value(nlohmann::json(1));
         c.autostart_initialized = !c.autostart_initialized;
       },
       {}},
      {"several, listed in event order",
       [](KorvelConfig& c) {
         // The fields are set in an order unlike PageSection's, so the expected list can only come
         // from the order of the checks in changed_sections.
         c.plugin_order = {"b", "a"};
         c.settings_window.x = 5;
         c.z_order = c.z_order == ZOrder::kTop ? ZOrder::kBottom : ZOrder::kTop;
         c.language = "de";
         c.plugins_deactivated = {"p"};
         c.popups.enabled = false;
         c.plugins_hidden = {"h"};
       },
       {S::kLanguage, S::kZOrder, S::kPopups, S::kSettingsWindow, S::kPluginsHidden,
        S::kPluginsDeactivated, S::kPluginOrder}},
  };
  for (const auto& c : cases) {
    KorvelConfig after = default_config();
    c.change(after);
    EXPECT_EQ(changed_sections(default_config(), after), c.sections) << c.what;
  }
}

// A value unequal to `v` of any member kind the settings use; a record changes its first
// field.
template <class T>
T changed(const T& v) {
  // bool has to come before the integral branch, because is_integral_v<bool> is true. There, true
  // + 1 is 2, which casts back to true, and the value would not change.
  if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_same_v<T, double>) {
    return v + 0.25;
  } else if constexpr (std::is_integral_v<T>) {
    // A small unsigned type wraps in the cast, so 255 becomes 0 and is still different. The result
    // may leave the valid range, as a volume of 100 becoming 101 does; that is harmless because
    // section_equals does not validate.
    return static_cast<T>(v + 1);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::filesystem::path>) {
    return T(std::string(v) + "x");
  } else if constexpr (std::is_enum_v<T>) {
    // Takes the first listed value that differs. An enum with a single value would come back
    // unchanged and make the caller's check fail.
    for (const auto& e : json::EnumTraits<T>::values)
      if (e.value != v) return e.value;
    return v;
  } else if constexpr (requires {
                         typename T::value_type;
                         v.has_value();
                       }) {
    // Flips presence only: a set optional becomes empty, and an empty one receives a default
    // value.
    return v ? T{} : T{typename T::value_type{}};
  } else if constexpr (requires(T & t) { t.emplace("k", typename T::mapped_type{}); }) {
    T out = v;
    // emplace does nothing when the key exists, so a map passed in must not already contain
    // "changed"; the audio map in this file uses "p".
    out.emplace("changed", typename T::mapped_type{});
    return out;
  } else if constexpr (requires(T & t) { t.push_back(typename T::value_type{}); }) {
    T out = v;
    out.push_back(typename T::value_type{});
    return out;
  } else {
    // Altering the first field is enough to make a nested record unequal. Its other fields need a
    // change_each_field call on that record itself.
    T out = v;
    const auto& first = std::get<0>(json::RecordTraits<T>::fields);
    out.*(first.member) = changed(v.*(first.member));
    return out;
  }
}

// Calls `seen(key, changed_copy)` once per field of record R, that field changed in a copy
// of `base`.
template <class R, class Seen>
void change_each_field(const R& base, Seen seen) {
  // The fields are a tuple of descriptors whose member types differ, so a plain loop cannot visit
  // them. std::apply unpacks the tuple, and the fold over the comma operator runs the inner lambda
  // for one field after another, in table order.
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              // The copy is made anew for each field. If the changes piled up, an earlier one
              // would already make the records unequal and hide a field that is not compared.
              R copy = base;
              copy.*(f.member) = changed(base.*(f.member));
              seen(f.key, copy);
            }(),
            ...);
      },
      json::RecordTraits<R>::fields);
}

TEST(ConfigEquality, SeesAChangedFieldOfEveryShortcutAndAudioRecord) {
  ShortcutsConfig shortcuts;
  shortcuts.pinned.push_back(ShortcutEntry{.id = "sc-1", .url = "https://a.example"});
  change_each_field(shortcuts, [&](std::string_view key, const ShortcutsConfig& after) {
    EXPECT_FALSE(section_equals(shortcuts, after)) << key;
  });
  // The walk above changes `pinned` only by adding an entry, which a comparison of lengths would
  // notice. This one alters the fields inside an entry while the length stays the same.
  change_each_field(shortcuts.pinned[0], [&](std::string_view key, const ShortcutEntry& entry) {
    ShortcutsConfig after = shortcuts;
    after.pinned[0] = entry;
    EXPECT_FALSE(section_equals(shortcuts, after)) << "pinned." << key;
  });
  AudioConfig audio;
  audio.plugins["p"] = AudioLevel{.volume = 40, .muted = true};
  change_each_field(audio, [&](std::string_view key, const AudioConfig& after) {
    EXPECT_FALSE(section_equals(audio, after)) << key;
  });
  // As with the pinned entries, the walk above only adds a key to the map; this one changes the
  // level stored under an existing key.
  change_each_field(audio.plugins["p"], [&](std::string_view key, const AudioLevel& level) {
    AudioConfig after = audio;
    after.plugins["p"] = level;
    EXPECT_FALSE(section_equals(audio, after)) << "plugins.p." << key;
  });
  // Without these two checks, a comparison that always answers "different" would pass the walks
  // above.
  EXPECT_TRUE(section_equals(shortcuts, ShortcutsConfig(shortcuts)));
  EXPECT_TRUE(section_equals(audio, AudioConfig(audio)));
}

TEST(ConfigFile, WritesMapsByKeyAndOmitsUnsetShortcutMembers) {
  // Tokens and plugin ids are given out of key order, so the searches below show that the writer
  // sorts them.
  auto c = parse_config(R"({
    "layout": {"monitor": {"id": "m1", "label": "Left"}},
    "appearance": {"tokens": {"--kv-bar-bg": "red", "--kv-accent": "blue"}},
    "shortcuts": {"pinned": [{"id": "w", "url": "https://x"}, {"id": "s", "separator": true},
                             {"id": "f", "separator": false}]},
    "plugins": {"zeta": 1, "alpha": {"y": 2.50, "x": 1e2}}
  })");
  ASSERT_TRUE(c) << c.error();
  auto text = serialize_config(*c);
  ASSERT_TRUE(text);
  EXPECT_NE(
      text->find("    \"monitor\": {\n      \"id\": \"m1\",\n      \"label\": \"Left\"\n    },"),
      std::string::npos);
  EXPECT_NE(text->find("\"--kv-accent\": \"blue\",\n      \"--kv-bar-bg\": \"red\""),
            std::string::npos);
  EXPECT_NE(text->find("{\n        \"id\": \"w\",\n        \"url\": \"https://x\"\n      },"),
            std::string::npos);
  EXPECT_NE(text->find("{\n        \"id\": \"s\",\n        \"separator\": true\n      },"),
            std::string::npos);
  // A separator given as false is left out just like an unset one. Nothing is lost, because the
  // reader fills in false for a missing separator.
  EXPECT_NE(text->find("{\n        \"id\": \"f\"\n      }"), std::string::npos);
  // Numbers are written from their values, not their original spelling: 1e2 becomes 100.0 and 2.50
  // becomes 2.5. The ".0" keeps the number a floating-point one; written as 100 it would read back
  // as an integer and the final comparison would fail.
  EXPECT_NE(
      text->find("\"alpha\": {\n      \"x\": 100.0,\n      \"y\": 2.5\n    },\n    \"zeta\": 1"),
      std::string::npos);
  auto back = parse_config(*text);
  ASSERT_TRUE(back);
  EXPECT_TRUE(config_equals(*back, *c));
}

TEST(ConfigFile, RefusesAPinnedPathThatIsNotUtf8) {
  auto c = default_config();
  ShortcutEntry e;
  e.id = "p";
  // The byte FF cannot occur in UTF-8, but a Linux file name may contain it. Validation lets the
  // path through and the writer refuses it, hence the "failed to serialize" sentence below.
  e.path = std::filesystem::path("/tmp/\xFF");
  c.shortcuts.pinned.push_back(e);
  auto text = serialize_config(c);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(),
            "failed to serialize config: path contains invalid UTF-8 characters");
}

TEST(ConfigValidation, RunsTheChecksInOrder) {
  struct Case {
    std::string text;
    std::string_view expected;  // empty: passes
  };
  // Several limits are tried from both sides, such as port 1024 against 1023. Cases with two
  // faults fix the order of the checks: port 80 with margin 100 must report the port.
  const Case cases[] = {
      {"{}", ""},
      {R"({"mcp": {"port": 1024}})", ""},
      {R"({"mcp": {"port": 1023}})", "mcp.port must be between 1024 and 65535"},
      {R"({"layout": {"dividerRatio": 0.15}})", ""},
      {R"({"layout": {"dividerRatio": 0.8501}})",
       "layout.dividerRatio must be a finite number between 0.15 and 0.85"},
      {R"({"layout": {"maxWidth": 2400}})", ""},
      {R"({"layout": {"maxWidth": 399}})",
       "layout.maxWidth must be 0 (unlimited) or between 400 and 2400"},
      {R"({"layout": {"margin": 65}})", "layout.margin must be between 0 and 64"},
      {R"({"shortcuts": {"iconSize": 15}})", "shortcuts.iconSize must be between 16 and 64"},
      {R"({"shortcuts": {"labelSize": 17}})", "shortcuts.labelSize must be between 9 and 16"},
      {R"({"effects": {"hoverMagnify": {"scale": 1.61}}})",
       "effects.hoverMagnify.scale must be a finite number between 1 and 1.6"},
      {R"({"effects": {"hoverMagnify": {"neighbors": 4}}})",
       "effects.hoverMagnify.neighbors must be between 0 and 3"},
      {R"({"effects": {"hoverPeek": {"delayMs": 99}}})",
       "effects.hoverPeek.delayMs must be between 100 and 2000"},
      {R"({"settingsWindow": {"width": 639, "x": -5000}})",
       "settingsWindow.width must be at least 640"},
      {R"({"settingsWindow": {"height": 479}})", "settingsWindow.height must be at least 480"},
      {R"({"audio": {"volume": 101}})", "audio volumes must be integers from 0 to 100"},
      {R"({"audio": {"plugins": {"Bad_Key": {}}}})", "audio plugin keys must be valid plugin ids"},
      // Every volume is checked before any key.
      {R"({"audio": {"plugins": {"A": {}, "b": {"volume": 101}}}})",
       "audio volumes must be integers from 0 to 100"},
      {R"({"plugins": {"Bad_Key": {}}, "language": "pt_BR"})", ""},
      {R"({"language": "zh-Hant"})", ""},
      {R"({"language": "d\u00e9"})",
       "language must be a non-empty file stem containing only letters, digits, '-' or '_'"},
      {R"({"language": ""})",
       "language must be a non-empty file stem containing only letters, digits, '-' or '_'"},
      {R"({"theme": "ocean-2"})", ""},
      {R"({"theme": "Ocean"})",
       "theme must be a non-empty file stem containing only lowercase letters, digits or '-'"},
      // The port check runs before the margin check.
      {R"({"mcp": {"port": 80}, "layout": {"margin": 100}})",
       "mcp.port must be between 1024 and 65535"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_config(c.text);
    // The texts have to parse, since these faults lie within the range of the stored type. A value
    // such as port 65536 does not fit its type and is refused by the reader before validation.
    ASSERT_TRUE(parsed) << c.text;
    auto r = validate_config(*parsed);
    // A pass is turned into an empty view, which matches the empty text that marks passing cases
    // in the table.
    EXPECT_EQ(r ? std::string_view() : r.error().message, c.expected) << c.text;
  }
  // JSON has no way to write NaN, so it is set in code. Every ordering comparison with NaN is
  // false, so a check of the form "below 1 or above 1.6" would let it through.
  auto nan = default_config();
  nan.effects.hover_magnify.scale = NAN;
  EXPECT_FALSE(validate_config(nan));
  EXPECT_EQ((ConfigValidationError{"a \"b\""}.debug_string()),
            R"(ConfigValidationError("a \"b\""))");
}

TEST(ConfigFile, LoadReportsEachFailureAndLeavesTheFileAlone) {
  struct Case {
    std::string content;
    std::string_view expected_start;
  };
  // An empty file is not treated as a missing one: it is a parse failure, and the defaults must
  // not be written over it.
  const Case cases[] = {
      {"",
       "config file {path} contains invalid JSON (fix it by hand or delete it to restore "
       "defaults): EOF while parsing a value at line 1 column 0"},
      {"  \n", "config file {path} contains invalid JSON"},
      {"{} {}", "config file {path} contains invalid JSON"},
      {"\xFF{}", "failed to access config path {path}: stream did not contain valid UTF-8"},
      {R"({"audio": {"volume": 250}})",
       "config contains an invalid value: audio volumes must be integers from 0 to 100"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    write_file(dir / "config.json", c.content);
    auto r = load_config(dir.path());
    ASSERT_FALSE(r) << c.content;
    std::string expected(c.expected_start);
    // The scratch folder's path is known only at run time, so it replaces the six characters of
    // {path} here. The validation message names no path, which is why the placeholder may be
    // absent.
    auto at = expected.find("{path}");
    if (at != std::string::npos) expected.replace(at, 6, (dir / "config.json").native());
    // Only the start of the message is compared, which lets a case leave out the reader's detail
    // and position.
    EXPECT_EQ(r.error().message().substr(0, expected.size()), expected);
    EXPECT_EQ(read_file(dir / "config.json"), c.content);
  }
  ScratchDir dir;
  // The extra blanks and line feeds would disappear if a successful load wrote the file back in
  // its own form.
  write_file(dir / "config.json", "{}  \n\n");
  EXPECT_TRUE(load_config(dir.path()));
  EXPECT_EQ(read_file(dir / "config.json"), "{}  \n\n");  // never rewritten by a load
}

TEST(ConfigFile, AFolderInPlaceOfTheFileIsAnIoError) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "config.json");
  auto load = load_config(dir.path());
  ASSERT_FALSE(load);
  EXPECT_EQ(load.error().kind, ConfigError::Kind::kIo);
  // The path appears twice: ConfigError::message() puts it in front, and the reader's own error
  // text names it again.
  EXPECT_EQ(load.error().message(), "failed to access config path " +
                                        (dir / "config.json").native() + ": " +
                                        (dir / "config.json").native() + " is not a regular file");
  auto save = save_config(dir.path(), "{}\n");
  ASSERT_FALSE(save);
  EXPECT_EQ(save.error().kind, ConfigError::Kind::kIo);
  // The error must name the file the user knows, not the temporary one written beside it.
  EXPECT_EQ(save.error().path, dir / "config.json");
}

// Start-up loads config.json before anything else; a FIFO there must fail the load at once.
TEST(ConfigFile, AFifoInPlaceOfTheFileFailsWithoutBlocking) {
  ScratchDir dir;
  // Opening a FIFO for reading normally blocks until a writer appears, and this test has none. If
  // the reader's check of the file type were lost, the test would hang here rather than report a
  // failure.
  testing::make_odd_file(dir / "config.json", testing::OddFile::kFifo);
  auto load = load_config(dir.path());
  ASSERT_FALSE(load);
  EXPECT_EQ(load.error().kind, ConfigError::Kind::kIo);
  EXPECT_TRUE(load.error().message().ends_with(" is not a regular file"));
}

TEST(ConfigFile, ShowsPathBytesThatAreNotUtf8AsReplacementCharacters) {
  // A hex escape takes in as many hex digits as follow it. It ends here because `z` is not one; a
  // letter from a to f in that place would become part of the escape.
  auto e = ConfigError::io("/tmp/a\xFFz/config.json", "boom");
  EXPECT_EQ(e.message(), "failed to access config path /tmp/a\xEF\xBF\xBDz/config.json: boom");
}

}  // namespace
}  // namespace korvel::config
