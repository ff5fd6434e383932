// The theme list the settings window and the agents show: every compiled-in theme and every
// drop-in file, with its swatch colours, fonts, meta and a preview of the layout and
// appearance that activating it would bring. Recomputed from the files on every call.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/config/model.hpp"
#include "core/json/schema.hpp"
#include "core/themes/document.hpp"

namespace korvel::themes {

struct ThemeColors {
  std::string accent, accent2, surface, text;
};
struct ThemeFont {
  std::string family, source;
};
struct ThemeFonts {
  ThemeFont sans, mono;
};
struct ThemePreview {
  config::LayoutConfig layout;
  config::AppearanceConfig appearance;  // its tokens are the theme's, without user overrides
};
// What keeps a drop-in file from drawing as it is written, in the words importing it would
// use (with line and column for a JSON error). `unreadable`: nothing of the file is used, so
// the theme would draw the compiled-in look of its name, or `default`'s.
struct ThemeProblem {
  std::string message;
  bool unreadable = false;
};

struct ThemeInfo {
  std::string name;
  std::string source;  // "bundled" or "dropin"
  bool active = false;
  ThemeColors colors;
  ThemeFonts fonts;
  ThemePreview preview;
  std::optional<ThemeMeta> meta;
  std::optional<ThemeProblem> problem;
};

// Compiled-in names and the stems of `themes/*.json`, sorted, each once.
std::vector<std::string> theme_names(const std::filesystem::path& data_root);
// The drop-in's meta when it has at least one field.
std::optional<ThemeMeta> drop_in_meta(const std::filesystem::path& data_root,
                                      std::string_view name);
// The drop-in file of `name` checked as an import would check it; none when there is no
// such file or it would import as it is.
std::optional<ThemeProblem> drop_in_problem(const std::filesystem::path& data_root,
                                            std::string_view name);
// Never fails; unreadable drop-ins list with the `default` look and their problem.
std::vector<ThemeInfo> list_themes(const std::filesystem::path& data_root,
                                   const config::KorvelConfig& current);
// The look `current` would take on with `tokens` and `block`; refused settings are skipped
// with a WARN. Nothing is saved.
ThemePreview theme_preview(const config::KorvelConfig& current, const TokenMap& tokens,
                           const ThemeSettings& block);

[[nodiscard]] std::expected<std::string, std::string> serialize_theme_list(
    const std::vector<ThemeInfo>& themes);

// The JSON Schemas of the list's records for the agents' tool catalogue, from their record
// tables. Each defines its record (and those it refers to) under `$defs` of `ctx` on first
// use and returns the reference; the list gives {"type": "array", "items": <ThemeInfo>} and
// the meta option anyOf [<ThemeMeta>, null].
nlohmann::json theme_info_list_schema(json::SchemaContext& ctx);
nlohmann::json theme_info_schema(json::SchemaContext& ctx);
nlohmann::json theme_meta_option_schema(json::SchemaContext& ctx);
nlohmann::json theme_meta_schema(json::SchemaContext& ctx);
nlohmann::json theme_colors_schema(json::SchemaContext& ctx);
nlohmann::json theme_fonts_schema(json::SchemaContext& ctx);
nlohmann::json theme_font_schema(json::SchemaContext& ctx);
nlohmann::json theme_preview_schema(json::SchemaContext& ctx);

}  // namespace korvel::themes
