// The MCP server object and its start: what the agents' tools run against (data root,
// settings, provider hub, supervisor, shortcuts, bar capture, store), and the listener on
// 127.0.0.1 at `mcp.port` serving `/mcp`. So far the tools and the protocol are not built:
// the listener binds and answers every request with the sentence that the tools are not
// available yet; the tool catalogue arrives with the MCP server itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "app/desktop/capture.hpp"
#include "core/plugins/supervisor.hpp"
#include "core/providers/hub.hpp"

namespace korvel::config {
class ConfigWatcher;
}
namespace korvel::shortcuts {
class ShortcutService;
}
namespace korvel::store {
class StoreClient;
}

namespace korvel::mcp {

struct McpServer {
  std::filesystem::path data_root;
  std::shared_ptr<config::ConfigWatcher> config;
  providers::ProviderHub providers;
  plugins::PluginSupervisor supervisor;
  std::shared_ptr<plugins::SupervisorTasks> tasks;
  std::shared_ptr<shortcuts::ShortcutService> shortcuts;
  app::CaptureSender capture;
  std::shared_ptr<store::StoreClient> store;  // null until attached
};

// Never fails.
McpServer build_tool_router(std::filesystem::path data_root,
                            std::shared_ptr<config::ConfigWatcher> config,
                            providers::ProviderHub providers, plugins::PluginSupervisor supervisor,
                            std::shared_ptr<plugins::SupervisorTasks> tasks,
                            std::shared_ptr<shortcuts::ShortcutService> shortcuts,
                            app::CaptureSender capture);
McpServer with_store_client(McpServer server, std::shared_ptr<store::StoreClient> store);

// Binds 127.0.0.1:`port` and serves until the task is aborted. Logs INFO `korvel` "MCP
// server listening at http://<addr>/mcp" {addr} once serving, or ERROR `korvel` "failed to
// start the MCP server" {error} when it cannot bind.
boost::asio::awaitable<void> start_server(base::Runtime& rt, McpServer server, std::uint16_t port);

}  // namespace korvel::mcp
