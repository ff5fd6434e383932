// The font inventory behind the font picker and the font_list command: the CSS generic
// families, the families installed on the machine (from fontconfig) and the Google Fonts
// catalog, each with a ready-to-write CSS stack, filtered by a search text, a source and the
// monospace flag, and capped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/fonts/catalog.hpp"

namespace korvel::fonts {

enum class FontSource : std::uint8_t { kSystem, kGoogle };
// "system", "google".
std::string_view source_name(FontSource source);
std::optional<FontSource> source_from_name(std::string_view name);

struct FontOption {
  std::string id;  // a catalog id, or "system:" + the family name
  std::string family;
  std::string css_stack;
  FontSource source = FontSource::kSystem;
  FontCategory category = FontCategory::kSansSerif;
  bool monospaced = false;
  bool cached = false;  // a Google family's cache marker exists; always true for system entries

  bool operator==(const FontOption&) const = default;
};

// One installed family: its name as the font spells it (trimmed), whether any of its faces
// is fixed-pitch, and the generic family fontconfig's own rules put it in (the families its
// configuration prefers for `serif`, `cursive` and `fantasy`); none when they name it for no
// generic or for more than one, and then its name decides.
struct SystemFamily {
  std::string name;
  bool monospaced = false;
  std::optional<FontCategory> category;
  bool operator==(const SystemFamily&) const = default;
};

// Reads every face fontconfig knows (with FONTCONFIG_FILE where set) and folds their family
// names, in every language a face carries, into one list ordered by lower-cased name with no
// two names equal after lower-casing. Blocks for the whole font database load.
std::vector<SystemFamily> read_installed_families();
// The process-wide list: read on the first call (concurrent first calls wait for the one
// load), the same list afterwards. Fonts installed later show after a restart.
const std::vector<SystemFamily>& system_families();

// `<data root>/cache/fonts/google`.
std::filesystem::path google_cache_dir(const std::filesystem::path& data_root);

struct InventoryQuery {
  std::optional<std::string> query;
  std::optional<FontSource> source;
  std::optional<bool> monospaced;
  std::optional<std::uint64_t> limit;  // none: 50; capped at 100
};

// The scan over given families and catalog (tests inject both).
std::vector<FontOption> scan_inventory(const std::filesystem::path& data_root,
                                       const InventoryQuery& query,
                                       std::span<const SystemFamily> families,
                                       const GoogleFontCatalog& catalog);
// The scan over the installed families and the compiled-in catalog. Blocks (the first call
// loads the font database, and it checks cache markers): run it on the blocking pool.
std::vector<FontOption> scan_inventory(const std::filesystem::path& data_root,
                                       const InventoryQuery& query);

// The list as the page command answers it: a JSON array of objects with the keys id, family,
// cssStack, source, category, monospaced, cached, in this order.
std::string font_options_json(const std::vector<FontOption>& options);
// The JSON Schema of a list of FontOption, with FontOption, FontSource and FontCategory
// under `$defs`.
std::string font_options_schema();

// Lower-cases with full Unicode case mapping (ICU's root locale).
std::string unicode_lower(std::string_view text);

}  // namespace korvel::fonts
