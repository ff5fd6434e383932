/*
 * Checks, mostly with tables of inputs and expected results, how a family becomes a css2 spec, how
 * a catalog document is accepted or refused, how CSS font stacks are quoted and how source tokens
 * rewrite family tokens. The source tests use a small catalog built by hand, so their results do
 * not depend on the bundled one. The last test loads the compiled catalog and checks what the
 * others take for granted: that it parses and is sorted by id.
 */
#include "core/fonts/catalog.hpp"
#include "core/fonts/stacks.hpp"

#include <gtest/gtest.h>

#include "tests/support/testing.hpp"

namespace korvel::fonts {
namespace {

// The id and the popularity are fillers; the expected specs below follow from family and variants
// alone.
GoogleFont row(std::string family, std::vector<std::string> variants,
               FontCategory category = FontCategory::kSansSerif, bool mono = false) {
  return {"x", std::move(family), category, mono, std::move(variants), 1};
}

// The weights 400, 500, 600 and 700 are each matched to the nearest upright weight on offer, and
// repeats collapse. For Lato 500 goes to 400 (100 away, against 200 for 700) and 600 goes to 700,
// which leaves 400 and 700. One italic is added if the family has any, and a family with upright
// weights alone uses the shorter wght form.
TEST(GoogleFamilySpec, PicksTheNearestWeights) {
  struct Case {
    GoogleFont font;
    std::string_view query;
  };
  // Gives 18 variants, "100", "100i" and so on up to "900i", so every wanted weight has an exact
  // match.
  std::vector<std::string> roboto;
  for (int w = 100; w <= 900; w += 100) {
    roboto.push_back(std::to_string(w));
    roboto.push_back(std::to_string(w) + "i");
  }
  // The last two rows fix odd variants: "+400" reads as 400, "700ii" counts as italic 700, and
  // "regular" adds no weight, so a family with nothing else ends in an empty list.
  const Case cases[] = {
      {row("Roboto", roboto), "Roboto:ital,wght@0,400;0,500;0,600;0,700;1,400"},
      {row("Lato", {"100", "100i", "300", "300i", "400", "400i", "700", "700i", "900", "900i"}),
       "Lato:ital,wght@0,400;0,700;1,400"},
      {row("Fira Code", {"300", "400", "500", "600", "700"}), "Fira Code:wght@400;500;600;700"},
      // Ties go to the weight listed first: 300 for 400, 500 for 600.
      {row("Sunflower", {"300", "500", "700"}), "Sunflower:wght@300;500;700"},
      {row("Buda", {"300"}), "Buda:wght@300"},
      {row("Molle", {"400i"}), "Molle:ital,wght@1,400"},
      {row("ABeeZee", {"400", "400i"}), "ABeeZee:ital,wght@0,400;1,400"},
      {row("Odd", {"regular", "70000", "+400", "700ii"}), "Odd:ital,wght@0,400;1,700"},
      {row("None", {"regular"}), "None:ital,wght@"},
  };
  for (const auto& c : cases) EXPECT_EQ(google_family_spec(c.font), c.query) << c.font.family;
}

// Stops right before the number, so each case supplies its own familyCount and can make it
// disagree with the rows.
constexpr std::string_view kHead = R"({"version":1,"source":"https://example.test","familyCount":)";

// Two refusals are kept apart: a document that reads well but contradicts itself or has the wrong
// version or source is "inconsistent", one that cannot be read into the types is "invalid".
// Version 2 therefore fails the first way and version 300 the second.
TEST(GoogleFontCatalogDocument, RefusesInconsistentOrMistypedDocuments) {
  const std::string good_row =
      R"({"id":"a","family":"A","category":"serif","monospaced":false,"variants":["400"],"popularity":3})";
  struct Case {
    std::string text;
    std::optional<std::string_view> error;  // the ERROR message, or none for a good catalog
  };
  const Case cases[] = {
      {std::string(kHead) + "1,\"families\":[" + good_row + "]}", std::nullopt},
      {std::string(kHead) + "2,\"families\":[" + good_row + "]}",
       "bundled Google Fonts catalog metadata is inconsistent"},
      {R"({"version":2,"source":"https://x","familyCount":0,"families":[]})",
       "bundled Google Fonts catalog metadata is inconsistent"},
      {R"({"version":1,"source":"http://x","familyCount":0,"families":[]})",
       "bundled Google Fonts catalog metadata is inconsistent"},
      {R"({"version":300,"source":"https://x","familyCount":0,"families":[]})",
       "bundled Google Fonts catalog is invalid"},
      {std::string(kHead) + "1,\"families\":[" +
           R"({"id":"a","family":"A","category":"serif","monospaced":false,"variants":[],"popularity":-1})" +
           "]}",
       "bundled Google Fonts catalog is invalid"},
      {std::string(kHead) + "1,\"families\":[" +
           R"({"id":"a","family":"A","category":"serif","monospaced":false,"variants":[],"popularity":1.5})" +
           "]}",
       "bundled Google Fonts catalog is invalid"},
      {std::string(kHead) + "1,\"families\":[" +
           R"({"id":"a","family":"A","category":"script","monospaced":false,"variants":[],"popularity":1})" +
           "]}",
       "bundled Google Fonts catalog is invalid"},
      {"not json", "bundled Google Fonts catalog is invalid"},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case, so that the count of one error below belongs to this
    // document.
    testing::CaptureLogs logs;
    auto catalog = parse_google_font_catalog(c.text);
    auto errors = logs.events();
    if (!c.error) {
      EXPECT_TRUE(errors.empty()) << c.text;
      ASSERT_EQ(catalog.families.size(), 1u);
      EXPECT_EQ(catalog.families[0].popularity, 3u);
      continue;
    }
    // A refused document comes back as an empty catalog, not as an error value; the log event is
    // the one sign of the cause.
    EXPECT_TRUE(catalog.families.empty()) << c.text;
    EXPECT_TRUE(catalog.source.empty());
    ASSERT_EQ(errors.size(), 1u) << c.text;
    EXPECT_EQ(errors[0].level, log::Level::kError);
    EXPECT_EQ(errors[0].target, "korvel_core::fonts");
    EXPECT_EQ(errors[0].message, *c.error);
  }
}

// The monospaced flag outranks the category, as the second Inter row shows. A generic name is
// recognised in any letter case and written bare, but a leading space makes it an ordinary quoted
// family.
TEST(FontStacks, QuotesFamiliesAndAddsTheirFallback) {
  struct Case {
    std::string_view family;
    FontCategory category;
    bool mono;
    std::string_view stack;
  };
  // In the O'Neil row the quote and the backslash each gain a backslash, while the tab and U+009F
  // (bytes C2 9F) each turn into one U+FFFD (bytes EF BF BD).
  const Case cases[] = {
      {"Inter", FontCategory::kSansSerif, false, "'Inter', system-ui, sans-serif"},
      {"JetBrains Mono", FontCategory::kMonospace, true,
       "'JetBrains Mono', ui-monospace, monospace"},
      {"Lora", FontCategory::kSerif, false, "'Lora', serif"},
      {"Molle", FontCategory::kHandwriting, false, "'Molle', cursive"},
      {"Bungee", FontCategory::kDisplay, false, "'Bungee', system-ui, sans-serif"},
      {"Inter", FontCategory::kSansSerif, true, "'Inter', ui-monospace, monospace"},
      {"Serif", FontCategory::kSerif, false, "serif"},
      {"UI-Monospace", FontCategory::kSansSerif, false, "ui-monospace, monospace"},
      {" serif", FontCategory::kSerif, false, "' serif', serif"},
      {"O'Neil\\x\t\xC2\x9F", FontCategory::kSerif, false,
       "'O\\'Neil\\\\x\xEF\xBF\xBD\xEF\xBF\xBD', serif"},
      {"", FontCategory::kSerif, false, "'', serif"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(font_family_stack(c.family, c.category, c.mono), c.stack) << c.family;
}

// Rows are in id order and family_count equals their number, as in a catalog that passes the
// parser.
GoogleFontCatalog catalog_of_two() {
  GoogleFontCatalog c;
  c.source = "https://example.test";
  c.family_count = 2;
  c.families.push_back({"inter", "Inter", FontCategory::kSansSerif, false, {"400"}, 1});
  c.families.push_back(
      {"jetbrains-mono", "JetBrains Mono", FontCategory::kMonospace, true, {"400"}, 2});
  return c;
}

// Values are compared as they are, with no trimming or case folding. "google:" has the right shape
// with an empty id, so it gets the unknown-id message with a gap where the id would be.
TEST(FontSources, ValidatesSourceValues) {
  auto catalog = catalog_of_two();
  constexpr std::string_view kShape = "must be `system` or `google:<catalog-id>`";
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"system", std::nullopt},
      {"google:inter", std::nullopt},
      {"google:", "unknown Google Fonts catalog id ; choose an id returned by font_list"},
      {"google:Inter", "unknown Google Fonts catalog id Inter; choose an id returned by font_list"},
      {"google", kShape},
      {"Google:inter", kShape},
      {" system", kShape},
      {"System", kShape},
  };
  for (const auto& [value, error] : cases) {
    auto got = validate_font_source(value, catalog);
    // The returned optional carries the error text, so an empty one means the value was accepted.
    EXPECT_EQ(got, error ? std::optional<std::string>(*error) : std::nullopt) << value;
  }
}

// A known Google source overwrites its family token, or adds it if absent; "system" and unknown
// ids leave the map as it was. The monospace fallback is used if either the token or the family is
// monospaced, so Inter gets it under the mono token.
TEST(FontSources, GoogleSourcesRewriteTheirFamilyTokens) {
  auto catalog = catalog_of_two();
  using Map = std::map<std::string, std::string>;
  struct Case {
    Map in;
    Map out;
  };
  const Case cases[] = {
      {{{"--kv-font-mono-source", "google:inter"}},
       {{"--kv-font-mono-source", "google:inter"},
        {"--kv-font-mono", "'Inter', ui-monospace, monospace"}}},
      {{{"--kv-font-sans-source", "google:jetbrains-mono"}, {"--kv-font-sans", "x"}},
       {{"--kv-font-sans-source", "google:jetbrains-mono"},
        {"--kv-font-sans", "'JetBrains Mono', ui-monospace, monospace"}}},
      {{{"--kv-font-sans-source", "google:Inter"}, {"--kv-font-sans", "x"}},
       {{"--kv-font-sans-source", "google:Inter"}, {"--kv-font-sans", "x"}}},
      {{{"--kv-font-sans-source", "system"}, {"--kv-font-sans", "x"}},
       {{"--kv-font-sans-source", "system"}, {"--kv-font-sans", "x"}}},
  };
  for (const auto& c : cases) {
    // Works on a copy because apply_font_sources edits the map in place.
    Map tokens = c.in;
    apply_font_sources(tokens, catalog);
    EXPECT_EQ(tokens, c.out);
  }
}

TEST(GoogleFontCatalogDocument, CompiledCatalogLoadsSortedById) {
  const auto& catalog = load_google_font_catalog();
  // A parse failure would yield an empty catalog, so this is the check that the compiled document
  // was accepted.
  ASSERT_FALSE(catalog.families.empty());
  EXPECT_TRUE(catalog.source.starts_with("https://"));
  EXPECT_TRUE(std::is_sorted(catalog.families.begin(), catalog.families.end(),
                             [](const auto& a, const auto& b) { return a.id < b.id; }));
  const auto* jb = catalog.find("jetbrains-mono");
  ASSERT_NE(jb, nullptr);
  EXPECT_TRUE(jb->monospaced);
  EXPECT_EQ(jb->category, FontCategory::kMonospace);
}

}  // namespace
}  // namespace korvel::fonts
