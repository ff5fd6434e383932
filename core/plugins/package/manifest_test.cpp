/*
 * Checks word for word what parse_manifest accepts, rejects and warns about, and that
 * manifest_schema describes the same record. Most inputs start from one small valid manifest:
 * manifest_text patches its root keys, tile builds a single tile and with_tiles swaps the tile
 * list. The table test sends its texts through read, which folds success and failure into one
 * Outcome so that both are compared in the same way. Another test follows a fully filled tile into
 * the record and back to JSON. The schema tests hand the generated schema to a validator with
 * sample files, then inspect it key by key.
 */
#include "core/plugins/package/manifest.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json/value.hpp"
#include "tests/support/schema_validator.hpp"
#include "tests/support/testing.hpp"

namespace korvel::plugins {
namespace {

using Json = nlohmann::json;

// The tests pass this path beside text held in memory and never create the file. Error messages
// quote it, so kParse and kInvalid must change along with it.
const std::filesystem::path kPath = "/plugins/demo/korvel.json";

// A valid python manifest with `changes` merged over it (a null value removes the key).
std::string manifest_text(const Json& changes = Json::object()) {
  // Column numbers in the error table count these characters: a longer name or entry here shifts
  // the columns expected for protocolVersion and runtime.
  Json m = {{"id", "demo"},
            {"name", "Demo"},
            {"version", "1.0"},
            {"protocolVersion", 1},
            {"runtime", "python"},
            {"entry", "plugin.py"},
            {"tiles", {{{"id", "main"}, {"name", "Main"}}}}};
  // Merge patch replaces an array as a whole and never writes a null from the patch. The "tiles
  // null" row therefore removes the key and splices the null into the text by hand: the opening
  // brace becomes `{"tiles":null,`, so the null ends in column 13.
  m.merge_patch(changes);
  // The dump is compact and its keys are sorted, because this Json type keeps objects ordered by
  // key. The text up to and including `"protocolVersion":` is 65 characters long, so a value `"1"`
  // ends in column 68 and -1 in column 67.
  return m.dump();
}

// The smallest tile that parses without a warning, with `changes` merged over it. As in
// manifest_text, a null removes the key, so a test that needs a null inside a tile has to set it
// on the result.
Json tile(Json changes = Json::object()) {
  Json t = {{"id", "main"}, {"name", "Main"}};
  t.merge_patch(changes);
  return t;
}

std::string with_tiles(std::vector<Json> tiles) {
  Json m = Json::parse(manifest_text());
  // A vector becomes a JSON array whatever its length, so no tiles gives `[]` and not null. The
  // elements may be of any kind, which lets a row pass a bare 5 as a tile.
  m["tiles"] = tiles;
  return m.dump();
}

// A default Outcome, written {} in the table, stands for success without warnings.
struct Outcome {
  std::string error;  // the error's message; empty on success
  std::vector<std::string> warnings;
};

Outcome read(std::string_view text) {
  auto got = parse_manifest(text, kPath);
  // A failed parse reports no warnings here, so a row that expects an error always pairs it with
  // an empty list.
  if (!got) return {got.error().message(), {}};
  return {"", got->warnings};
}

// This prefix goes with errors in the JSON text or in the type of a value, which end in a line and
// column. kInvalid goes with values that were read but break a rule of the manifest, and those
// carry no position.
const std::string kParse = "/plugins/demo/korvel.json is not a valid manifest: ";
const std::string kInvalid = "invalid manifest /plugins/demo/korvel.json: ";

TEST(PluginManifest, TableOfManifestsGivesExactErrorsAndWarnings) {
  // Shared by two rows: an empty list, and a list whose one entry is the number 5. The second
  // shows that the check counts the tiles left after unusable ones are dropped, and that the error
  // then stands without a warning for the dropped entry.
  const std::string tiles_msg = kInvalid + "\"tiles\" must contain at least one tile";
  // Filler of 8181 bytes. With `<svg>` (5 bytes) and `</svg>` (6 bytes) around it the icon has
  // exactly 8192 bytes, the largest size kept; one more x makes 8193 and gets the icon dropped.
  const std::string svg_8192 = std::string(8192 - 11, 'x');
  struct Case {
    const char* why;
    std::string text;
    Outcome expected;
  };
  // Expected positions can be counted by hand. In `{"id":"a","id":"b"}` the second key closes in
  // column 14, where the duplicate is reported. For trailing text, the space follows the last byte
  // of the manifest, so the x stands at its size plus 2. Limits are tested on both sides, as with
  // ids of 64 and 65 bytes. Warnings are listed in the order they are raised: unknown fields of a
  // tile come before its bad values, and a duplicate tile is reported after the malformed entries.
  const std::vector<Case> cases = {
      {"a valid manifest", manifest_text(), {}},
      {"empty file", "", {kParse + "EOF while parsing a value at line 1 column 0", {}}},
      {"only white space", " \n\t", {kParse + "EOF while parsing a value at line 2 column 1", {}}},
      {"root is an array",
       "[]",
       {kParse + "invalid type: sequence, expected struct RawPluginManifest at line 1 column 0",
        {}}},
      {"trailing text",
       manifest_text() + " x",
       {kParse + "trailing characters at line 1 column " +
            std::to_string(manifest_text().size() + 2),
        {}}},
      {"id twice",
       R"({"id":"a","id":"b"})",
       {kParse + "duplicate field `id` at line 1 column 14", {}}},
      {"missing keys report the first in order",
       R"({"tiles":[],"runtime":"exec"})",
       {kParse + "missing field `id` at line 1 column 28", {}}},
      {"protocolVersion as text",
       manifest_text({{"protocolVersion", "1"}}),
       {kParse + "invalid type: string \"1\", expected u32 at line 1 column 68", {}}},
      {"protocolVersion as a fraction",
       manifest_text({{"protocolVersion", 1.0}}),
       {kParse + "invalid type: floating point `1.0`, expected u32 at line 1 column 68", {}}},
      {"protocolVersion negative",
       manifest_text({{"protocolVersion", -1}}),
       {kParse + "invalid value: integer `-1`, expected u32 at line 1 column 67", {}}},
      {"unknown runtime",
       manifest_text({{"runtime", "node"}}),
       {kParse + "unknown variant `node`, expected `python` or `exec` at line 1 column 83", {}}},
      {"tiles null",
       manifest_text({{"tiles", nullptr}}).replace(0, 1, R"({"tiles":null,)"),
       {kParse + "invalid type: null, expected a sequence at line 1 column 13", {}}},
      {"protocolVersion 2",
       manifest_text({{"protocolVersion", 2}}),
       {kInvalid + "protocolVersion 2 is not supported (this korvel speaks version 1)", {}}},
      {"upper-case id",
       manifest_text({{"id", "My-Plugin"}}),
       {kInvalid + "id \"My-Plugin\" must be non-empty and contain only [a-z0-9-]", {}}},
      {"empty id",
       manifest_text({{"id", ""}}),
       {kInvalid + "id \"\" must be non-empty and contain only [a-z0-9-]", {}}},
      {"id of 65 bytes",
       manifest_text({{"id", std::string(65, 'a')}}),
       {kInvalid + "id \"" + std::string(65, 'a') + "\" must be at most 64 characters long", {}}},
      {"id of 64 bytes", manifest_text({{"id", std::string(64, 'a')}}), {}},
      {"empty tiles", with_tiles({}), {tiles_msg, {}}},
      {"tiles holding only a number", with_tiles({5}), {tiles_msg, {}}},
      {"exec with command as one string",
       manifest_text({{"runtime", "exec"}, {"command", "run.sh"}}),
       {kInvalid + "runtime \"exec\" requires a non-empty \"command\" array", {}}},
      {"exec with a command",
       manifest_text({{"runtime", "exec"}, {"command", {"./run", "-v"}}}),
       {}},
      {"python with an empty entry",
       manifest_text({{"entry", ""}}),
       {kInvalid + "runtime \"python\" requires an \"entry\" script file", {}}},
      {"python with a numeric entry",
       manifest_text({{"entry", 5}}),
       {kInvalid + "runtime \"python\" requires an \"entry\" script file", {}}},
      {"entry leaving the folder",
       manifest_text({{"entry", "../other/plugin.py"}}),
       {kInvalid + "\"entry\" must be a relative path inside the plugin folder", {}}},
      {"absolute entry",
       manifest_text({{"entry", "/usr/bin/python3"}}),
       {kInvalid + "\"entry\" must be a relative path inside the plugin folder", {}}},
      {"entry in a subfolder", manifest_text({{"entry", "src/main.py"}}), {}},
      {"unknown keys, in byte order, store silent",
       manifest_text({{"zeta", 1}, {"alpha", 2}, {"store", {{"x", 1}}}}),
       {"",
        {"unknown root fields alpha, zeta were ignored; supported root fields are id, name, "
         "version, description, protocolVersion, runtime, entry, command, tiles, settingsSchema, "
         "and store"}}},
      {"an unknown key given twice",
       R"({"x":1,"x":2,)" + manifest_text().substr(1),
       {"",
        {"unknown root fields x were ignored; supported root fields are id, name, version, "
         "description, protocolVersion, runtime, entry, command, tiles, settingsSchema, and "
         "store"}}},
      {"description null", manifest_text({{"description", nullptr}}), {}},
      {"description a number",
       manifest_text({{"description", 3}}),
       {"", {"description was ignored; use a string"}}},
      {"command mixing types",
       manifest_text({{"command", {"a", 1}}}),
       {"", {"command was ignored; use an array of strings"}}},
      {"a bad tile and a duplicate tile",
       with_tiles({5, tile(), Json{{"id", "x"}}, tile({{"name", "Again"}})}),
       {"",
        {"tiles[0] was ignored (invalid type: integer `5`, expected struct RawPluginTileDef); use "
         "an object with string id and name",
         "tiles[2] was ignored (missing field `name`); use an object with string id and name",
         "the later tile with duplicate id \"main\" was ignored; use unique tile ids"}}},
      {"tile id not a string",
       with_tiles({tile(), Json{{"id", 1}, {"name", "n"}}}),
       {"",
        {"tiles[1] was ignored (invalid type: integer `1`, expected a string); use an object "
         "with string id and name"}}},
      {"tile fields of the wrong type",
       with_tiles({tile({{"hasFlyout", "yes"},
                         {"tile", nullptr},
                         {"tileScale", "xl"},
                         {"iconSvg", 1},
                         {"usePluginIcon", 0},
                         {"accent", true},
                         {"zz", 1},
                         {"aa", 2}})}),
       {"",
        {"tiles[0] (\"main\") unknown fields aa, zz were ignored; supported tile fields are id, "
         "name, hasFlyout, tile, tileScale, iconSvg, usePluginIcon, accent, accent2, and accentFg",
         "tiles[0] (\"main\").hasFlyout was ignored; use true or false",
         "tiles[0] (\"main\").tileScale was ignored; use \"s\", \"m\", or \"l\"",
         "tiles[0] (\"main\").iconSvg was ignored; use a string containing one SVG root",
         "tiles[0] (\"main\").usePluginIcon was ignored; use true or false",
         "tiles[0] (\"main\").accent was ignored; use a CSS color string"}}},
      {"tile chrome unknown",
       with_tiles({tile({{"tile", "glass"}})}),
       {"", {"tiles[0] (\"main\").tile was ignored; use \"card\" or \"flat\""}}},
      {"icon of 8192 bytes", with_tiles({tile({{"iconSvg", "<svg>" + svg_8192 + "</svg>"}})}), {}},
      {"icon of 8193 bytes",
       with_tiles({tile({{"iconSvg", "<svg>" + svg_8192 + "x</svg>"}})}),
       {"", {"tiles[0] (\"main\").iconSvg was ignored; use at most 8192 UTF-8 bytes"}}},
      {"accents: https url kept, empty, semicolon and 129 bytes dropped",
       with_tiles({tile({{"accent", ""},
                         {"accent2", "red; color: blue"},
                         {"accentFg", std::string(129, 'a')}}),
                   tile({{"id", "b"},
                         {"accent", "URL( 'https://x/a.png')"},
                         {"accent2", "url(http://x)"}})}),
       {"",
        {"tiles[0] (\"main\").accent was ignored; use a simple CSS color of at most 128 characters",
         "tiles[0] (\"main\").accent2 was ignored; use a simple CSS color of at most 128 "
         "characters",
         "tiles[0] (\"main\").accentFg was ignored; use a simple CSS color of at most 128 "
         "characters",
         "tiles[1] (\"b\").accent2 was ignored; use a simple CSS color of at most 128 "
         "characters"}}},
      {"quote in a tile id is escaped, and such an id is not kept",
       with_tiles({tile(), tile({{"id", "a\"b"}, {"hasFlyout", 1}})}),
       {"",
        {"tiles[1] (\"a\\\"b\").hasFlyout was ignored; use true or false",
         "tiles[1] (\"a\\\"b\") was ignored; use a tile id of 1 to 64 ASCII letters, digits, '.', "
         "'_' or '-'"}}},
      {"tile id of 65 bytes",
       with_tiles({tile(), tile({{"id", std::string(65, 't')}})}),
       {"",
        {"tiles[1] (\"" + std::string(65, 't') +
         "\") was ignored; use a tile id of 1 to 64 ASCII letters, digits, '.', '_' or '-'"}}},
  };
  for (const auto& c : cases) {
    // Names the failing row in the output. The checks below are EXPECTs, so one bad row does not
    // hide the rows after it.
    SCOPED_TRACE(c.why);
    auto got = read(c.text);
    EXPECT_EQ(got.error, c.expected.error);
    // Compares whole lists, so a missing, extra or reordered warning fails the row.
    EXPECT_EQ(got.warnings, c.expected.warnings);
  }
}

TEST(PluginManifest, ReadsEveryFieldItKeeps) {
  Json t = tile({{"hasFlyout", true},
                 {"tileScale", "l"},
                 {"iconSvg", "<svg/>"},
                 {"usePluginIcon", true},
                 {"accent", "#fff"},
                 {"accent2", "rgb(1 2 3)"},
                 {"accentFg", "black"}});
  // Set after tile() has run, because a merge patch also strips nulls inside nested objects and
  // would leave an empty object here.
  t["tile"] = {{"flat", nullptr}};  // the one-key object form of an enumeration value
  Json doc = Json::parse(manifest_text({{"description", "d"}, {"settingsSchema", "as a string"}}));
  doc["tiles"] = {t};
  // A Json object cannot hold a key twice, so the repeat is spliced into the dumped text. The 16
  // below is the length of `"hasFlyout":true`; the result has false first and true second, and the
  // record must show true.
  auto text = doc.dump();
  // A tile that repeats a key keeps the last value.
  text.replace(text.find("\"hasFlyout\":true"), 16, "\"hasFlyout\":false,\"hasFlyout\":true");
  auto got = parse_manifest(text, kPath);
  // Has to stop the test on failure, since the lines below read the value inside `got`.
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // Neither the repeated tile key nor the enumeration in object form may cause a warning. A
  // repeated known root key is stricter: the table expects an error for a second `id`.
  EXPECT_TRUE(got->warnings.empty());
  const auto& m = got->manifest;
  EXPECT_EQ(m.id, "demo");
  EXPECT_EQ(m.description, "d");
  EXPECT_EQ(m.runtime, PluginRuntime::kPython);
  EXPECT_EQ(m.entry, "plugin.py");
  // The settings schema is kept as the JSON value it was, even when that is a plain string and not
  // an object.
  EXPECT_EQ(m.settings_schema.tree(), Json("as a string"));
  EXPECT_FALSE(m.icon_data_url.has_value());
  ASSERT_EQ(m.tiles.size(), 1u);
  EXPECT_EQ(m.tiles[0], (PluginTileDef{.id = "main",
                                       .name = "Main",
                                       .has_flyout = true,
                                       .tile = config::TileChrome::kFlat,
                                       .tile_scale = TileScale::kL,
                                       .icon_svg = "<svg/>",
                                       .use_plugin_icon = true,
                                       .accent = "#fff",
                                       .accent2 = "rgb(1 2 3)",
                                       .accent_fg = "black"}));
  // Comparing text also pins the order of the keys, which comparing Json values would not. The
  // one-key object given for `tile` comes back as the plain string "flat". The raw strings need
  // the x delimiter because `rgb(1 2 3)"` contains the sequence that would end an undelimited one.
  EXPECT_EQ(tile_def_json(m.tiles[0]).dump(),
            R"x({"id":"main","name":"Main","hasFlyout":true,"tile":"flat","tileScale":"l",)x"
            R"x("iconSvg":"<svg/>","usePluginIcon":true,"accent":"#fff","accent2":"rgb(1 2 3)",)x"
            R"x("accentFg":"black"})x");
}

TEST(PluginManifest, ErrorTextsNameTheFile) {
  // The byte 0xFF cannot occur in UTF-8. The message must show it as the replacement character
  // U+FFFD, whose three bytes are EF BF BD, so that the text stays valid UTF-8.
  ManifestError read{ManifestError::Read{"/p/\xff/korvel.json",
                                         std::make_error_code(std::errc::permission_denied)}};
  EXPECT_EQ(read.message(), "cannot read /p/\xEF\xBF\xBD/korvel.json: Permission denied");
}

// The schema as a draft 2020-12 validator sees it, checked against manifests.
TEST(ManifestSchema, ValidatesManifestsAsDraft2020) {
  testing::ScratchDir dir;
  testing::write_file(dir / "schema.json", manifest_schema().dump(2));
  auto clock = testing::read_file(testing::source_dir() / "resources/plugins/clock/korvel.json");
  // Makes sure the parser accepts the bundled manifest before the same text is used as a sample
  // for the schema.
  ASSERT_TRUE(parse_manifest(clock, "clock/korvel.json").has_value());
  testing::write_file(dir / "clock.json", clock);
  // Unknown keys fit the schema because it sets no additionalProperties; the parser likewise only
  // warns about them.
  testing::write_file(dir / "extra_keys.json", manifest_text({{"store", {{"a", 1}}}, {"x", 1}}));
  // The schema asks just for an integer of at least 0, so version 2 fits it although
  // parse_manifest refuses it.
  testing::write_file(dir / "version_two.json", manifest_text({{"protocolVersion", 2}}));
  // The null removes `tiles`, which the schema lists as required.
  testing::write_file(dir / "invalid_no_tiles.json", manifest_text({{"tiles", nullptr}}));
  // "xl" is outside the enumeration s, m, l. Here the schema is stricter than the parser, which
  // drops the value with a warning.
  testing::write_file(dir / "invalid_scale.json", with_tiles({tile({{"tileScale", "xl"}})}));
  auto run = testing::validate_schema_files(
      dir.path(), {"clock.json", "extra_keys.json", "version_two.json", "invalid_no_tiles.json",
                   "invalid_scale.json"});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, 0) << run->output;
}

TEST(ManifestSchema, DocumentsTheParsedRecord) {
  auto schema = manifest_schema();
  EXPECT_EQ(schema["$schema"], "https://json-schema.org/draft/2020-12/schema");
  EXPECT_EQ(schema["title"], "PluginManifest");
  EXPECT_EQ(schema["description"], "Parsed and validated `korvel.json`.");
  // `entry` and `command` are not listed because the need for them depends on the runtime: python
  // needs the first and exec the second, and parse_manifest checks that.
  EXPECT_EQ(schema["required"],
            Json({"id", "name", "version", "protocolVersion", "runtime", "tiles"}));
  EXPECT_FALSE(schema.contains("additionalProperties"));
  EXPECT_FALSE(schema["properties"].contains("store"));
  // The parser's warning names eleven supported root fields; `store` is the one left out of the
  // schema, which leaves ten.
  EXPECT_EQ(schema["properties"].size(), 10u);
  EXPECT_EQ(schema["properties"]["protocolVersion"],
            Json({{"type", "integer"}, {"format", "uint32"}, {"minimum", 0}}));
  EXPECT_EQ(schema["properties"]["command"]["default"], Json::array());
  EXPECT_EQ(schema["properties"]["entry"]["type"], Json({"string", "null"}));
  std::vector<std::string> defs;
  for (const auto& [name, d] : schema["$defs"].items()) defs.push_back(name);
  // Pins the order of the definitions as well as their names.
  EXPECT_EQ(defs, (std::vector<std::string>{"PluginRuntime", "PluginTileDef", "TileChrome",
                                            "TileScale"}));
  const auto& runtime = schema["$defs"]["PluginRuntime"];
  EXPECT_FALSE(runtime.contains("type"));
  EXPECT_EQ(runtime["oneOf"][1],
            Json({{"type", "string"},
                  {"const", "exec"},
                  {"description", "The manifest's `command` array, verbatim."}}));
  const auto& tile_def = schema["$defs"]["PluginTileDef"];
  EXPECT_EQ(tile_def["required"], Json({"id", "name"}));
  EXPECT_EQ(tile_def["properties"]["hasFlyout"], Json({{"type", "boolean"}, {"default", false}}));
  EXPECT_EQ(tile_def["properties"]["tileScale"]["anyOf"][0], Json({{"$ref", "#/$defs/TileScale"}}));
  // An absent colour has no default to document, unlike hasFlyout, which falls back to false.
  EXPECT_FALSE(tile_def["properties"]["accent"].contains("default"));
  EXPECT_EQ(schema["$defs"]["TileScale"]["enum"], Json({"s", "m", "l"}));

  // The call below returns only a reference and puts the definition of PluginCommandInfo into this
  // context, so it must run before the definitions are read.
  korvel::json::SchemaContext ctx;
  EXPECT_EQ(plugin_commands_schema(ctx)["items"], Json({{"$ref", "#/$defs/PluginCommandInfo"}}));
  EXPECT_EQ(ctx.definitions()["PluginCommandInfo"]["required"].size(), 4u);
}

}  // namespace
}  // namespace korvel::plugins
