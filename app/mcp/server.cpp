/*
 * Starts the endpoint, logs the outcome, then parks the coroutine with the endpoint in its frame;
 * a failed start ends the task at once.
 */
#include "app/mcp/server.hpp"

#include "core/base/log.hpp"
#include "core/base/runtime.hpp"
#include "core/mcp/endpoint.hpp"

namespace korvel::mcp {

boost::asio::awaitable<void> start_server(base::Runtime& rt, McpServer server, std::uint16_t port) {
  auto endpoint = co_await start_endpoint(rt, std::move(server), port);
  if (!endpoint) {
    log::error("korvel", "failed to start the MCP server", {{"error", endpoint.error().message()}});
    co_return;
  }
  std::string addr = endpoint->address();
  log::info("korvel", "MCP server listening at http://" + addr + "/mcp", {{"addr", addr}});
  // The endpoint lives as long as this task; aborting it stops serving.
  struct Stop {
    // The guard is declared after `endpoint` and so destroyed before it, which keeps this
    // reference valid in the destructor.
    McpEndpoint& e;
    ~Stop() { e.stop(); }
  } stop{*endpoint};
  // Waking does nothing; the loop only keeps the frame, and with it the guard, alive.
  for (;;) co_await base::sleep_for(std::chrono::hours(24));
}

}  // namespace korvel::mcp
