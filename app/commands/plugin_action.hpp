// The page commands plugin_action (a click or submit on a plugin's markup, handed to the
// running plugin as its `event` notification {tileId, action, value}) and remove_plugin.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "app/webshell/shell.hpp"

namespace korvel::app {
struct Services;
}

namespace korvel::commands {

// {pluginId, tileId, action, value?}: the plugin must be registered, active and running and
// declare the tile; the call fails with the supervisor's sentence otherwise (a full action
// queue: "... is busy and did not accept the action; try again"). Answers null once the
// plugin's session has taken the action. Registers on the runtime.
void register_plugin_action_command(webshell::Shell& shell, app::Services& services);

// remove_plugin {pluginId}: deletes the plugin for good (folder, data, log, its settings
// entries and store receipt), tells the store views with a change of reason "remove" and
// answers null; a refused or failed deletion answers its reason and changes nothing more.
// Registers on the runtime.
boost::asio::awaitable<webshell::CommandResult> remove_plugin(app::Services& services,
                                                              nlohmann::json args);
void register_remove_plugin_command(webshell::Shell& shell, app::Services& services);

}  // namespace korvel::commands
