// Saving, activating and deleting themes so that the theme files and the `theme` setting
// stay consistent: saving the current look activates it in one settings update and rolls the
// file back when the settings cannot follow; deleting the active theme switches to `default`
// first and restores the settings when the file cannot go. Every change of `theme` goes
// through the settings service, whose broadcast makes the pages re-apply it; where the value
// stays the same, `theme-changed` is sent here.
//
// Lock order: the settings lock, then the theme-file lock inside it; never the other way.
// Blocking (file writes under the settings lock): call from a task.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/error.hpp"
#include "core/config/model.hpp"

namespace korvel::config {
class ConfigWatcher;
}
namespace korvel::base {
class AsyncMutex;
}

namespace korvel::commands {

struct ThemeContext {
  std::filesystem::path data_root;
  config::ConfigWatcher& settings;
  base::AsyncMutex& receipts;  // the store's receipts lock, for a theme's receipt
  // Sends `theme-changed` for the theme to every window.
  std::function<void(std::string_view name)> theme_changed;
  // Broadcasts the store's change with the reason "remove".
  std::function<void()> store_removed;
};

// The theme list of the settings as they are now, as JSON text.
[[nodiscard]] std::expected<std::string, CommandError> theme_list_json(const ThemeContext& ctx);

// Settings in which `theme` is `name` (its overrides cleared, its settings block applied
// once), or the settings path error's text.
[[nodiscard]] std::expected<config::KorvelConfig, CommandError> set_theme_setting(
    const std::filesystem::path& data_root, const config::KorvelConfig& settings,
    std::string_view name);

struct Activation {
  bool was_active = false;  // the settings named `name` before
  std::string document;     // the text written to themes/<name>.json
};

// Saves the current look (the active theme's tokens with the user's overrides, the
// allow-listed settings) as the drop-in `name` and makes it the active theme, in one settings
// update. On failure the settings are as before and the file is rolled back, or kept with a
// suffix saying why.
[[nodiscard]] std::expected<Activation, CommandError> activate_theme(const ThemeContext& ctx,
                                                                     std::string_view name,
                                                                     bool overwrite);

// Sends `theme-changed` for `name`, under the settings lock, when it is the active theme.
void announce_theme_change(const ThemeContext& ctx, std::string_view name);

struct ThemeSwitch {
  config::KorvelConfig previous, next;
};
// Switches the settings to `default` when they name `name`: nothing when they do not, the
// two settings when they did, or the error's text.
[[nodiscard]] std::expected<std::optional<ThemeSwitch>, CommandError> reset_theme_to_default(
    const ThemeContext& ctx, std::string_view name);

// save_custom_theme {name, overwrite}: the theme list after the save.
[[nodiscard]] std::expected<std::string, CommandError> save_custom_theme(const ThemeContext& ctx,
                                                                         std::string_view name,
                                                                         bool overwrite);
// delete_theme {name}: the theme list after the deletion.
[[nodiscard]] std::expected<std::string, CommandError> delete_theme(const ThemeContext& ctx,
                                                                    std::string_view name);

}  // namespace korvel::commands
