// The page command plugin_action: a click or submit on a plugin's markup, handed to the
// running plugin as its `event` notification {tileId, action, value}.
#pragma once

namespace korvel::app {
struct Services;
}
namespace korvel::webshell {
class Shell;
}

namespace korvel::commands {

// {pluginId, tileId, action, value?}: the plugin must be registered, active and running and
// declare the tile; the call fails with the supervisor's sentence otherwise (a full action
// queue: "... is busy and did not accept the action; try again"). Answers null once the
// plugin's session has taken the action. Registers on the runtime.
void register_plugin_action_command(webshell::Shell& shell, app::Services& services);

}  // namespace korvel::commands
