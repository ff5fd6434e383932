// The bodies of the bar tools. The readers (`bar_get_state`, `plugin_list`,
// `provider_snapshot`, `settings_get`) change nothing; what they add is the shape of the
// answers (the plugin list with its hidden tiles and pending updates, the providers in key
// order, the value at a dotted settings path). The writers (`settings_set`,
// `bar_set_position`, `plugin_order_set`) make one settings update each, on the blocking
// pool; a change that alters nothing writes and broadcasts nothing and still succeeds.
#pragma once

#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/mcp/catalog_types.hpp"
#include "core/mcp/router.hpp"

namespace korvel::mcp {

template <class T>
using BarAnswer = boost::asio::awaitable<std::expected<T, McpError>>;

namespace plugin_tools {

// One entry per plugin of the supervisor's snapshot, in its order: manifest data when the
// snapshot holds a manifest, the status and its reason, the folders, `updateAvailable` from
// the seed state and the ids of the plugin's tiles listed in `pluginsHidden`. Reads the
// seed-state file and takes the settings lock once; call it off the async threads.
std::vector<PluginInfoOut> collect_plugin_infos(const McpServer& server);

// The plugin list alone; any arguments are ignored.
BarAnswer<PluginListResult> plugin_list(CallContext ctx);

}  // namespace plugin_tools

namespace bar_tools {

// The thirteen settings sections that shape the bar and the plugin list. The two are read
// one after the other, not as one snapshot.
BarAnswer<BarStateResult> bar_get_state(CallContext ctx);
// The latest sample of every provider that ever sampled, in ascending byte order of key.
BarAnswer<ProviderSnapshotResult> provider_snapshot(CallContext ctx);
// The whole settings tree, or the value at `path` (split at every "."; members only, no
// array indices). A missing value is -32602 "no value at config path \"<path>\""; settings
// that do not become a tree are -32603 "cannot serialize config: " and the reason.
BarAnswer<SettingsGetResult> settings_get(CallContext ctx, SettingsGetParams params);

// The shared dotted-path write (theme activation included). Its refusals are -32602 with
// their own text, except a settings tree that cannot be built (-32603); a failed save is
// -32603 "cannot persist config: " and the reason. The answer names the path, notes that
// `mcp` and `rendering` wait for a restart, and lists the theme settings that were skipped.
BarAnswer<AckResult> settings_set(CallContext ctx, SettingsSetParams params);
// Sets `layout.position`; "bar moved to layout.position=<edge>" even when it was there.
BarAnswer<AckResult> bar_set_position(CallContext ctx, BarSetPositionParams params);
// Replaces `pluginOrder` with the entries exactly as sent; "tile order updated".
BarAnswer<AckResult> plugin_order_set(CallContext ctx, PluginOrderSetParams params);

}  // namespace bar_tools

}  // namespace korvel::mcp
