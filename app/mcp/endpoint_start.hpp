// The start of the MCP endpoint: 127.0.0.1 at `mcp.port` serving `/mcp` for the catalogue in
// core/mcp (core/mcp/server.hpp holds the server object the tools run against).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "core/mcp/endpoint.hpp"
#include "core/mcp/server.hpp"

namespace korvel::mcp {

// The setup step's hold on the started endpoint: the start task leaves the endpoint here,
// and the exit clean-up cancels its stop token through it, so that open event streams and
// waiting tool calls do not hold the exit up. Any thread.
class McpStartHandle {
 public:
  // Keeps `endpoint`; stops it at once when stop() came first.
  void keep(McpEndpoint endpoint);
  // Stops the kept endpoint, and any endpoint kept later. Idempotent.
  void stop();

 private:
  std::mutex lock_;
  bool stopped_ = false;
  std::optional<McpEndpoint> endpoint_;
};

// Binds 127.0.0.1:`port`, leaves the endpoint in `handle` and ends. Logs INFO `korvel` "MCP
// server listening at http://<addr>/mcp" {addr} once serving, or ERROR `korvel` "failed to
// start the MCP server" {error} (the bind error's text) when it cannot bind; no retry.
boost::asio::awaitable<void> start_server(base::Runtime& rt, McpServer server, std::uint16_t port,
                                          std::shared_ptr<McpStartHandle> handle);

}  // namespace korvel::mcp
