// The bodies of the plugin lifecycle tools: switching a plugin's process on and off for good
// (`pluginsDeactivated`), taking one tile off the bar while its plugin runs (`pluginsHidden`),
// and deleting a plugin. The first two only change a settings list; the supervisor and the
// bar follow the settings broadcast. Each answers one sentence saying what changed.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "core/mcp/plugin_types.hpp"
#include "core/mcp/router.hpp"

namespace korvel::mcp::lifecycle_tools {

template <class T>
using Answer = boost::asio::awaitable<std::expected<T, McpError>>;

// The id must be valid and name a registered plugin or an existing folder plugins/<id>.
Answer<AckResult> plugin_set_active(CallContext ctx, PluginSetActiveParams params);
// The tile key is used as given: not trimmed, not checked against the tiles that exist.
Answer<AckResult> plugin_set_visible(CallContext ctx, PluginSetVisibleParams params);
// Deletes through the supervisor and tells the store views that a plugin went.
Answer<AckResult> plugin_remove(CallContext ctx, PluginIdParams params);

}  // namespace korvel::mcp::lifecycle_tools
