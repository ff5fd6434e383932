/*
 * Tests the schema built from the contract and a census, first by looking at its members and then
 * by running a standard validator over sample documents. Most checks use a tiny fixed census, so
 * their counts depend on the compiled contract alone; the last test uses the compiled census
 * through `served_theme_contract`. Files named `invalid-` hold documents the schema must refuse,
 * and a validator run has to end with status 0 over the good and bad ones together.
 */
#include "core/themes/schema.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/theme_contract/contract.hpp"
#include "core/themes/bundled.hpp"
#include "tests/support/schema_validator.hpp"
#include "tests/support/testing.hpp"

namespace korvel::themes {
namespace {

// Holds one token for each case the builder tells apart: public and themeable, public but not
// themeable, and internal. The static keeps the returned reference valid after the call.
const nlohmann::json& small_census() {
  static const nlohmann::json doc = nlohmann::json::parse(R"({
    "internalTokens": {"--kv-z-bar": {"themeable": false}},
    "publicComponentTokens": {
      "--kv-accordion-gap": {"themeable": true, "type": "dimension", "default": null},
      "--kv-avatar-size": {"themeable": false, "type": "dimension"}
    }})");
  return doc;
}

TEST(ThemeSchema, DerivesPropertiesFromTheContractAndCensus) {
  auto schema = build_theme_schema(theme_contract::load_theme_contract(), small_census());
  const auto& props = schema["$defs"]["dropIn"]["properties"];
  EXPECT_TRUE(props.contains("--kv-accordion-gap"));
  // The census gives this token a null default, which must be dropped rather than copied.
  EXPECT_FALSE(props["--kv-accordion-gap"].contains("default"));
  EXPECT_FALSE(props.contains("--kv-avatar-size"));
  EXPECT_FALSE(props.contains("--kv-z-bar"));
  // 111 base tokens, the one themeable census token, and the `settings` and `meta` blocks.
  EXPECT_EQ(props.size(), 111u + 1u + 2u);
  EXPECT_EQ(props["--kv-color-scheme"]["enum"], nlohmann::json::parse(R"(["dark", "light"])"));
  // The limit appears in the annotation and not as a keyword, since the value is CSS text.
  EXPECT_EQ(props["--kv-bar-opacity"]["x-cssAllowed"]["maximum"], 100);
  EXPECT_FALSE(props["--kv-bar-opacity"].contains("maximum"));
  // Proves that the control characters stay as escapes in the pattern: three escapes of six
  // characters make 18, and the other ten characters bring it to 28.
  EXPECT_EQ(props["--kv-accent"]["pattern"].get<std::string>().size(), 28u);
  const auto& max_width = props["settings"]["properties"]["layout.maxWidth"];
  EXPECT_EQ(max_width["anyOf"], nlohmann::json::parse(
                                    R"([{"enum": [0]}, {"type": "integer", "minimum": 400,
                                        "maximum": 2400}])"));
  EXPECT_EQ(props["settings"]["properties"]["popups.position"]["enum"].size(), 6u);
  // Element 0 is the reference to `dropIn`, and element 1 carries the required lists.
  const auto& required = schema["$defs"]["bundled"]["allOf"][1]["required"];
  EXPECT_EQ(required.size(), 112u);
  EXPECT_EQ(required.back(), "settings");
}

// The schema as a draft 2020-12 validator reads it: each built-in theme is a valid bundled
// document, and a few drop-ins show what the schema allows and refuses.
TEST(ThemeSchema, ValidatesDocumentsWithAStandardValidator) {
  testing::ScratchDir dir;
  auto schema = build_theme_schema(theme_contract::load_theme_contract(), small_census());
  // The bundled definition adds required lists to the drop-in one through allOf; the
  // validator's strict mode refuses `required` beside no `properties`, so the test validates
  // the same constraints merged into one definition.
  auto bundled_schema = schema["$defs"]["dropIn"];
  const auto& complete = schema["$defs"]["bundled"]["allOf"][1];
  // The copied definition has no dialect of its own, so it takes over the one declared at the
  // root.
  bundled_schema["$schema"] = schema["$schema"];
  bundled_schema["required"] = complete["required"];
  bundled_schema["properties"]["settings"]["required"] =
      complete["properties"]["settings"]["required"];
  std::vector<std::string> docs;
  auto put = [&](std::string name, const nlohmann::json& doc) {
    // The file is written before `name` is moved into the list; the other order would use an empty
    // or unspecified name.
    testing::write_file(dir / name, doc.dump());
    docs.push_back(std::move(name));
  };
  put("extension.json", nlohmann::json::parse(R"({"--my-plugin-glow": "0 0 2px red"})"));
  // Shows that a partial theme passes without the other base tokens, and that `meta` takes unknown
  // members of any type.
  put("partial.json", nlohmann::json::parse(R"({"--kv-accent": "#123456", "meta": {"x": 1},
                                                "settings": {"layout.margin": 3}})"));
  // Not themeable in the small census, so it is no property, and the extension pattern excludes
  // the `--kv-` prefix.
  put("invalid-unknown.json", nlohmann::json::parse(R"({"--kv-avatar-size": "2rem"})"));
  put("invalid-empty.json", nlohmann::json::parse(R"({"--kv-accent": ""})"));
  // One character over the limit of 200.
  put("invalid-meta.json", nlohmann::json{{"meta", {{"name", std::string(201, 'x')}}}});
  put("invalid-setting.json", nlohmann::json::parse(R"({"settings": {"layout.monitor": 1}})"));
  // Even the usual `$schema` member is refused, because the top level is closed and does not list
  // it.
  put("invalid-schema-member.json", nlohmann::json::parse(R"({"$schema": "x"})"));
  testing::write_file(dir / "schema.json", schema.dump());
  auto run = testing::validate_schema_files(dir.path(), docs);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, 0) << run->output;

  // A separate folder, because this run needs the merged definition as its own `schema.json`.
  testing::ScratchDir bundled_dir;
  std::vector<std::string> themes;
  for (const auto& row : bundled_themes()) {
    nlohmann::json doc = row.document.tokens;
    for (const auto& [path, value] : row.document.settings) doc["settings"][path] = value.tree();
    testing::write_file(bundled_dir / (row.name + ".json"), doc.dump());
    themes.push_back(row.name + ".json");
    // Works on a copy, so the complete document stays as written. Dropping one base token would be
    // fine in a drop-in, but has to fail here.
    auto missing = doc;
    missing.erase("--kv-text");
    testing::write_file(bundled_dir / ("invalid-" + row.name + ".json"), missing.dump());
    themes.push_back("invalid-" + row.name + ".json");
  }
  testing::write_file(bundled_dir / "schema.json", bundled_schema.dump());
  auto bundled_run = testing::validate_schema_files(bundled_dir.path(), themes);
  ASSERT_TRUE(bundled_run) << bundled_run.error();
  EXPECT_EQ(bundled_run->status, 0) << bundled_run->output;
}

TEST(ThemeSchema, ServedContractCarriesTheRunTimeMembers) {
  auto served = served_theme_contract();
  EXPECT_TRUE(served["themeSchema"].is_object());
  EXPECT_EQ(served["configSchema"]["title"], "KorvelConfig");
  EXPECT_EQ(served["referenceThemes"].size(), 4u);
  EXPECT_EQ(served["referenceThemes"]["paper"]["settings"]["layout.position"], "top");
  EXPECT_EQ(served["canonicalTokenNames"][0], "--kv-accent");
  // Every base token and every themeable public token of the compiled documents, plus the
  // two blocks; the complete definition requires every base token and the settings.
  const auto& schema = served["themeSchema"]["$defs"];
  // With 111 base tokens and the two blocks, this leaves 258 themeable public tokens. Adding or
  // removing a token in the compiled documents changes the number.
  EXPECT_EQ(schema["dropIn"]["properties"].size(), 371u);
  EXPECT_EQ(schema["bundled"]["allOf"][1]["required"].size(), 112u);
}

}  // namespace
}  // namespace korvel::themes
