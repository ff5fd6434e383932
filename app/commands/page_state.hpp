// The answers of the state commands every page loads at boot, as JSON text with their
// members in the order the pages document them.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/commands/error.hpp"
#include "app/services/services.hpp"

namespace korvel::commands {

// get_ui_state: language, layout, zOrder, pluginsHidden, pluginsDeactivated, effects,
// shortcuts, locale, theme, themeName, appearance, popups, settingsWindow, pluginOrder,
// plugins, dataRoot, embedRoot, legalRequired and, while the probe is on, memoryProbe. A
// field writer's failure is kFailed with its sentence.
[[nodiscard]] std::expected<std::string, CommandError> ui_state_json(const app::Services& services);
// get_plugins: [plugin record]. A record (also the payload of plugin-added) is a map, keys
// sorted: {iconDataUrl, name, pluginId, settingsSchema, tiles}; each tile a map too, without
// the optional keys that are unset.
std::string plugins_json(const std::vector<plugins::PluginDescriptor>& plugins);
std::string plugin_record_json(const plugins::PluginDescriptor& plugin);
// A tile in its page form (get_plugins, list_plugins, plugin-added): a map, keys sorted, the
// optional ones the manifest does not set left out.
nlohmann::json tile_object(const plugins::PluginTileDef& tile);
// get_shortcuts: the shortcuts view; a failure is kFailed with the writer's sentence.
[[nodiscard]] std::expected<std::string, CommandError> shortcuts_json(
    const app::Services& services, const config::KorvelConfig& settings);
// get_system_settings: {updateChannel, languages, mcp, rendering}.
std::string system_settings_json(const app::Services& services,
                                 const config::KorvelConfig& settings);
// store_overview without a store: an empty, unavailable catalog.
std::string empty_store_overview_json();

}  // namespace korvel::commands
