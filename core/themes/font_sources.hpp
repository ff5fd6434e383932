// Derives the two font-family tokens of the appearance section from their source tokens
// (`--kv-font-sans-source` / `--kv-font-mono-source` holding "google:{family id}"), in the
// section's map of custom property names to CSS values.
//
// The built-in font catalog is owned by the fonts feature; until it is registered the
// catalog is empty, so every source names an unknown family and the slots stay as they are.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::themes {

// Sets `--kv-font-sans` / `--kv-font-mono` when the matching source token names a family of
// the catalog; leaves a slot unchanged otherwise. Never fails.
void apply_font_sources(std::map<std::string, std::string>& tokens);

// The catalog lookup: the CSS font stack of a family id for the sans or mono slot, or
// nullopt for an unknown id. Installed once by the fonts feature.
using FontStackLookup = std::function<std::optional<std::string>(std::string_view id, bool mono)>;
void set_font_catalog(FontStackLookup lookup);

}  // namespace korvel::themes
