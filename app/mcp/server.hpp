// The start of the MCP server: the endpoint on 127.0.0.1 at `mcp.port` serving `/mcp` for
// the catalogue in core/mcp.
#pragma once

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "core/mcp/server.hpp"

namespace korvel::mcp {

// Binds 127.0.0.1:`port` and serves until the task is aborted. Logs INFO `korvel` "MCP
// server listening at http://<addr>/mcp" {addr} once serving, or ERROR `korvel` "failed to
// start the MCP server" {error} (the bind error's text) when it cannot bind; no retry.
boost::asio::awaitable<void> start_server(base::Runtime& rt, McpServer server, std::uint16_t port);

}  // namespace korvel::mcp
