/*
 * Exercises the theme table, token resolution and activation against real files in a scratch data
 * root. Expected results come from the theme contract, from the compiled-in rows themselves and
 * from literal values that pin what the themes contain. Captured logs are part of the
 * expectations, since lenient reading turns a bad drop-in into a warning rather than an error.
 * Several cases use the compiled-in rows as the expected fallback, so when many fail together the
 * first test, which checks those rows, is the place to start.
 */
#include "core/themes/bundled.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "core/theme_contract/contract.hpp"
#include "core/themes/activation.hpp"
#include "tests/support/odd_files.hpp"
#include "tests/support/testing.hpp"

namespace korvel::themes {
namespace {

namespace fs = std::filesystem;

// Builds the path by hand and does not check the name, so a test can also place files under names
// the loader would refuse.
void put_drop_in(const fs::path& root, std::string_view name, std::string_view text) {
  testing::write_file(root / "themes" / (std::string(name) + ".json"), text);
}

TEST(BundledThemes, DefaultCarriesTheContractDefaultsAndAllThemesAreComplete) {
  auto themes = bundled_themes();
  // An assert rather than an expect, because the loop below indexes rows 0 to 3.
  ASSERT_EQ(themes.size(), 4u);
  const char* names[] = {"default", "paper", "terminal", "topbar"};
  auto base = theme_contract::section_token_names("baseTokens");
  const auto& paths = theme_contract::load_theme_contract()["settings"]["allowedPaths"];
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& doc = themes[i].document;
    EXPECT_EQ(themes[i].name, names[i]);
    std::vector<std::string> keys;
    for (const auto& [k, v] : doc.tokens) keys.push_back(k);
    // Compares sequences, not sets: the token map's iteration order has to match the order in
    // which the contract lists its base tokens.
    EXPECT_EQ(keys, base) << names[i];
    // The equal count and the lookup of each allowed path work together: as long as the allowed
    // list has no duplicates, a theme can neither lack a path nor carry an extra one.
    EXPECT_EQ(doc.settings.size(), ALLOWED_THEME_SETTINGS.size()) << names[i];
    for (auto path : ALLOWED_THEME_SETTINGS) EXPECT_TRUE(doc.settings.contains(std::string(path)));
  }
  // Row 0 is `default`. Its tokens, and below them its settings, have to equal the defaults in the
  // contract, so a default changed in one place must be changed in the other.
  for (const auto& name : base) {
    EXPECT_EQ(themes[0].document.tokens.at(name),
              theme_contract::base_token_meta(name)->at("default").get<std::string>())
        << name;
  }
  for (const auto& [path, entry] : paths.items())
    EXPECT_EQ(themes[0].document.settings.at(path).tree(), entry["default"]) << path;
}

// Pins a few literal values per theme, so a deliberate change to one of these in a theme text
// needs the same change here. The lookups are dereferenced without a null check and rely on the
// rows being present.
TEST(BundledThemes, TellingValuesOfEachTheme) {
  struct Case {
    std::string_view theme, token, value;
  };
  const Case cases[] = {
      {"paper", "--kv-color-scheme", "light"},   {"paper", "--kv-accent", "#2f5fa8"},
      {"paper", "--kv-bar-bg", "#f4f2ed"},       {"paper", "--kv-bar-opacity", "100%"},
      {"terminal", "--kv-accent", "#4fd37f"},    {"terminal", "--kv-bar-radius", "0"},
      {"terminal", "--kv-shadow", "none"},       {"terminal", "--kv-blur", "0px"},
      {"topbar", "--kv-accent", "#d7d9d4"},      {"topbar", "--kv-scale", "0.95"},
      {"topbar", "--kv-tile-hover-lift", "1px"}, {"topbar", "--kv-bar-radius", "0rem"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(find_bundled(c.theme)->document.tokens.at(std::string(c.token)), c.value)
        << c.theme << " " << c.token;
  EXPECT_EQ(find_bundled("terminal")->document.tokens.at("--kv-font-sans"),
            find_bundled("terminal")->document.tokens.at("--kv-font-mono"));
  EXPECT_EQ(find_bundled("topbar")->document.settings.at("layout.position").tree(), "top");
  EXPECT_EQ(find_bundled("terminal")->document.settings.at("layout.width").tree(), "full");
}

TEST(TokenResolution, DropInsPatchTheirBaseAndBadPartsAreSkipped) {
  testing::ScratchDir root;
  put_drop_in(root.path(), "ocean", R"({"--kv-accent": "#123456"})");
  put_drop_in(root.path(), "paper",
              R"({"--kv-accent": "#123456", "settings": {"layout.margin": 3}})");
  // Each entry fails in its own way: a token that is not a string, a string under a key that is no
  // valid token, a `meta` that is not an object and a `settings` given as text. The keys are
  // written in sorted order, so the warnings come in the same order whether the parser sorts keys
  // or keeps them as written.
  put_drop_in(root.path(), "numbers", R"({"--kv-accent": 5, "accent": "red", "meta": 5,
                                          "settings": "{}"})");
  put_drop_in(root.path(), "array", "[]");
  // The lone 0xFF byte is not valid UTF-8, so load_drop_in refuses the file before any JSON
  // parsing, hence the "not readable" message and not the one about a JSON object.
  put_drop_in(root.path(), "bytes", "{\"--my-x\": \"\xFF\"}");

  const auto& defaults = default_theme_tokens();
  const auto& paper = find_bundled("paper")->document.tokens;
  auto with_accent = [](TokenMap t) {
    t["--kv-accent"] = "#123456";
    return t;
  };
  struct Case {
    std::string_view name;
    TokenMap tokens;
    std::vector<std::string_view> logged;
  };
  // "nope" is a well-formed name with no file and stays silent, while "Paper" shows that names are
  // case-sensitive: it does not match `paper` and is warned about as an invalid name.
  const Case cases[] = {
      {"paper", with_accent(paper), {}},
      {"ocean", with_accent(defaults), {}},
      {"nope", defaults, {}},
      {"Paper", defaults, {"invalid theme name; falling back to default"}},
      {"numbers",
       defaults,
       {"skipping theme token whose value is not a string", "skipping invalid theme token",
        "ignoring malformed theme \"meta\" block; fix or remove its fields, or import the file "
        "to see strict validation errors",
        "theme \"settings\" must be a JSON object of dotted config paths; ignoring it"}},
      {"array", defaults, {"theme drop-in is not a JSON object; falling back to default"}},
      {"bytes", defaults, {"theme drop-in not readable; falling back to default"}},
  };
  for (const auto& c : cases) {
    testing::CaptureLogs logs;
    // Compares whole maps, so a skipped entry that still leaked into the result would fail the
    // case too.
    EXPECT_EQ(resolve_active_tokens(root.path(), c.name), c.tokens) << c.name;
    auto events = logs.events();
    // Counts every captured event, so an extra warning fails the case, and the loop below can
    // index both lists.
    ASSERT_EQ(events.size(), c.logged.size()) << c.name;
    for (std::size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].message, c.logged[i]) << c.name;
      EXPECT_EQ(events[i].level, log::Level::kWarn);
      EXPECT_EQ(events[i].target, "korvel_core::themes");
    }
  }

  auto block = theme_settings(root.path(), "paper");
  // `paper` alone has as many paths as the allowed list, and the patched block still has 24: the
  // drop-in's margin replaced an entry instead of adding one.
  EXPECT_EQ(block.size(), 24u);
  EXPECT_EQ(block.at("layout.margin").tree(), 3);
  // `ocean` has tokens but no settings and no compiled-in row, so its block is empty even though
  // its tokens fall back to `default`.
  EXPECT_TRUE(theme_settings(root.path(), "ocean").empty());

  // The name resolved with the patched accent a moment ago; plain defaults after the removal show
  // that drop-ins are not cached between lookups.
  fs::remove(root / "themes" / "ocean.json");
  testing::CaptureLogs logs;
  EXPECT_EQ(resolve_active_tokens(root.path(), "ocean"), defaults);
  EXPECT_TRUE(logs.events().empty());
}

// The active theme's drop-in is read behind every page's first request; whatever sits at its
// name must be refused at once, with the reason, and the compiled-in tokens kept.
TEST(TokenResolution, OddDropInsAreRefusedWithTheirCause) {
  using testing::OddFile;
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string cause;
  };
  // Binds the kind now and takes the path later, so each row can carry its own way of creating the
  // file.
  auto odd = [](OddFile kind) {
    return [kind](const fs::path& p) { testing::make_odd_file(p, kind); };
  };
  // `paper` is the one compiled-in name here, so it checks that a refused drop-in leaves that
  // theme's own tokens rather than `default`'s. The size of 512 * 1024 + 1 is 524289, one byte
  // over the cap of 524288 named in the message.
  const Case cases[] = {
      {"fifo", odd(OddFile::kFifo), " is not a regular file"},
      {"socket", odd(OddFile::kSocket), " is not a regular file"},
      {"folder", odd(OddFile::kFolder), " is not a regular file"},
      {"paper", odd(OddFile::kLinkToDevZero), " is not a regular file"},
      {"huge", [](const fs::path& p) { testing::make_sized_file(p, 512 * 1024 + 1); },
       " is larger than 524288 bytes"},
  };
  testing::ScratchDir root;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::CaptureLogs logs;
    auto path = drop_in_path(root.path(), c.name);
    c.make(path);
    const auto* row = find_bundled(c.name);
    EXPECT_EQ(resolve_active_tokens(root.path(), c.name),
              row ? row->document.tokens : default_theme_tokens());
    auto warned = logs.with_message("theme drop-in not readable; falling back to default");
    ASSERT_EQ(warned.size(), 1u);
    // The logged error is the path followed by the cause, so the expected text is built from the
    // same path that drop_in_path gave.
    EXPECT_EQ(warned[0].field("error"), path.string() + c.cause);
  }

  // A drop-in of exactly the cap is read.
  std::string text = R"({"--kv-accent": "#123456"})";
  // Whitespace after the object is still valid JSON, so padding changes only the size: 26 bytes of
  // text plus 524262 spaces make 524288.
  text.append(512 * 1024 - text.size(), ' ');
  put_drop_in(root.path(), "edge", text);
  EXPECT_EQ(resolve_active_tokens(root.path(), "edge").at("--kv-accent"), "#123456");
}

// A theme name in the settings that nothing provides draws the default look, said once at
// WARN until the settings name a theme that exists again.
TEST(TokenResolution, AnUnknownConfiguredThemeIsSaidOnceWithItsFallback) {
  // The last warned name is static in resolve_configured_tokens and outlives a test. Resolving
  // `terminal` near the end clears it, so the count also holds when the test runs again in the
  // same process.
  testing::ScratchDir root;
  put_drop_in(root.path(), "ocean", R"({"--kv-accent": "#123456"})");
  testing::CaptureLogs logs;
  constexpr std::string_view kUnknown =
      "the theme named in the settings does not exist; showing the default theme";
  for (std::string_view name : {"papr", "papr", "ocean", "papr", "papr", "Paper!"})
    EXPECT_EQ(resolve_configured_tokens(root.path(), name).at("--kv-accent"),
              name == "ocean" ? "#123456" : default_theme_tokens().at("--kv-accent"))
        << name;
  auto said = logs.with_message(kUnknown);
  // Traced through the list: the first "papr" is said, the second is not, "ocean" exists and
  // resets the memory, the next "papr" is said again, its repeat is not, and "Paper!" is said as a
  // different unknown name. That makes three.
  ASSERT_EQ(said.size(), 3u);
  EXPECT_EQ(said[0].level, log::Level::kWarn);
  EXPECT_EQ(said[0].field("theme"), "papr");
  EXPECT_EQ(said[0].field("fallback"), "default");
  EXPECT_EQ(said[2].field("theme"), "Paper!");
  // Names that exist are never said, nor is the resolution of any name for other callers.
  (void)resolve_configured_tokens(root.path(), "terminal");
  (void)resolve_active_tokens(root.path(), "nothing-here");
  EXPECT_EQ(logs.with_message(kUnknown).size(), 3u);
}

// The source wins over the family beside it: "google:inter" replaces the drop-in's own "serif"
// with the quoted family and its fallbacks.
TEST(TokenResolution, GoogleSourcesRewriteTheFamily) {
  testing::ScratchDir root;
  put_drop_in(root.path(), "inter",
              R"({"--kv-font-sans-source": "google:inter", "--kv-font-sans": "serif"})");
  auto tokens = resolve_active_tokens(root.path(), "inter");
  EXPECT_EQ(tokens.at("--kv-font-sans"), "'Inter', system-ui, sans-serif");
}

// Carries exactly one override, so a test can tell cleared tokens (empty) from untouched ones
// (size 1).
config::KorvelConfig with_overrides() {
  auto c = config::default_config();
  c.appearance.tokens["--kv-accent"] = "#abcdef";
  return c;
}

TEST(ThemeActivation, AppliesTheBlockOnceAndClearsOverrides) {
  testing::ScratchDir root;
  auto paper = apply_activation_settings(root.path(), with_overrides(), "theme", "paper");
  ASSERT_TRUE(paper);
  // These names refer into `paper` rather than to copies, so they are valid only while it lives.
  auto& [settings, refusals] = *paper;
  EXPECT_TRUE(refusals.empty());
  EXPECT_EQ(settings.theme, "paper");
  EXPECT_TRUE(settings.appearance.tokens.empty());
  // This value and the two below come from the block of `paper`, which shows that the block
  // reached different sections of the settings.
  EXPECT_EQ(settings.layout.margin, 8);
  EXPECT_EQ(settings.shortcuts.label_size, 11);
  EXPECT_DOUBLE_EQ(settings.effects.hover_magnify.scale, 1.15);

  // Activating the active theme again undoes later changes to its settings.
  auto moved = settings;
  // The theme name stays `paper`, so a return from 30 to 8 can come only from the block being
  // applied again, not from a change of theme.
  moved.layout.margin = 30;
  auto again = apply_activation_settings(root.path(), moved, "theme", "paper");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->first.layout.margin, 8);

  // Another path only sets its value.
  auto margin = apply_activation_settings(root.path(), with_overrides(), "layout.margin", 3);
  ASSERT_TRUE(margin);
  EXPECT_EQ(margin->first.layout.margin, 3);
  EXPECT_EQ(margin->first.appearance.tokens.size(), 1u);
}

TEST(ThemeActivation, RefusesThemesThatAreNotInstalled) {
  testing::ScratchDir root;
  // Makes a folder named foo.json, and with it the `themes` folder. It exists but is no regular
  // file, so `foo` must count as not installed.
  fs::create_directories(root / "themes" / "foo.json");
  // An empty object is enough to be installed: theme_installed looks at the file's type and does
  // not read it.
  put_drop_in(root.path(), "real", "{}");
  fs::create_symlink(root / "themes" / "real.json", root / "themes" / "linked.json");
  const std::pair<std::string_view, bool> cases[] = {
      {"nope", false}, {"foo", false}, {"linked", true}, {"real", true}};
  for (const auto& [name, installed] : cases) {
    auto got = apply_activation_settings(root.path(), with_overrides(), "theme", std::string(name));
    ASSERT_EQ(got.has_value(), installed) << name;
    // error() may be called only when the result holds no value, hence the guard.
    if (!installed) {
      EXPECT_EQ(got.error().message(),
                "theme \"" + std::string(name) +
                    "\" is not installed; create it with theme_write/import or choose an "
                    "installed theme");
    }
  }
}

// One path is refused and one is allowed. The margin of 5 has to arrive all the same, so a refused
// entry must neither stop the rest of the block nor fail the activation.
TEST(ThemeActivation, SkipsSettingsTheThemeMayNotCarry) {
  testing::ScratchDir root;
  put_drop_in(root.path(), "wide", R"({"settings": {"layout.monitor": 1, "layout.margin": 5}})");
  testing::CaptureLogs logs;
  auto got = apply_activation_settings(root.path(), with_overrides(), "theme", "wide");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first.layout.margin, 5);
  ASSERT_EQ(got->second.size(), 1u);
  // Checks only the start of the message, leaving the wording after it free to change.
  EXPECT_TRUE(got->second[0].starts_with("theme setting \"layout.monitor\" is not allowed"));
  auto logged = logs.with_message("skipped invalid theme setting on activation");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].target, "korvel_core::themes::settings");
  EXPECT_EQ(logged[0].field("theme"), "wide");
  // The caller and the log must get the same text, so the expected value is taken from the
  // returned refusal.
  EXPECT_EQ(logged[0].field("error"), got->second[0]);
}

}  // namespace
}  // namespace korvel::themes
