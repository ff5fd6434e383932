#include "app/mcp/endpoint_start.hpp"

#include "core/base/log.hpp"
#include "core/base/runtime.hpp"

namespace korvel::mcp {

void McpStartHandle::keep(McpEndpoint endpoint) {
  std::lock_guard lock(lock_);
  if (stopped_) endpoint.stop();
  endpoint_ = std::move(endpoint);
}

void McpStartHandle::stop() {
  std::lock_guard lock(lock_);
  stopped_ = true;
  if (endpoint_) endpoint_->stop();
}

boost::asio::awaitable<void> start_server(base::Runtime& rt, McpServer server, std::uint16_t port,
                                          std::shared_ptr<McpStartHandle> handle) {
  // Named, not the default argument: g++ 12 destroys a temporary of a co_await twice, and
  // these options hold a share of the process-wide clock, which a second release would free.
  EndpointOptions options;
  auto endpoint = co_await start_endpoint(rt, std::move(server), port, std::move(options));
  if (!endpoint) {
    log::error("korvel", "failed to start the MCP server", {{"error", endpoint.error().message()}});
    co_return;
  }
  std::string addr = endpoint->address();
  handle->keep(std::move(*endpoint));
  log::info("korvel", "MCP server listening at http://" + addr + "/mcp", {{"addr", addr}});
}

}  // namespace korvel::mcp
