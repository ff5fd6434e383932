/*
 * Builds the theme list from the compiled-in table and the files on disk, and writes it out as
 * JSON. The names are collected first; for each one the tokens, meta, settings and problem are
 * then looked up separately, so a damaged file still gets an entry that says what is wrong with
 * it. The preview applies the theme's settings to the current configuration without saving
 * anything. Serialization works only on the finished records and returns an error instead of
 * partial text.
 */
#include "core/themes/list.hpp"

#include <algorithm>
#include <system_error>

#include "core/base/bounded_read.hpp"
#include "core/base/json_string.hpp"
#include "core/base/log.hpp"
#include "core/config/page_form.hpp"
#include "core/json/record_schema.hpp"
#include "core/json/writer.hpp"
#include "core/themes/bundled.hpp"
#include "core/themes/list_tables.hpp"

namespace korvel::themes {
namespace {

namespace fs = std::filesystem;

// A token the theme lacks becomes an empty string, so a swatch or font field is present but blank.
std::string token(const TokenMap& tokens, const char* name) {
  auto it = tokens.find(name);
  return it == tokens.end() ? std::string() : it->second;
}

void write_font(json::Writer& w, const char* key, const ThemeFont& font) {
  w.key(key);
  w.begin_object();
  w.key("family");
  w.string(font.family);
  w.key("source");
  w.string(font.source);
  w.end_object();
}

}  // namespace

std::vector<std::string> theme_names(const fs::path& data_root) {
  std::vector<std::string> names;
  for (const auto& row : bundled_themes()) names.push_back(row.name);
  std::error_code ec;
  fs::directory_iterator it(data_root / "themes", ec);
  // A missing themes directory sets the error code and skips the loop, leaving the compiled-in
  // names. An error while advancing ends the scan but keeps the names found so far.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string file = it->path().filename().string();
    auto dot = file.rfind('.');
    // Splits at the last dot: "night.json" gives "night", while ".json" has its dot at position 0
    // and is skipped because its stem would be empty.
    if (dot == std::string::npos || dot == 0 || file.substr(dot + 1) != "json") continue;
    std::string stem = file.substr(0, dot);
    if (base::is_valid_utf8(stem)) names.push_back(std::move(stem));
  }
  // Sorting is needed for more than display: unique drops only neighbouring duplicates, such as a
  // drop-in file that shares a compiled-in theme's name.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::optional<ThemeMeta> drop_in_meta(const fs::path& data_root, std::string_view name) {
  auto doc = load_drop_in(data_root, name);
  if (!doc || doc->meta.empty()) return std::nullopt;
  return doc->meta;
}

std::optional<ThemeProblem> drop_in_problem(const fs::path& data_root, std::string_view name) {
  // The name is checked before a path is built from it; an invalid one reports no problem.
  if (!is_theme_name(name)) return std::nullopt;
  const fs::path path = drop_in_path(data_root, name);
  auto text = base::read_bounded(path, base::kThemeFileCap);
  if (!text) {
    // No file means there is nothing to report, as for a compiled-in theme without a drop-in; any
    // other read failure is a problem.
    if (base::is_missing(text.error())) return std::nullopt;
    return ThemeProblem{ThemeError::io("read", path, text.error().message()).message(), true};
  }
  if (!base::is_valid_utf8(*text))
    return ThemeProblem{
        ThemeError::io("read", path, "stream did not contain valid UTF-8").message(), true};
  // The text is parsed as plain JSON before the theme parser sees it, which separates the two
  // kinds of problem. Broken syntax or a top level that is not an object marks the file
  // unreadable; a document refused only by the stricter theme rules is reported with the flag off.
  auto tree = json::parse_tree(*text);
  if (!tree) return ThemeProblem{ThemeError::parse(path, tree.error()).message(), true};
  if (!tree->is_object())
    return ThemeProblem{
        ThemeError::parse(path, "expected a JSON object, found " + json::describe(*tree)).message(),
        true};
  auto document = parse_theme_document(*text);
  if (!document)
    return ThemeProblem{ThemeError::invalid_document(std::move(document).error()).message(), false};
  return std::nullopt;
}

ThemePreview theme_preview(const config::KorvelConfig& current, const TokenMap& tokens,
                           const ThemeSettings& block) {
  auto [applied, refusals] = settings::apply_theme_settings(current, block);
  for (const auto& message : refusals)
    log::warn("korvel_core::themes", "ignored invalid theme setting in preview",
              {{"warning", message}});
  ThemePreview preview{applied.layout, applied.appearance};
  // Set after the settings are applied, so the theme's own tokens replace whatever the current
  // appearance carried, including the user's overrides.
  preview.appearance.tokens = tokens;
  return preview;
}

std::vector<ThemeInfo> list_themes(const fs::path& data_root, const config::KorvelConfig& current) {
  std::vector<ThemeInfo> out;
  for (auto& name : theme_names(data_root)) {
    ThemeInfo info;
    auto tokens = resolve_active_tokens(data_root, name);
    // The compiled-in table decides this, so a drop-in file with the name of a compiled-in theme
    // is still listed as "bundled".
    info.source = find_bundled(name) ? "bundled" : "dropin";
    info.active = name == current.theme;
    info.meta = drop_in_meta(data_root, name);
    info.colors = {token(tokens, "--kv-accent"), token(tokens, "--kv-accent-2"),
                   token(tokens, "--kv-bar-bg"), token(tokens, "--kv-text")};
    info.fonts = {{token(tokens, "--kv-font-sans"), token(tokens, "--kv-font-sans-source")},
                  {token(tokens, "--kv-font-mono"), token(tokens, "--kv-font-mono-source")}};
    info.preview = theme_preview(current, tokens, theme_settings(data_root, name));
    info.problem = drop_in_problem(data_root, name);
    // Moved only now, because the lookups above still read the name.
    info.name = std::move(name);
    out.push_back(std::move(info));
  }
  return out;
}

std::expected<std::string, std::string> serialize_theme_list(const std::vector<ThemeInfo>& themes) {
  json::Writer w;
  w.begin_array();
  for (const auto& t : themes) {
    w.begin_object();
    w.key("name");
    w.string(t.name);
    w.key("source");
    w.string(t.source);
    w.key("active");
    w.boolean(t.active);
    w.key("colors");
    w.begin_object();
    w.key("accent");
    w.string(t.colors.accent);
    w.key("accent2");
    w.string(t.colors.accent2);
    w.key("surface");
    w.string(t.colors.surface);
    w.key("text");
    w.string(t.colors.text);
    w.end_object();
    w.key("fonts");
    w.begin_object();
    write_font(w, "sans", t.fonts.sans);
    write_font(w, "mono", t.fonts.mono);
    w.end_object();
    w.key("preview");
    w.begin_object();
    // The layout and appearance writers can fail by themselves; returning here drops the
    // unfinished text along with the writer.
    if (auto done = config::write_layout_field(w, t.preview.layout); !done)
      return std::unexpected(done.error());
    if (auto done = config::write_appearance_field(w, t.preview.appearance); !done)
      return std::unexpected(done.error());
    w.end_object();
    if (t.meta) {
      w.key("meta");
      w.begin_object();
      const std::pair<const char*, const std::optional<std::string>*> fields[] = {
          {"name", &t.meta->name},
          {"author", &t.meta->author},
          {"version", &t.meta->version},
          {"description", &t.meta->description}};
      for (const auto& [key, value] : fields) {
        // A meta field without a value is left out rather than written as null.
        if (!*value) continue;
        w.key(key);
        w.string(**value);
      }
      w.end_object();
    }
    if (t.problem) {
      w.key("problem");
      w.begin_object();
      w.key("message");
      w.string(t.problem->message);
      w.key("unreadable");
      w.boolean(t.problem->unreadable);
      w.end_object();
    }
    w.end_object();
  }
  w.end_array();
  // The writer holds on to an error, so the calls above need no checks of their own, but the text
  // must not be taken before this one.
  if (w.error()) return std::unexpected(*w.error());
  return w.take();
}

// This and the functions below expose the record tables as schemas; the context is shared so that
// definitions gather in one place.
nlohmann::json theme_info_list_schema(json::SchemaContext& ctx) {
  return json::schema_of<std::vector<ThemeInfo>>(ctx);
}
nlohmann::json theme_info_schema(json::SchemaContext& ctx) {
  return json::schema_of<ThemeInfo>(ctx);
}
nlohmann::json theme_meta_option_schema(json::SchemaContext& ctx) {
  return json::schema_of<std::optional<ThemeMeta>>(ctx);
}
nlohmann::json theme_meta_schema(json::SchemaContext& ctx) {
  return json::schema_of<ThemeMeta>(ctx);
}
nlohmann::json theme_colors_schema(json::SchemaContext& ctx) {
  return json::schema_of<ThemeColors>(ctx);
}
nlohmann::json theme_fonts_schema(json::SchemaContext& ctx) {
  return json::schema_of<ThemeFonts>(ctx);
}
nlohmann::json theme_font_schema(json::SchemaContext& ctx) {
  return json::schema_of<ThemeFont>(ctx);
}
nlohmann::json theme_preview_schema(json::SchemaContext& ctx) {
  return json::schema_of<ThemePreview>(ctx);
}

}  // namespace korvel::themes
