// Reading a plugin's own log back (logs/plugin-<id>.log, one JSON entry a line) for the
// reload outcome and for `plugin_logs`, which also queries the application log about the
// plugin. The reader is strict about each line and forgiving about the file: a line it
// cannot take is counted and passed over, and only a file that cannot be read at all fails.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/logging/query.hpp"
#include "core/mcp/plugin_types.hpp"
#include "core/mcp/router.hpp"

namespace korvel::mcp {

struct PluginLogRead {
  std::vector<PluginLogEntry> entries;  // oldest first
  std::size_t skipped = 0;              // lines neither blank nor an entry
};

// A log file that exists but cannot be read.
struct PluginLogError {
  std::filesystem::path path;
  std::string cause;  // the system's description, with " (os error N)"
  // -32603 "cannot read <path>: <cause>".
  McpError to_mcp_error() const;
};

// Reads logs/plugin-<id>.log under `data_root` (never the rotated ".log.1"). A missing file
// is an empty read. Each line that is not blank must be one JSON object {ts, level, source,
// message[, fields]} or an array of those values in that order (fields optional), nested at
// most 128 deep, without a repeated key and in valid UTF-8; anything else counts in
// `skipped`. `min_level` drops entries below it and entries whose level is no level word;
// `contains` keeps entries whose raw line holds it; of the rest the newest `limit` remain.
// Synchronous: call it on the blocking pool.
[[nodiscard]] std::expected<PluginLogRead, PluginLogError> read_plugin_log(
    const std::filesystem::path& data_root, std::string_view plugin_id,
    std::optional<logging::query::LogLevel> min_level, std::optional<std::string> contains,
    std::size_t limit);

namespace plugin_tools {

// The plugin's log and the application log's entries about it (or, without an id, the
// application log alone), filtered alike; `skippedLines` adds up both sources.
boost::asio::awaitable<std::expected<PluginLogsResult, McpError>> plugin_logs(
    CallContext ctx, PluginLogsParams params);

}  // namespace plugin_tools

}  // namespace korvel::mcp
