/*
 * Turns the catalog JSON into a table of families and turns one family into the weight list of a
 * css2 request. The field readers throw a Refusal at the first bad value;
 * parse_google_font_catalog catches it, logs it and returns an empty catalog, so callers get a
 * whole table or none of it. The compiled-in text goes through the same parser once and is then
 * shared read-only. Variant strings are only checked to be strings while parsing; their weights
 * are read later, when a request is built.
 */
#include "core/fonts/catalog.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/base/log.hpp"
#include "core/json/value.hpp"

namespace korvel::fonts {
namespace detail {
// `extern` is needed because a const variable at namespace scope otherwise has internal linkage
// and could not refer to a definition in another source file.
extern const std::string_view kGoogleFontCatalogJson;
}

namespace {

constexpr std::string_view kTarget = "korvel_core::fonts";
// Must stay in the order of FontCategory, since both name functions convert between position and
// enumerator: kMonospace is 2 and gives "monospace".
constexpr std::array<std::string_view, 5> kCategoryNames = {"sans-serif", "serif", "monospace",
                                                            "display", "handwriting"};

// The parser's refusal of one field, as the ERROR event's `error` shows it.
struct Refusal {
  std::string text;
};

// The reference points into `object`, which must outlive it.
const nlohmann::json& member(const nlohmann::json& object, std::string_view key,
                             std::string_view where) {
  auto it = object.find(key);
  if (it == object.end())
    throw Refusal{std::string(where) + ": missing field `" + std::string(key) + "`"};
  return *it;
}

std::uint64_t unsigned_member(const nlohmann::json& object, std::string_view key,
                              std::string_view where) {
  const auto& v = member(object, key, where);
  // nlohmann stores 5 as unsigned, -1 as signed and 5.0 as floating point, so the last two are
  // refused even though 5.0 is a whole number.
  if (!v.is_number_unsigned())
    throw Refusal{std::string(where) + ": `" + std::string(key) +
                  "` must be a non-negative integer, found " + json::describe(v)};
  return v.get<std::uint64_t>();
}

std::string string_member(const nlohmann::json& object, std::string_view key,
                          std::string_view where) {
  const auto& v = member(object, key, where);
  if (!v.is_string())
    throw Refusal{std::string(where) + ": `" + std::string(key) + "` must be a string, found " +
                  json::describe(v)};
  return v.get<std::string>();
}

// `index` counts from 0 and only serves the error text, e.g. "families[12]: missing field `id`".
// Keys that are not asked for here are ignored.
GoogleFont row_from(const nlohmann::json& row, std::size_t index) {
  std::string where = "families[" + std::to_string(index) + "]";
  if (!row.is_object()) throw Refusal{where + " must be an object"};
  GoogleFont font;
  font.id = string_member(row, "id", where);
  font.family = string_member(row, "family", where);
  auto category = category_from_name(string_member(row, "category", where));
  if (!category) throw Refusal{where + ": unknown category"};
  font.category = *category;
  const auto& mono = member(row, "monospaced", where);
  if (!mono.is_boolean()) throw Refusal{where + ": `monospaced` must be a boolean"};
  font.monospaced = mono.get<bool>();
  const auto& variants = member(row, "variants", where);
  if (!variants.is_array()) throw Refusal{where + ": `variants` must be an array"};
  for (const auto& v : variants) {
    if (!v.is_string()) throw Refusal{where + ": `variants` must hold strings"};
    font.variants.push_back(v.get<std::string>());
  }
  font.popularity = unsigned_member(row, "popularity", where);
  return font;
}

// Reads "400" or "+400" as a 16-bit weight; anything else is no weight.
std::optional<unsigned> read_weight(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Five digits keep the value at 99999 or less, so the sum below cannot overflow. Leading zeros
  // count towards the five.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  // "65535" is the largest weight read; "65536" gives none.
  if (value > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
  return value;
}

// For each target, the available weight nearest to it; a tie goes to the one listed first.
std::vector<unsigned> pick(const std::vector<unsigned>& available,
                           std::initializer_list<unsigned> targets) {
  // With {300, 700} and targets 400, 500, 600, 700 the picks are 300, 300, 700, 700: 500 is 200
  // away from both and takes the first listed. Removing duplicates leaves {300, 700}.
  std::vector<unsigned> picked;
  if (available.empty()) return picked;
  for (unsigned target : targets) {
    unsigned best = available.front();
    unsigned best_distance = std::numeric_limits<unsigned>::max();
    for (unsigned w : available) {
      // The smaller is taken from the larger because an unsigned difference below zero would wrap
      // to a huge distance.
      unsigned distance = w > target ? w - target : target - w;
      if (distance < best_distance) {
        best = w;
        best_distance = distance;
      }
    }
    picked.push_back(best);
  }
  // std::unique drops only neighbouring duplicates, so the sort must come first. css2 also expects
  // the weights in ascending order.
  std::sort(picked.begin(), picked.end());
  picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
  return picked;
}

}  // namespace

// `category` must be one of the declared enumerators; the index is not checked.
std::string_view category_name(FontCategory category) {
  return kCategoryNames[static_cast<std::size_t>(category)];
}

std::optional<FontCategory> category_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kCategoryNames.size(); ++i) {
    if (kCategoryNames[i] == name) return static_cast<FontCategory>(i);
  }
  return std::nullopt;
}

// The pointer leads into `families` and is valid only while the catalog lives and that vector is
// unchanged.
const GoogleFont* GoogleFontCatalog::find(std::string_view id) const {
  for (const auto& font : families) {
    if (font.id == id) return &font;
  }
  return nullptr;
}

GoogleFontCatalog parse_google_font_catalog(std::string_view text) {
  GoogleFontCatalog catalog;
  try {
    auto tree = json::parse_tree(text);
    if (!tree) throw Refusal{tree.error()};
    if (!tree->is_object()) throw Refusal{"the catalog must be a JSON object"};
    auto version = unsigned_member(*tree, "version", "catalog");
    // Checked before narrowing: 257 would become 1 in 8 bits and pass as the supported version
    // below.
    if (version > 255) throw Refusal{"catalog: `version` must fit in 8 bits"};
    catalog.version = static_cast<std::uint8_t>(version);
    catalog.source = string_member(*tree, "source", "catalog");
    catalog.family_count = unsigned_member(*tree, "familyCount", "catalog");
    const auto& families = member(*tree, "families", "catalog");
    if (!families.is_array()) throw Refusal{"catalog: `families` must be an array"};
    catalog.families.reserve(families.size());
    for (std::size_t i = 0; i < families.size(); ++i)
      catalog.families.push_back(row_from(families[i], i));
  } catch (const Refusal& refusal) {
    log::error(kTarget, "bundled Google Fonts catalog is invalid", {{"error", refusal.text}});
    // Returns a new object because `catalog` may already hold the rows read before the bad one.
    return GoogleFontCatalog{};
  }
  // The document states its own number of families, so a list that lost or gained rows is noticed
  // here.
  if (catalog.version != 1 || catalog.family_count != catalog.families.size() ||
      !catalog.source.starts_with("https://")) {
    log::error(kTarget, "bundled Google Fonts catalog metadata is inconsistent");
    return GoogleFontCatalog{};
  }
  return catalog;
}

const GoogleFontCatalog& load_google_font_catalog() {
  // The language runs this initializer once even when several threads make the first call; the
  // others wait for it to finish.
  static const GoogleFontCatalog catalog =
      parse_google_font_catalog(detail::kGoogleFontCatalogJson);
  return catalog;
}

std::string google_family_spec(const GoogleFont& font) {
  std::vector<unsigned> upright;
  std::vector<unsigned> italic;
  for (std::string_view v : font.variants) {
    // A trailing "i" marks italic: "400i" goes to the italic list as 400. A variant whose rest is
    // not a weight is skipped without an error.
    if (v.ends_with('i')) {
      while (v.ends_with('i')) v.remove_suffix(1);
      if (auto w = read_weight(v)) italic.push_back(*w);
    } else if (auto w = read_weight(v)) {
      upright.push_back(*w);
    }
  }
  auto up = pick(upright, {400, 500, 600, 700});
  auto it = pick(italic, {400});
  std::string out = font.family;
  // `first` is shared by both calls for the italic form, so a semicolon also separates the last
  // upright entry from the first italic one.
  auto join = [&](std::string_view prefix, const std::vector<unsigned>& weights, bool& first) {
    for (unsigned w : weights) {
      if (!first) out += ';';
      first = false;
      out += prefix;
      out += std::to_string(w);
    }
  };
  bool first = true;
  // Without italics the short form is enough, e.g. "Name:wght@400;700". Otherwise each weight
  // carries its italic flag: upright 300 and italic 700 give "Name:ital,wght@0,300;1,700", with
  // all 0 entries before the 1 entries as css2 expects.
  if (!up.empty() && it.empty()) {
    out += ":wght@";
    join("", up, first);
  } else {
    out += ":ital,wght@";
    join("0,", up, first);
    join("1,", it, first);
  }
  return out;
}

}  // namespace korvel::fonts
