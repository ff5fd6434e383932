/*
 * Builds a full theme in layers: default settings, then the compiled-in theme of that name, then
 * the drop-in file, with later layers winning. theme_document takes no lock itself, while
 * theme_document_text takes theme_file_lock() first and then calls it. The capture below goes the
 * other way, from a config tree to a theme's flat settings block.
 */
#include "core/themes/complete.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

#include "core/fonts/stacks.hpp"
#include "core/themes/bundled.hpp"
#include "core/themes/files.hpp"

namespace korvel::themes {

std::expected<ThemeDocument, ThemeError> theme_document(const std::filesystem::path& data_root,
                                                        std::string_view name) {
  if (!is_theme_name(name)) return std::unexpected(ThemeError::invalid_name(std::string(name)));
  // Null is no error yet, since the name may belong to a drop-in alone; the not-found check waits
  // for both lookups.
  const auto* bundled = find_bundled(name);
  const auto path = drop_in_path(data_root, name);
  auto bytes = io::read_theme_bytes(path);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  std::optional<ThemeDocument> drop_in;
  // An empty optional means there is no file, so the compiled-in theme stands by itself.
  if (*bytes) {
    auto read = parse_theme_document(**bytes);
    if (!read) return std::unexpected(ThemeError::invalid_document(std::move(read).error()));
    drop_in = std::move(*read);
  }
  if (!bundled && !drop_in)
    return std::unexpected(ThemeError::not_found("no theme \"" + std::string(name) + "\""));

  ThemeDocument doc;
  doc.tokens = bundled ? bundled->document.tokens : default_theme_tokens();
  if (const auto* def = find_bundled("default")) doc.settings = def->document.settings;
  if (bundled) {
    for (const auto& [k, v] : bundled->document.settings) doc.settings[k] = v;
  }
  if (drop_in) {
    // Keys are replaced one by one, so a drop-in with only "layout.margin" changes that setting
    // and keeps the others.
    for (const auto& [k, v] : drop_in->tokens) doc.tokens[k] = v;
    for (const auto& [k, v] : drop_in->settings) doc.settings[k] = v;
    doc.meta = drop_in->meta;
  }
  fonts::apply_font_sources(doc.tokens);
  // Every document handed out must be writable.
  if (auto text = io::serialize_theme_document(doc); !text)
    return std::unexpected(std::move(text).error());
  return doc;
}

std::expected<std::string, ThemeError> theme_document_text(const std::filesystem::path& data_root,
                                                           std::string_view name) {
  std::lock_guard lock(theme_file_lock());
  auto document = theme_document(data_root, name);
  if (!document) return std::unexpected(std::move(document).error());
  return io::serialize_theme_document(*document);
}

namespace settings {

ThemeSettings capture_settings(const nlohmann::json& config_json) {
  ThemeSettings block;
  if (!config_json.is_object()) return block;
  for (auto path : ALLOWED_THEME_SETTINGS) {
    // "layout.maxWidth" becomes the pointer "/layout/maxWidth"; contains() is also true for a null
    // value, which is kept.
    std::string pointer = "/" + std::string(path);
    for (auto& c : pointer) {
      if (c == '.') c = '/';
    }
    nlohmann::json::json_pointer ptr(pointer);
    if (config_json.contains(ptr))
      block.emplace(std::string(path), json::Value(config_json.at(ptr)));
  }
  return block;
}

}  // namespace settings
}  // namespace korvel::themes
