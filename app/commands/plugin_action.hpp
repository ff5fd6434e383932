// The page commands plugin_action (a click or submit on a plugin's markup, handed to the
// running plugin as its `event` notification {tileId, action, value}) and remove_plugin.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "app/commands/arguments.hpp"
#include "app/commands/frame.hpp"
#include "app/services/forward.hpp"
#include "app/webshell/shell.hpp"

namespace korvel::commands {

namespace args {
struct PluginAction;  // app/commands/arguments.hpp
}

// plugin_action {pluginId, tileId, action, value?, popupInstanceId?}. Without a popup
// instance the plugin must be registered and declare the tile, and its session must take the
// action within 3 s; the call fails with the supervisor's sentence otherwise (checked in that
// order; a full action queue: "... is busy and did not accept the action; try again"). With
// one, the action goes to the session that showed that popup (send_popup_action in
// app/desktop) and fails with its sentences. A null or missing value is left out of the
// plugin's notification; false, 0 and "" are sent. Answers null. Runs on the runtime.
boost::asio::awaitable<webshell::CommandResult> plugin_action(app::Services& services,
                                                              args::PluginAction args);

// remove_plugin {pluginId}: deletes the plugin for good (folder, data, log, its settings
// entries and store receipt), tells the store views with a change of reason "remove" and
// answers null; a refused or failed deletion answers its reason and changes nothing more.
// Runs on the runtime.
boost::asio::awaitable<webshell::CommandResult> remove_plugin(app::Services& services,
                                                              nlohmann::json args);

namespace page {
boost::asio::awaitable<Done> plugin_action(args::PluginAction request, CallContext call);
boost::asio::awaitable<Done> remove_plugin(args::PluginId request, CallContext call);
}  // namespace page

}  // namespace korvel::commands
