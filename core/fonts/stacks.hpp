// Font stacks and font-source tokens. A theme's two font slots each pair a CSS family list
// (`--kv-font-sans`, `--kv-font-mono`) with a source token (`--kv-font-sans-source`,
// `--kv-font-mono-source`) holding "system" or "google:" and a catalog id; a Google source
// makes the family list that family's canonical quoted stack.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/fonts/catalog.hpp"

namespace korvel::fonts {

// The CSS family list for one family: a generic keyword ("serif", "UI-Monospace") gives its
// own stack unquoted; any other name is quoted and escaped and gets the generic fallback
// of its category ("'Inter', system-ui, sans-serif"). Never fails.
std::string font_family_stack(std::string_view family, FontCategory category, bool monospaced);

// Nothing when `value` is "system" or "google:" followed by an id of `catalog`; otherwise
// the reason, e.g. "must be `system` or `google:<catalog-id>`".
std::optional<std::string> validate_font_source(std::string_view value,
                                                const GoogleFontCatalog& catalog);
// The same against the compiled-in catalog.
std::optional<std::string> validate_font_source(std::string_view value);

// Sets `--kv-font-sans` / `--kv-font-mono` to the stack of the family their source token
// names; leaves a slot unchanged when its source is absent, "system", malformed or an
// unknown id. The mono slot always gets the monospace fallback. Reports nothing.
void apply_font_sources(std::map<std::string, std::string>& tokens,
                        const GoogleFontCatalog& catalog);
// The same against the compiled-in catalog.
void apply_font_sources(std::map<std::string, std::string>& tokens);

}  // namespace korvel::fonts
