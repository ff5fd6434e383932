// The page commands of launch at login: `set_autostart` {enabled} (the job setting launch at
// login on or off) and `get_autostart_status` (the job reading it); both answer the status.
// They reach the application itself, so the application registers them.
#pragma once

#include "app/commands/arguments.hpp"
#include "app/commands/decode.hpp"
#include "app/commands/frame.hpp"

namespace korvel::commands {

// Registers both commands' rows on the application's shell.
void register_autostart_commands(app::Application& app);

namespace page {
boost::asio::awaitable<Answer> set_autostart(args::Enabled request, CallContext call);
boost::asio::awaitable<Answer> get_autostart_status(NoArguments, CallContext call);
}  // namespace page

}  // namespace korvel::commands
