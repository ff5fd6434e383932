// The bodies of `plugin_read` and `plugin_write_file`: a plugin's code folder as an agent
// sees it, and one whole file written into it, followed (once the folder has a manifest) by
// the outcome of the restart the write causes.
//
// Both stay inside plugins/<id>/: every path is resolved beneath that folder, so a link
// planted there that leads elsewhere is shown without content by the read and refused by
// the write, and nothing outside is read or written. Their file work runs on the blocking
// pool.
#pragma once

#include <expected>

#include <boost/asio/awaitable.hpp>

#include "core/mcp/plugin_types.hpp"
#include "core/mcp/router.hpp"

namespace korvel::mcp::plugin_tools {

// Every file of the plugin's folder, sorted by path byte by byte. Names starting with "."
// and `__pycache__` are skipped. A folder link that resolves inside the folder is walked
// once (a folder already walked is not walked again, so links cannot loop); a link that
// leads out of the folder, dangles or loops, a FIFO, a socket or a device is listed with its
// own size and without content. Only regular files inside are opened, and at most 64 KiB
// and one byte of each is read. -32602 when the id has no registered plugin and no folder;
// -32603 "cannot read plugin folder <dir>: <os error>" when the walk fails.
//
// One answer carries at most kReadFileCap files and kReadContentCap bytes of content: the
// files in path order while both hold, the rest named in `leftOut` with the way to read
// them (`path`, one file or subfolder, passes the path rule and reads only that).
inline constexpr std::size_t kReadFileCap = 200;
inline constexpr std::uint64_t kReadContentCap = 2 * 1024 * 1024;
inline constexpr std::size_t kLeftOutNamed = 100;
boost::asio::awaitable<std::expected<PluginReadResult, McpError>> plugin_read(
    CallContext ctx, PluginReadParams params);

// Checks a manifest before writing it (it parses, its id is the folder's, a Python entry
// file exists), writes the file atomically with a temporary name of its own (concurrent
// writes of one file leave one whole content), and, when the folder holds a manifest after
// the write, restarts the plugin (itself only while no folder watcher runs) and answers
// the outcome. The status watch is taken before the write, so no status of that restart is
// missed. A refused check writes nothing.
boost::asio::awaitable<std::expected<PluginWriteResult, McpError>> plugin_write_file(
    CallContext ctx, PluginWriteFileParams params);

}  // namespace korvel::mcp::plugin_tools
