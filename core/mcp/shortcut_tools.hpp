// The bodies of the shortcut and application tools: `app_search`, `shortcut_list`,
// `shortcut_add`, `shortcut_remove` and `shortcut_launch`. The pins live in the settings
// (`shortcuts.pinned`); the changing tools go through one settings update each, whose
// broadcast is all the rest of korvel follows.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "core/mcp/catalog_types.hpp"
#include "core/mcp/router.hpp"

namespace korvel::mcp::shortcut_tools {

template <class T>
using Answer = boost::asio::awaitable<std::expected<T, McpError>>;

Answer<AppSearchResult> app_search(CallContext ctx, AppSearchParams params);
Answer<ShortcutListResult> shortcut_list(CallContext ctx);
Answer<AckResult> shortcut_add(CallContext ctx, ShortcutAddParams params);
Answer<AckResult> shortcut_remove(CallContext ctx, ShortcutIdParams params);
Answer<AckResult> shortcut_launch(CallContext ctx, ShortcutIdParams params);

}  // namespace korvel::mcp::shortcut_tools
