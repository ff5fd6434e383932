#include "app/surfaces/settings_window.hpp"

#include <gtk/gtk.h>

#include <array>

#include <nlohmann/json.hpp>

#include "app/webshell/shell.hpp"
#include "core/base/error.hpp"

namespace korvel::surfaces {
namespace {

constexpr std::array<std::string_view, 19> kGroups = {
    "bar/layout",    "bar/themes",     "bar/colors",     "bar/behavior", "bar/appearance",
    "bar/community", "design",         "design/themes",  "plugins",      "plugins/store",
    "shortcuts",     "system",         "system/general", "system/audio", "system/advanced",
    "system/about",  "system/updates", "system/legal",   "legal"};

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
  for (std::string_view g : kGroups)
    if (requested == g) return std::string(requested);
  // The tray's "About korvel…" asks for `info`: the About page, not the group's first page.
  if (requested == "info") return "system/about";
  if (requested == "tiles") return "plugins";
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
