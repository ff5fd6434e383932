// The body of `plugin_data`: a read-only view of a plugin's data folder data/<id>/, the
// listing of its files or one file with its content. It asks no service, so it also shows
// the data of a plugin that is stopped, switched off or gone.
//
// The one-file view resolves the path beneath the data folder, so a link there that leads
// elsewhere is refused and nothing outside is read; the listing never follows a link. The
// file work runs on the blocking pool.
#pragma once

#include <expected>

#include <boost/asio/awaitable.hpp>

#include "core/mcp/plugin_types.hpp"
#include "core/mcp/router.hpp"

namespace korvel::mcp::data_tools {

// The listing lists every entry that is not a folder (hidden ones and links included, links
// with their own size), sorted by path, at most 500 of them, `totalBytes` over all. With a
// `path` that is not blank, that one file (links followed inside the folder): a FIFO or
// device is shown without content, a folder is -32602 "\"<path>\" is a directory; ...", a
// name that cannot be looked up -32602 "cannot read <path>: <os error>".
boost::asio::awaitable<std::expected<PluginDataResult, McpError>> plugin_data(
    CallContext ctx, PluginDataParams params);

}  // namespace korvel::mcp::data_tools
