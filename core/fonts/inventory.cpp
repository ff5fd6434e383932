/*
 * Builds the list of fonts a user can choose from: generic CSS names, families installed on the
 * system and rows of the Google catalog. Installed families are read through fontconfig once per
 * process and handed, with the catalog, to the longer scan_inventory, which collects candidates,
 * filters them up to a limit and then looks up which Google fonts are cached. Names are compared
 * after unicode_lower, so both sides of a comparison have to go through it. The result can be
 * written as JSON, with a schema made from the same type.
 */
#include "core/fonts/inventory.hpp"

#include <fontconfig/fontconfig.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "core/fonts/inventory_tables.hpp"
#include "core/fonts/stacks.hpp"
#include "core/json/record_schema.hpp"

namespace korvel::fonts {
namespace {

// Applies when the query names no limit; larger requests are cut to kMaxLimit.
constexpr std::uint64_t kDefaultLimit = 50;
constexpr std::uint64_t kMaxLimit = 100;

struct Generic {
  std::string_view name;
  FontCategory category;
  bool monospaced;
};
// Names must be lower-case, because scan_inventory compares them with lower-cased family names to
// drop an installed family that repeats a generic one.
constexpr Generic kGenerics[] = {
    {"system-ui", FontCategory::kSansSerif, false},
    {"sans-serif", FontCategory::kSansSerif, false},
    {"serif", FontCategory::kSerif, false},
    {"ui-monospace", FontCategory::kMonospace, true},
    {"monospace", FontCategory::kMonospace, true},
};

// ICU strips Unicode white space at both ends, not just ASCII blanks, and ill-formed UTF-8 comes
// back as U+FFFD.
std::string unicode_trim(std::string_view text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  s.trim();
  std::string out;
  s.toUTF8String(out);
  return out;
}

// The download writes the manifest last, so its presence marks a finished family. Its content is
// not checked here, and a file-system error counts as not cached.
bool is_cached(const std::filesystem::path& cache_root, const std::string& id) {
  std::error_code ec;
  return std::filesystem::is_regular_file(cache_root / id / "manifest.json", ec);
}

}  // namespace

std::string_view source_name(FontSource source) {
  return source == FontSource::kGoogle ? "google" : "system";
}

// Matches exactly and gives nothing for other names; the inverse of source_name.
std::optional<FontSource> source_from_name(std::string_view name) {
  if (name == "system") return FontSource::kSystem;
  if (name == "google") return FontSource::kGoogle;
  return std::nullopt;
}

// The root locale keeps the result independent of the user's language; under Turkish rules "I"
// would become a dotless i and keys would stop matching.
std::string unicode_lower(std::string_view text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

namespace {

// The lower-cased families fontconfig's configuration lists for one generic name: the
// pattern of that name after the configuration's substitutions.
std::set<std::string> generic_members(FcConfig* config, const char* generic) {
  std::set<std::string> out;
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(generic));
  // Substitution applies the configuration's rules, which add the families preferred for the
  // generic name. Without it the pattern would hold just that name; if it fails the set stays
  // empty.
  if (FcConfigSubstitute(config, pattern, FcMatchPattern)) {
    // The string belongs to the pattern, so it is copied into `out` before the pattern is
    // destroyed.
    FcChar8* family = nullptr;
    for (int n = 0; FcPatternGetString(pattern, FC_FAMILY, n, &family) == FcResultMatch; ++n)
      out.insert(unicode_lower(unicode_trim(reinterpret_cast<const char*>(family))));
  }
  FcPatternDestroy(pattern);
  return out;
}

// The one generic family the configuration's lists put `key` (lower-cased) in.
std::optional<FontCategory> listed_category(
    const std::vector<std::pair<FontCategory, std::set<std::string>>>& lists,
    const std::string& key) {
  // Stays empty both for a family in no list and for one in two; scan_inventory then goes by the
  // family's name.
  std::optional<FontCategory> found;
  for (const auto& [category, members] : lists) {
    if (!members.contains(key)) continue;
    if (found) return std::nullopt;  // named for two generics: fontconfig does not tell
    found = category;
  }
  return found;
}

}  // namespace

// Merges all faces into one entry per lower-cased name and returns them sorted by that key. The
// configuration is loaded for this call and destroyed at its end, so everything kept is copied out
// first. Without a configuration the list is empty.
std::vector<SystemFamily> read_installed_families() {
  std::map<std::string, SystemFamily> by_key;
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return {};
  const std::vector<std::pair<FontCategory, std::set<std::string>>> lists = {
      {FontCategory::kSansSerif, generic_members(config, "sans-serif")},
      {FontCategory::kSerif, generic_members(config, "serif")},
      {FontCategory::kHandwriting, generic_members(config, "cursive")},
      {FontCategory::kDisplay, generic_members(config, "fantasy")},
  };
  // An empty pattern matches every font; the object set limits what is returned to family and
  // spacing.
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_SPACING, nullptr);
  FcFontSet* set = FcFontList(config, pattern, objects);
  if (set) {
    for (int i = 0; i < set->nfont; ++i) {
      FcPattern* face = set->fonts[i];
      // Spacing values grow from proportional (0) over dual (90) and mono (100) to charcell (110),
      // so the comparison takes the last three as fixed. A face without the property counts as
      // proportional.
      int spacing = FC_PROPORTIONAL;
      bool fixed =
          FcPatternGetInteger(face, FC_SPACING, 0, &spacing) == FcResultMatch && spacing >= FC_DUAL;
      FcChar8* family = nullptr;
      // A face can carry several family names, for instance in different languages; each becomes
      // an entry of its own.
      for (int n = 0; FcPatternGetString(face, FC_FAMILY, n, &family) == FcResultMatch; ++n) {
        std::string name = unicode_trim(reinterpret_cast<const char*>(family));
        if (name.empty()) continue;
        std::string key = unicode_lower(name);
        auto category = listed_category(lists, key);
        // The first spelling seen is the one shown. Later faces can only switch monospaced on, so
        // a single fixed-width face marks the whole family.
        auto [it, added] = by_key.try_emplace(key, SystemFamily{name, fixed, category});
        if (!added && fixed) it->second.monospaced = true;
      }
    }
    FcFontSetDestroy(set);
  }
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  FcConfigDestroy(config);
  std::vector<SystemFamily> out;
  out.reserve(by_key.size());
  for (auto& [key, family] : by_key) out.push_back(std::move(family));
  return out;
}

// Read on the first call and kept until the process ends, so a font installed later is not listed
// before a restart. Initialising the static is thread-safe.
const std::vector<SystemFamily>& system_families() {
  static const std::vector<SystemFamily> families = read_installed_families();
  return families;
}

std::filesystem::path google_cache_dir(const std::filesystem::path& data_root) {
  return data_root / "cache" / "fonts" / "google";
}

// Candidates are ordered generics, installed families, Google rows, and the limit cuts from the
// end. With 60 installed families, no filter and the default limit of 50, the result is 5 generics
// and 45 families, and no Google row.
std::vector<FontOption> scan_inventory(const std::filesystem::path& data_root,
                                       const InventoryQuery& q,
                                       std::span<const SystemFamily> families,
                                       const GoogleFontCatalog& catalog) {
  std::optional<std::string> query;
  // A query of nothing but white space counts as no query, which also selects the popularity order
  // below.
  if (q.query) {
    std::string trimmed = unicode_trim(*q.query);
    if (!trimmed.empty()) query = unicode_lower(trimmed);
  }
  std::uint64_t limit = std::min(q.limit.value_or(kDefaultLimit), kMaxLimit);
  if (limit == 0) return {};

  std::vector<FontOption> candidates;
  if (q.source != FontSource::kGoogle) {
    for (const auto& g : kGenerics)
      candidates.push_back({"system:" + std::string(g.name), std::string(g.name),
                            font_family_stack(g.name, g.category, g.monospaced),
                            FontSource::kSystem, g.category, g.monospaced, true});
    for (const auto& f : families) {
      std::string lower = unicode_lower(f.name);
      bool generic = std::any_of(std::begin(kGenerics), std::end(kGenerics),
                                 [&](const Generic& g) { return g.name == lower; });
      if (generic) continue;
      // Fixed width decides first, then fontconfig's lists, then the name: "Foo Serif" becomes
      // serif, while "Foo Sans Serif" contains both words and becomes sans-serif.
      FontCategory category =
          f.monospaced ? FontCategory::kMonospace
          : f.category ? *f.category
          : (lower.find("serif") != std::string::npos && lower.find("sans") == std::string::npos)
              ? FontCategory::kSerif
              : FontCategory::kSansSerif;
      candidates.push_back({"system:" + f.name, f.name,
                            font_family_stack(f.name, category, f.monospaced), FontSource::kSystem,
                            category, f.monospaced, true});
    }
  }
  if (q.source != FontSource::kSystem) {
    std::vector<const GoogleFont*> rows;
    for (const auto& row : catalog.families) rows.push_back(&row);
    // A search lists Google rows by name; browsing without one lists them by ascending popularity
    // number, so 1 comes first. Both sorts are stable, so ties keep the catalog's order.
    if (query) {
      // Keys are computed once per row here, instead of lower-casing both names in every
      // comparison of the sort.
      std::vector<std::pair<std::string, const GoogleFont*>> keyed;
      for (const auto* r : rows) keyed.emplace_back(unicode_lower(r->family), r);
      std::stable_sort(keyed.begin(), keyed.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = keyed[i].second;
    } else {
      std::stable_sort(rows.begin(), rows.end(), [](const GoogleFont* a, const GoogleFont* b) {
        return a->popularity < b->popularity;
      });
    }
    for (const auto* r : rows)
      candidates.push_back({r->id, r->family,
                            font_family_stack(r->family, r->category, r->monospaced),
                            FontSource::kGoogle, r->category, r->monospaced, false});
  }

  std::vector<FontOption> kept;
  for (auto& c : candidates) {
    if (kept.size() >= limit) break;
    // The id is searched too, and ids of system entries start with "system:", so the query
    // "system" matches all of them.
    if (query && unicode_lower(c.family).find(*query) == std::string::npos &&
        c.id.find(*query) == std::string::npos)
      continue;
    if (q.monospaced && *q.monospaced != c.monospaced) continue;
    kept.push_back(std::move(c));
  }
  // Looked up after filtering, so at most 100 rows cost a file check. System entries already have
  // `cached` set to true.
  const auto cache_root = google_cache_dir(data_root);
  for (auto& k : kept)
    if (k.source == FontSource::kGoogle) k.cached = is_cached(cache_root, k.id);
  return kept;
}

std::vector<FontOption> scan_inventory(const std::filesystem::path& data_root,
                                       const InventoryQuery& query) {
  static const std::vector<SystemFamily> none;
  // A search for Google fonts alone skips fontconfig. `none` is a named object so that both
  // branches are lvalues and the reference binds without copying the list.
  const auto& families = query.source == FontSource::kGoogle ? none : system_families();
  return scan_inventory(data_root, query, families, load_google_font_catalog());
}

// A failed write gives an empty list, which the reader cannot tell from a search without matches.
std::string font_options_json(const std::vector<FontOption>& options) {
  return json::write_text(options, json::Layout::kCompact).value_or("[]");
}

std::string font_options_schema() {
  json::SchemaContext ctx;
  auto root = json::SchemaCodec<std::vector<FontOption>>::schema(ctx);
  return ctx.finish_document(std::move(root), "FontOptionList").dump(2);
}

}  // namespace korvel::fonts
