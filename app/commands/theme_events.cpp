/*
 * Resolves a theme's tokens from the data root at the time of the call, writes them as compact
 * JSON and emits that through the shell.
 */
#include "app/commands/theme_events.hpp"

#include "app/webshell/shell.hpp"
#include "core/json/writer.hpp"
#include "core/themes/bundled.hpp"

namespace korvel::commands {

std::string theme_changed_payload(const std::filesystem::path& data_root, std::string_view name) {
  json::Writer w;
  w.begin_object();
  w.key("theme");
  w.begin_object();
  // Tokens sit in their own object, so none can clash with `themeName` beside it.
  for (const auto& [token, value] : themes::resolve_configured_tokens(data_root, name)) {
    w.key(token);
    w.string(value);
  }
  w.end_object();
  w.key("themeName");
  w.string(name);
  w.end_object();
  return w.take();
}

void emit_theme_changed(webshell::Shell& shell, const std::filesystem::path& data_root,
                        std::string_view name) {
  shell.emit("theme-changed", theme_changed_payload(data_root, name));
}

}  // namespace korvel::commands
