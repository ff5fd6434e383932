// The Google Fonts catalog compiled into the program: which families exist, their
// category, styles and listing order, without any network request. It is parsed once, on first
// use, and read without locks afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::fonts {

enum class FontCategory : std::uint8_t { kSansSerif, kSerif, kMonospace, kDisplay, kHandwriting };

// "sans-serif", "serif", "monospace", "display", "handwriting".
std::string_view category_name(FontCategory category);
std::optional<FontCategory> category_from_name(std::string_view name);

struct GoogleFont {
  std::string id;      // stable catalog id, e.g. "jetbrains-mono"
  std::string family;  // the family name as Google Fonts spells it
  FontCategory category = FontCategory::kSansSerif;
  bool monospaced = false;            // suits the monospace slot
  std::vector<std::string> variants;  // "400", "400i", by ascending weight
  // The order of an unfiltered listing, smaller first. The packaged font metadata has no
  // popularity figure, so this is its alphabetical order of families.
  std::uint64_t popularity = 0;
};

struct GoogleFontCatalog {
  std::uint8_t version = 1;
  std::string source;
  std::uint64_t family_count = 0;
  std::vector<GoogleFont> families;

  // The row whose id equals `id` exactly, scanning in catalog order; null when there is none.
  const GoogleFont* find(std::string_view id) const;
};

// Parses and checks a catalog document. A text that does not parse, or whose version,
// family count or source is inconsistent, logs its ERROR and yields the empty catalog.
GoogleFontCatalog parse_google_font_catalog(std::string_view text);

// The compiled-in catalog; the first call parses it, later calls return the same table.
// Never fails: a broken document gives the empty catalog.
const GoogleFontCatalog& load_google_font_catalog();

// The value of the `family` parameter of a css2 stylesheet request for `font`: the weights
// nearest to 400, 500, 600 and 700 upright and to 400 italic, e.g.
// "Lato:ital,wght@0,400;0,700;1,400". The family name is not URL-encoded.
std::string google_family_spec(const GoogleFont& font);

}  // namespace korvel::fonts
