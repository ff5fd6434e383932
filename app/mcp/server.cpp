#include "app/mcp/server.hpp"

#include "core/base/log.hpp"
#include "core/base/loopback_http.hpp"

namespace korvel::mcp {

boost::asio::awaitable<void> start_server(base::Runtime& rt, McpServer server, std::uint16_t port) {
  auto listener = base::LoopbackHttpServer::start(
      rt, port, "mcp listener", "korvel",
      [](std::string_view, std::string_view path) -> base::HttpAnswer {
        if (path == "/mcp")
          return {503, "the MCP tools are not available in this version of korvel"};
        return {404, "not found"};
      });
  if (!listener) {
    log::error("korvel", "failed to start the MCP server", {{"error", listener.error()}});
    co_return;
  }
  std::string addr = listener->address();
  log::info("korvel", "MCP server listening at http://" + addr + "/mcp", {{"addr", addr}});
  // The server object lives as long as the listener; aborting this task stops both.
  struct Stop {
    base::LoopbackHttpServer& l;
    ~Stop() { l.stop(); }
  } stop{*listener};
  for (;;) co_await base::sleep_for(std::chrono::hours(24));
}

}  // namespace korvel::mcp
