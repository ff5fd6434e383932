// The four compiled-in themes and token resolution: where a theme name becomes the token
// map every window shows and the one-shot settings block it brings. Drop-in files in the
// `themes` folder patch a compiled-in theme of the same name or add new ones; they are read
// leniently (a bad token or block is skipped with a warning) and anew at every lookup.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/themes/document.hpp"

namespace korvel::themes {

struct BundledTheme {
  std::string name;
  ThemeDocument document;
};

// `default`, `paper`, `terminal`, `topbar`, built once on first use; a text that failed to
// read is left out (logged at ERROR).
std::span<const BundledTheme> bundled_themes();
// The row named exactly `name`, or null.
const BundledTheme* find_bundled(std::string_view name);
// The tokens of `default`; empty when that row is missing.
const TokenMap& default_theme_tokens();

// Reads a theme text leniently; nothing when it is not a JSON object. `label` names the
// source in the warnings: the theme's name for compiled-in texts, the path for drop-ins.
std::optional<ThemeDocument> parse_theme_lenient(std::string_view text, std::string_view label,
                                                 bool compiled_in);

// `<data root>/themes/<name>.json`; no check of the name.
std::filesystem::path drop_in_path(const std::filesystem::path& data_root, std::string_view name);

// The drop-in of `name` read leniently; nothing (with a warning, except for a missing
// file) when the name is not a theme name, the file cannot be read or is not an object.
std::optional<ThemeDocument> load_drop_in(const std::filesystem::path& data_root,
                                          std::string_view name);

// The complete token map of any theme name: the compiled-in theme of that name (else
// `default`), the drop-in's tokens laid over it, then the font sources applied. Never fails.
TokenMap resolve_active_tokens(const std::filesystem::path& data_root, std::string_view name);

// The same for the theme the settings name. A name that is neither compiled in nor a
// drop-in file (a typo in config.json) draws `default`'s tokens, which is said once at WARN;
// said again only after the settings named a theme that exists, or another unknown one.
TokenMap resolve_configured_tokens(const std::filesystem::path& data_root, std::string_view name);

// The settings block: the compiled-in block of that name (else none) with the drop-in's
// block laid over it. Paths and values are checked only when the block is applied.
ThemeSettings theme_settings(const std::filesystem::path& data_root, std::string_view name);

}  // namespace korvel::themes
