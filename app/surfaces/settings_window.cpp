/*
 * Turns a requested settings group into one the pages can show and passes it on to
 * show_settings_group. The accepted names come from a built-in JSON table, read once, with a few
 * fixed rules for names outside it. Toggling combines the group recorded in the surface state with
 * the real state of the GTK window to choose between opening, raising and dismissing.
 */
#include "app/surfaces/settings_window.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "app/webshell/shell.hpp"
#include "core/base/error.hpp"

namespace korvel::surfaces {

namespace detail {
extern const std::string_view kSettingsPagesJson;
}

namespace {

// Every page id and short name the settings pages know (shell/src/components/settings/
// pages.json, built in): the window opens one of them as it is asked.
const std::set<std::string, std::less<>>& known_groups() {
  // Parsed on the first call and kept for the life of the process. Malformed JSON or a missing key
  // throws out of that call, and the next call tries again.
  static const std::set<std::string, std::less<>> groups = [] {
    std::set<std::string, std::less<>> out;
    const auto map = nlohmann::json::parse(detail::kSettingsPagesJson);
    for (const auto& page : map.at("pages")) out.insert(page.at("id").get<std::string>());
    // Only the alias names are kept, not the pages they stand for: an alias passes through
    // normalisation unchanged.
    for (const auto& [alias, page] : map.at("aliases").items()) out.insert(alias);
    return out;
  }();
  return groups;
}

// A slash is refused like any other character outside the set, so a request cannot name anything
// below a plugin's detail page. `my-tile2` passes, `My-Tile` and the empty id do not.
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
  // `settings.title` is one flat key, not a path into nested objects. A value that is not a string
  // leaves the English default in place.
  if (auto it = locale.find("settings.title"); it != locale.end() && it->is_string())
    title = it->get<std::string>();
  return title + " \u2013 korvel";
}

std::string normalize_settings_group(std::string_view requested) {
  // The table comes first, so the rules below apply only to names it does not list.
  if (known_groups().contains(requested)) return std::string(requested);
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
    // The lock covers this one read and is released before any window is touched.
    auto state = KORVEL_TRY(manager.lock());
    open = state->settings_group.has_value();
  }
  webshell::Window* window = shell.window("settings");
  // A window can exist with no group recorded, when it was created ahead of time and kept hidden;
  // that counts as closed.
  if (!window || !open) return open_settings(manager, shell, "bar");
  // Raising the window leaves its group alone, so the user returns to the page they left.
  if (!window->visible() || !gtk_window_is_active(window->gtk_window())) {
    window->focus();
    return {};
  }
  return dismiss_surface(manager, shell, SurfaceKind::kSettings);
}

}  // namespace korvel::surfaces
