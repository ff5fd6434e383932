/*
 * Checks the inventory scan, its JSON and schema forms, and the reading of installed families. The
 * scan tests inject a fixed family list and a small catalog, so their results do not depend on the
 * machine's fonts; a scratch folder stands in for the data root and holds the cache markers. The
 * last test works from the other end: it points fontconfig at a folder of its own, reads the
 * families, then passes that result through the same scan.
 */
#include "core/fonts/inventory.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/testing.hpp"

namespace korvel::fonts {
namespace {

namespace fs = std::filesystem;

// The popularity number is a rank, so lower means more popular: rank 1 is listed before rank 40.
// The single weight "400" is filler that these tests do not look at.
GoogleFont inventory_row(std::string id, std::string family, FontCategory category, bool mono,
                         std::uint64_t popularity) {
  return GoogleFont{std::move(id), std::move(family), category, mono, {"400"}, popularity};
}

// A few rows in id order, as the compiled catalog keeps them.
GoogleFontCatalog small_catalog() {
  // Ids ascend while popularity ranks descend, so a result in popularity order cannot come from
  // simply keeping catalog order. The id "zeta-sans" carries the family "Beta Sans" to separate
  // sorting by name from sorting by id: a search for "sans" must give Alpha, Beta, Open, where id
  // order would put zeta-sans last.
  GoogleFontCatalog c;
  c.families = {
      inventory_row("alpha-sans", "Alpha Sans", FontCategory::kSansSerif, false, 40),
      inventory_row("jetbrains-mono", "JetBrains Mono", FontCategory::kMonospace, true, 30),
      inventory_row("open-sans", "Open Sans", FontCategory::kSansSerif, false, 3),
      inventory_row("roboto", "Roboto", FontCategory::kSansSerif, false, 2),
      inventory_row("zeta-sans", "Beta Sans", FontCategory::kSansSerif, false, 1),
  };
  c.family_count = c.families.size();
  return c;
}

std::vector<std::string> ids(const std::vector<FontOption>& list) {
  std::vector<std::string> out;
  for (const auto& o : list) out.push_back(o.id);
  return out;
}

// No entry has a category, so the scan has to work it out from the name. "Monospace" collides with
// a generic entry after lower-casing, and "Noto Sans Serif" contains the word "Serif" without
// being a serif face.
const std::vector<SystemFamily> kInstalled = {
    {"DejaVu Sans", false},     {"DejaVu Sans Mono", true}, {"Monospace", false},
    {"Noto Sans Serif", false}, {"PT Serif", false},
};

// Five generic entries come first, then four of the five installed families in their given order.
// The installed "Monospace" is absent because "system:monospace" already covers it.
const std::vector<std::string> kSystemIds = {
    "system:system-ui",        "system:sans-serif",      "system:serif",
    "system:ui-monospace",     "system:monospace",       "system:DejaVu Sans",
    "system:DejaVu Sans Mono", "system:Noto Sans Serif", "system:PT Serif"};

TEST(FontInventory, FiltersOrdersAndLimits) {
  testing::ScratchDir root;
  const auto catalog = small_catalog();
  auto concat = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // One row of the table: fields left out of `query` stay empty, which means no filter, and for
  // the limit means the default of 50 rather than 0.
  struct Case {
    const char* name;
    InventoryQuery query;
    std::vector<std::string> expected;
  };
  // Expected lists are compared in full, so each row pins order as well as membership. A limit of
  // 6 yields the five generics plus "system:DejaVu Sans", showing that the cut comes after
  // ordering. The search for "system" returns all nine system entries because it matches the
  // "system:" prefix of their ids, not just family names.
  std::vector<Case> cases = {
      {"limit 0", {.limit = 0}, {}},
      {"no filter: generics, installed, then Google by popularity",
       {},
       concat(kSystemIds, {"zeta-sans", "roboto", "open-sans", "jetbrains-mono", "alpha-sans"})},
      {"limit cuts the walk", {.limit = 6}, {kSystemIds.begin(), kSystemIds.begin() + 6}},
      {"google by popularity",
       {.source = FontSource::kGoogle, .limit = 2},
       {"zeta-sans", "roboto"}},
      {"google query by name",
       {.query = "sans", .source = FontSource::kGoogle},
       {"alpha-sans", "zeta-sans", "open-sans"}},
      {"query trimmed and lower-cased",
       {.query = "  MONO "},
       {"system:ui-monospace", "system:monospace", "system:DejaVu Sans Mono", "jetbrains-mono"}},
      {"query matches ids", {.query = "system", .source = FontSource::kSystem}, kSystemIds},
      {"monospaced false",
       {.source = FontSource::kSystem, .monospaced = false},
       {"system:system-ui", "system:sans-serif", "system:serif", "system:DejaVu Sans",
        "system:Noto Sans Serif", "system:PT Serif"}},
  };
  for (const auto& c : cases) {
    // All rows share one assertion, so the trace is what tells which row failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids(scan_inventory(root.path(), c.query, kInstalled, catalog)), c.expected);
  }
}

// The 150 catalog families and nine system entries make 159 candidates, more than either bound, so
// the sizes 50 and 100 can only come from the limits.
TEST(FontInventory, LimitsDefaultToFiftyAndCapAtAHundred) {
  testing::ScratchDir root;
  GoogleFontCatalog many;
  for (int i = 0; i < 150; ++i)
    many.families.push_back(inventory_row(fmt::format("f-{:03}", i), fmt::format("F {:03}", i),
                                          FontCategory::kSerif, false,
                                          static_cast<std::uint64_t>(i)));
  EXPECT_EQ(scan_inventory(root.path(), {}, kInstalled, many).size(), 50u);
  EXPECT_EQ(scan_inventory(root.path(), {.limit = 500}, kInstalled, many).size(), 100u);
}

TEST(FontInventory, EntriesCarryStacksCategoriesAndCacheMarkers) {
  testing::ScratchDir root;
  const fs::path cache = google_cache_dir(root.path());
  // Three states of the marker are set up: roboto has a regular manifest.json, open-sans has a
  // folder of that name, and the other Google families have nothing.
  fs::create_directories(cache / "roboto");
  testing::write_file(cache / "roboto" / "manifest.json", "{}");
  fs::create_directories(cache / "open-sans" / "manifest.json");  // a folder is no marker
  auto list = scan_inventory(root.path(), {.limit = 100}, kInstalled, small_catalog());
  // Gives a copy of the entry, or a default FontOption when the id is not listed; an empty id in
  // the result therefore means absent.
  auto find = [&](std::string_view id) {
    auto it = std::find_if(list.begin(), list.end(), [&](auto& o) { return o.id == id; });
    return it == list.end() ? FontOption{} : *it;
  };
  // These categories come from the family names alone: "Serif" at the end gives serif for PT
  // Serif, but "Sans Serif" must be recognised as sans-serif.
  EXPECT_EQ(find("system:PT Serif").category, FontCategory::kSerif);
  EXPECT_EQ(find("system:Noto Sans Serif").category, FontCategory::kSansSerif);
  EXPECT_EQ(find("system:DejaVu Sans Mono").category, FontCategory::kMonospace);
  EXPECT_EQ(find("system:DejaVu Sans Mono").css_stack,
            "'DejaVu Sans Mono', ui-monospace, monospace");
  EXPECT_TRUE(find("system:DejaVu Sans").cached);
  EXPECT_TRUE(find("roboto").cached);
  EXPECT_FALSE(find("open-sans").cached);
  EXPECT_EQ(find("system:Monospace").id, "");  // the generic entry stands for it

  // ordered_json keeps the keys in the order they were written. The plain json type sorts them,
  // which would hide a change in key order.
  auto json = nlohmann::ordered_json::parse(font_options_json({find("roboto")}));
  std::vector<std::string> keys;
  for (auto& [k, v] : json[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "family", "cssStack", "source", "category",
                                            "monospaced", "cached"}));
  EXPECT_EQ(json[0]["source"], "google");
  EXPECT_EQ(json[0]["category"], "sans-serif");
}

TEST(FontInventory, SchemaDescribesEveryField) {
  // Key order is of no interest here, so the plain json type will do; arrays are still compared in
  // order, which matters for the category list below.
  auto schema = nlohmann::json::parse(font_options_schema());
  EXPECT_EQ(schema["type"], "array");
  EXPECT_EQ(schema["items"]["$ref"], "#/$defs/FontOption");
  const auto& option = schema["$defs"]["FontOption"];
  EXPECT_EQ(option["description"], "One entry returned to the settings picker.");
  // One for each field in the FontOption record table, since none of them is optional.
  EXPECT_EQ(option["required"].size(), 7u);
  EXPECT_EQ(option["properties"]["source"]["$ref"], "#/$defs/FontSource");
  EXPECT_EQ(option["properties"]["cached"]["description"],
            "Google cache marker exists locally; system entries are always true.");
  EXPECT_EQ(schema["$defs"]["FontCategory"]["enum"],
            nlohmann::json({"sans-serif", "serif", "monospace", "display", "handwriting"}));
}

// The installed families come from fontconfig: here four packaged faces chosen by a
// configuration of the test's own, whose rules call C059 (a name that says nothing of it)
// and DejaVu Serif serif and DejaVu Sans sans-serif, as the packages' own rules do.
TEST(InstalledFamilies, ReadsFamiliesFixedPitchAndGenericFromFontconfig) {
  // Fonts, configuration and fontconfig's cache all live in the scratch folder, so the machine's
  // other fonts cannot enter the result.
  testing::ScratchDir dir;
  const fs::path fonts = dir / "fonts";
  fs::create_directories(fonts);
  // copy_file throws when its source is missing, so this test needs the DejaVu and URW base35 font
  // packages installed at these paths.
  for (const char* f : {"DejaVuSans.ttf", "DejaVuSansMono.ttf", "DejaVuSerif.ttf"})
    fs::copy_file(fs::path("/usr/share/fonts/truetype/dejavu") / f, fonts / f);
  fs::copy_file("/usr/share/fonts/opentype/urw-base35/C059-Roman.otf", fonts / "C059-Roman.otf");
  // Builds one fontconfig rule that says which families to prefer for a generic name; these rules
  // are where the expected categories come from.
  auto alias = [](const char* generic, std::vector<const char*> families) {
    std::string out = std::string("<alias><family>") + generic + "</family><prefer>";
    for (const char* f : families) out += std::string("<family>") + f + "</family>";
    return out + "</prefer></alias>";
  };
  testing::write_file(dir / "fonts.conf",
                      "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                      "<fontconfig><dir>" +
                          fonts.string() + "</dir><cachedir>" + (dir / "cache").string() +
                          "</cachedir>" + alias("serif", {"DejaVu Serif", "C059"}) +
                          alias("sans-serif", {"DejaVu Sans"}) +
                          alias("monospace", {"DejaVu Sans Mono"}) + "</fontconfig>\n");
  // Has to be set before the read below. The test calls read_installed_families rather than
  // system_families because the latter keeps its first result for the whole process and could
  // ignore this configuration.
  testing::ScopedEnv config("FONTCONFIG_FILE", (dir / "fonts.conf").string());
  const auto families = read_installed_families();
  // DejaVu Sans Mono has no category although the rules prefer it for monospace: at this stage its
  // fixed pitch is carried by the flag alone. The scan below still lists it as kMonospace.
  EXPECT_EQ(families, (std::vector<SystemFamily>{{"C059", false, FontCategory::kSerif},
                                                 {"DejaVu Sans", false, FontCategory::kSansSerif},
                                                 {"DejaVu Sans Mono", true, std::nullopt},
                                                 {"DejaVu Serif", false, FontCategory::kSerif}}));
  // The empty catalog and the system filter leave only generic and installed entries to look up.
  auto listed = scan_inventory(dir.path(), {.source = FontSource::kSystem}, families, {});
  std::map<std::string, FontCategory> categories;
  for (const auto& option : listed) categories[option.family] = option.category;
  EXPECT_EQ(categories["C059"], FontCategory::kSerif);
  EXPECT_EQ(categories["DejaVu Sans"], FontCategory::kSansSerif);
  EXPECT_EQ(categories["DejaVu Sans Mono"], FontCategory::kMonospace);
}

}  // namespace
}  // namespace korvel::fonts
