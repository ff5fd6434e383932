/*
 * Pins the verdicts and exact messages of the token checks with tables of values and expected
 * results. Small JSON documents and a one-family font catalog, built once and shared through
 * pointers, keep many expectations apart from the shipped contract. Two tests use the compiled
 * documents instead: the hex-length test through the two-argument overload, and the last one,
 * which also runs the compiled defaults through the compiled rules.
 */
#include "core/theme_contract/validate.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace korvel::theme_contract {
namespace {

// Static, because the rules and document pairs built from it hold only its address. Tokens with
// and without `alpha` set to `opaque` let the var() cases go both ways, and `--kv-grid` has a type
// without a numeric check.
const nlohmann::json& small_contract() {
  static const nlohmann::json doc = nlohmann::json::parse(R"({
    "baseTokens": {
      "--kv-accent": {"type": "color", "allowed": {"syntax": "<color>"}},
      "--kv-bar-bg": {"type": "color", "allowed": {"syntax": "<color>", "alpha": "opaque"}},
      "--kv-text": {"type": "color", "allowed": {"syntax": "<color>", "alpha": "opaque"}},
      "--kv-color-scheme": {"type": "enum", "allowed": {"values": ["dark", "light"]}},
      "--kv-bar-opacity": {"type": "percentage", "allowed": {"minimum": 0, "maximum": 100}},
      "--kv-scale": {"type": "number", "allowed": {"minimum": 0.75, "maximum": 1.5}},
      "--kv-font-sans-source": {"type": "font-source", "allowed": {}},
      "--kv-grid": {"type": "integer", "allowed": {}}
    }})");
  return doc;
}

// `--kv-avatar-size` and `--kv-accordion-gap` differ only in `themeable`, the flag that decides
// between refusal and acceptance. The empty `allowed` of `--kv-menu-enter-scale` leaves its number
// unbounded.
const nlohmann::json& small_census() {
  static const nlohmann::json doc = nlohmann::json::parse(R"({
    "internalTokens": {"--kv-z-bar": {"type": "integer"}},
    "publicComponentTokens": {
      "--kv-avatar-size": {"themeable": false, "type": "dimension"},
      "--kv-accordion-gap": {"themeable": true, "type": "dimension"},
      "--kv-menu-enter-scale": {"themeable": true, "type": "number", "allowed": {}}
    }})");
  return doc;
}

// With `inter` as the sole id, `google:inter` is accepted and `google:Inter` shows that ids are
// matched by case.
const fonts::GoogleFontCatalog& small_catalog() {
  static const fonts::GoogleFontCatalog catalog = [] {
    fonts::GoogleFontCatalog c;
    c.source = "https://example.test/fonts";
    c.family_count = 1;
    c.families.push_back({"inter", "Inter", fonts::FontCategory::kSansSerif, false, {"400"}, 1});
    return c;
  }();
  return catalog;
}

TokenRules rules() { return {{&small_contract(), &small_census()}, &small_catalog()}; }

// The messages are spelled out again here, so a changed wording in the checker fails these tests.
constexpr std::string_view kName =
    "not a CSS custom-property name (expected `--` followed by [A-Za-z0-9_-])";
constexpr std::string_view kValue =
    "not a simple CSS value (no control characters, `;`, `{`, `}`, or url() other than "
    "data:/https:)";
constexpr std::string_view kUnknown =
    "is not a known public --kv-* token; use a non-kv extension namespace for plugin tokens";
constexpr std::string_view kOpaque =
    "must be opaque, including all var() dependencies; use --kv-bar-opacity for bar, tile, and "
    "inner alpha or --kv-flyout-opacity for flyout alpha";

// A token that breaks several rules gets the message of the earliest: `--kv-accent ` with a
// trailing blank is reported as a bad name, not as an unknown token.
TEST(ThemeTokens, ChecksInOrderWithTheirTexts) {
  struct Case {
    std::string_view name;
    std::string_view value;
    std::optional<std::string_view> error;
  };
  // `+1e0` loses its plus and reads as 1, inside 0.75 to 1.5. `inf` passes where no maximum is
  // set, since inf <= inf holds, while `nan` fails the comparisons and gets the range text with
  // infinite bounds.
  const Case cases[] = {
      {"--", "x", kName},
      {"---", "x", std::nullopt},
      {"--x_1", "x", std::nullopt},
      {"--kv-accent ", "red", kName},  // trailing blank in the name
      {"--kv-\xC3\xA9", "red", kName},
      {"--kv-accent", "", kValue},
      {"--kv-accent", "red; color: blue", kValue},
      // Extension tokens: any other prefix or letter case is outside the closed namespace.
      {"--KV-accent", "x", std::nullopt},
      {"--kvx", "x", std::nullopt},
      {"--kv", "x", std::nullopt},
      {"--my-plugin-glow", "0 0 4px red", std::nullopt},
      {"--kv-z-bar", "10", "is internal runtime state/geometry and cannot be themed"},
      {"--kv-avatar-size", "2rem",
       "is component-local and cannot be set by a theme; set it on the component's style"},
      {"--kv-avatar-gap", "2rem", kUnknown},
      {"--kv-Accent", "red", kUnknown},  // names are case-sensitive
      {"--kv-accordion-gap", "2rem", std::nullopt},
      {"--kv-font-sans-source", "system", std::nullopt},
      {"--kv-font-sans-source", "System", "must be `system` or `google:<catalog-id>`"},
      {"--kv-font-sans-source", "google:inter", std::nullopt},
      {"--kv-font-sans-source", "google:Inter",
       "unknown Google Fonts catalog id Inter; choose an id returned by font_list"},
      {"--kv-color-scheme", "light", std::nullopt},
      {"--kv-color-scheme", "Dark", "must be one of: dark | light"},
      {"--kv-color-scheme", " dark", "must be one of: dark | light"},
      {"--kv-bar-opacity", "92%", std::nullopt},
      {"--kv-bar-opacity", " 50 %", std::nullopt},  // the % goes first, then the blanks
      {"--kv-bar-opacity", "50% ", "must be a \"percentage\""},
      {"--kv-bar-opacity", "50", "must be a \"percentage\""},
      {"--kv-bar-opacity", "101%", "must be between 0% and 100%"},
      {"--kv-bar-opacity", "nan%", "must be between 0% and 100%"},
      {"--kv-scale", "1.5", std::nullopt},
      {"--kv-scale", "+1e0", std::nullopt},
      {"--kv-scale", "1.51", "must be between 0.75 and 1.5"},
      {"--kv-scale", "big", "must be a \"number\""},
      {"--kv-menu-enter-scale", "inf", std::nullopt},
      {"--kv-menu-enter-scale", "nan", "must be between -inf and inf"},
      {"--kv-grid", "1.5", std::nullopt},  // integers get no numeric check
      {"--kv-bar-bg", "#151617", std::nullopt},
      {"--kv-bar-bg", "#00000080", kOpaque},
  };
  for (const auto& c : cases) {
    auto got = validate_theme_tokens(c.name, c.value, rules());
    if (c.error)
      EXPECT_EQ(got, std::optional<std::string>(*c.error)) << c.name << " = " << c.value;
    else
      EXPECT_EQ(got, std::nullopt) << c.name << " = " << c.value;
  }
}

TEST(ThemeTokens, SimpleValuesReferenceOnlyDataAndHttps) {
  struct Case {
    std::string_view value;
    bool simple;
  };
  const Case cases[] = {
      {"url( \"HTTPS:x\")", true},
      {"url(http:x)", false},
      {"url(data:)", true},
      {"url(https:)", true},
      {"url(javascript:x)", false},
      {"url(https://a) url(http://b)", false},  // every occurrence counts
      {"red\xC2\x85", false},                   // U+0085 is a C1 control
      {"a\tb", false},
      {"a{b", false},
      // A CSS escape spells url( for the page; the check reads the decoded text.
      {"\\75 rl(http://x)", false},
      {"\\55RL(http://x)", false},
      {"u\\rl(http://x)", false},
      {"\\75 rl(https://x)", true},
      {"src(http://x)", false},
      {"src(\"https://x\")", true},
      {"image-set(\"http://x\" 1x)", false},
      {"-webkit-image-set('https://a' 1x, 'file:///etc/x' 2x)", false},
      {"image-set(\"https://a\" 1x, \"data:image/png;base64,\" 2x)", false},  // has ;
      {"image-set(\"https://a\" 1x, url(http://b) 2x)", false},
      {"image-set(\"https://a\" 1x, \"data:x\" 2x)", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_simple_css_value(c.value), c.simple) << c.value;
}

// Values are judged by their text and by the declared alpha of the tokens they name; no colour is
// computed, so a color-mix() containing `transparent` fails whatever its weights.
TEST(ThemeTokens, OpaqueSurfacesStayOpaqueThroughTheirDependencies) {
  struct Case {
    std::string_view value;
    bool violated;
  };
  // `rgb(0 0 0 / 1)` becomes `rgb(000/1)` once blanks are dropped; the slash still marks the
  // alpha, 1, so it passes. `hsl(0 0% 0% / 50%)` yields 50%, not 100%, and fails.
  // `var(--kv-accent)` fails because its entry declares no alpha, and `var(--kv-nope)` because it
  // has no entry.
  const Case cases[] = {
      {"#151617", false},
      {"#fff", false},
      {"#ffff", false},
      {"#fffe", true},
      {"#00000080", true},
      {"#000000FF", false},
      {"rgb(0 0 0 / 1)", false},
      {"rgba(0,0,0,100%)", false},
      {"rgba(0,0,0,.5)", true},
      {"hsl(0 0% 0% / 50%)", true},
      {"rgb(0,0,0,0.5)", false},  // the comma form counts only for rgba( and hsla(
      {"oklab(0.5 0 0 / 0.5)", true},
      {"rgb(0 0 0 / var(--a))", true},
      {"rgb(0 0 0", true},  // unclosed
      {"transparent", true},
      {"TRANS PARENT", true},  // blanks and case are ignored
      {"var(--kv-text)", false},
      {"var(--kv-accent)", true},
      {"var(--kv-nope)", true},
      {"color-mix(in srgb, var(--kv-text) 10%, transparent)", true},
      {"var(--kv-text, #0000)", true},
      {"var(--kv-text, var(--kv-accent))", false},  // a nested var() is not looked up itself
  };
  TokenDocuments docs{&small_contract(), &small_census()};
  for (const auto& c : cases) EXPECT_EQ(opaque_rule_violated(c.value, docs), c.violated) << c.value;
}

// A colour token whose hex colour has a digit too few or too many would draw nothing.
TEST(ThemeTokens, RefusesHexColoursOfAnotherLength) {
  struct Case {
    std::string_view name, value;
    std::optional<std::string> reason;
  };
  // `#f4f2e` has a run of five. It gets past the opacity check, which looks only at runs of four
  // and eight, and is then refused for its length. In the color-mix() case the quoted word ends at
  // the blank before `40%`.
  const Case cases[] = {
      {"--kv-bar-bg", "#f4f2ed", std::nullopt},
      {"--kv-accent", "#fa0", std::nullopt},
      {"--kv-accent", "#ffaa0080", std::nullopt},
      {"--kv-bar-bg", "#f4f2e",
       "has `#f4f2e`, which is no hex colour; write it with 3, 4, 6 or 8 hex digits"},
      {"--kv-accent", "color-mix(in srgb, #12345 40%, #fff)",
       "has `#12345`, which is no hex colour; write it with 3, 4, 6 or 8 hex digits"},
      {"--kv-accent", "#abcdefg",
       "has `#abcdefg`, which is no hex colour; write it with 3, 4, 6 or 8 hex digits"},
      {"--kv-accent", "var(--kv-accent-2)", std::nullopt},
  };
  // The two-argument overload reads the compiled contract, so these cases need `--kv-bar-bg` and
  // `--kv-accent` to be colour tokens there.
  for (const auto& c : cases)
    EXPECT_EQ(validate_theme_tokens(c.name, c.value), c.reason) << c.value;
}

// A null document is what the loaders return after a failed parse. Lookups in it find nothing, so
// --kv-* names are refused as unknown while other names still pass.
TEST(ThemeTokens, BrokenDocumentsLeaveOnlyExtensionTokens) {
  const nlohmann::json null_doc;
  TokenRules broken{{&null_doc, &null_doc}, &small_catalog()};
  EXPECT_EQ(validate_theme_tokens("--kv-accent", "red", broken), std::string(kUnknown));
  EXPECT_EQ(validate_theme_tokens("--my-glow", "red", broken), std::nullopt);
}

TEST(ThemeContract, CompiledContractListsTheBaseTokensInByteOrder) {
  auto names = section_token_names("baseTokens");
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], "--kv-accent");
  EXPECT_EQ(names[1], "--kv-accent-2");
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // `settings` is looked up in the census, since only `baseTokens` reads the contract, and the
  // census is expected to have no such section.
  EXPECT_TRUE(section_token_names("settings").empty());
  EXPECT_EQ(base_token_meta("--KV-accent"), nullptr);
  // Every default of the compiled contract passes the compiled rules.
  for (const auto& name : names) {
    // The dereference rests on the names coming from this same document, so the lookup finds them.
    const auto& entry = *base_token_meta(name);
    EXPECT_EQ(validate_theme_tokens(name, entry["default"].get<std::string>()), std::nullopt)
        << name;
  }
}

}  // namespace
}  // namespace korvel::theme_contract
