#include "app/surfaces/settings_window.hpp"

#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include "app/webshell/shell.hpp"
#include "core/base/error.hpp"
#include "core/config/settings_pages.hpp"

namespace korvel::surfaces {
namespace {

bool plugin_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

}  // namespace

std::string settings_title(const nlohmann::json& locale) {
  std::string title = "Settings";
  if (auto it = locale.find("settings.title"); it != locale.end() && it->is_string())
    title = it->get<std::string>();
  return title + " \u2013 korvel";
}

std::string normalize_settings_group(std::string_view requested) {
  const config::SettingsPageIds& ids = config::settings_page_ids();
  for (const std::string& page : ids.pages)
    if (requested == page) return std::string(requested);
  if (ids.aliases.contains(requested)) return std::string(requested);
  // The tray's "About korvel…" asks for `info`: the About page, not the group's first page.
  if (auto it = ids.native_aliases.find(requested); it != ids.native_aliases.end())
    return it->second;
  constexpr std::string_view kDetail = "plugins/detail/";
  if (requested.starts_with(kDetail) && plugin_id(requested.substr(kDetail.size())))
    return std::string(requested);
  return "bar";
}

std::expected<void, SurfaceError> open_settings(SurfaceManager& manager, webshell::Shell& shell,
                                                std::string_view group) {
  const std::string normalized = normalize_settings_group(group);
  return show_settings_group(manager, shell, normalized);
}

std::expected<void, SurfaceError> toggle_settings(SurfaceManager& manager, webshell::Shell& shell) {
  bool open = false;
  {
    auto state = KORVEL_TRY(manager.lock());
    open = state->settings_group.has_value();
  }
  webshell::Window* window = shell.window("settings");
  if (!window || !open) return open_settings(manager, shell, "bar");
  if (!window->visible() || !gtk_window_is_active(window->gtk_window())) {
    window->focus();
    return {};
  }
  return dismiss_surface(manager, shell, SurfaceKind::kSettings);
}

}  // namespace korvel::surfaces
