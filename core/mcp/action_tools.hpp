// The body of `plugin_action`: one tile action handed to a plugin exactly as a click on its
// markup hands it, through the supervisor's tile-action operation. The answer says the
// action was queued and passed on to the plugin's connection, not what its handler did.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "core/mcp/plugin_types.hpp"
#include "core/mcp/router.hpp"

namespace korvel::mcp::plugin_tools {

// Every refusal of the supervisor is -32602 with its sentence followed by "; use
// plugin_list to check the plugin id and running status"; a refused id is the id check's
// error alone. A `value` of null is the same as none.
boost::asio::awaitable<std::expected<AckResult, McpError>> plugin_action(CallContext ctx,
                                                                         PluginActionParams params);

}  // namespace korvel::mcp::plugin_tools
