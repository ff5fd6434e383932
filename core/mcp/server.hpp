// The object every MCP tool runs against: the data root, the shared service handles
// (settings, provider hub, supervisor, shortcuts, bar capture, store) and the two routers.
// Built once by the setup step, read-only after `with_store_client`; copies share it all.
#pragma once

#include <filesystem>
#include <memory>

#include "core/capture/capture.hpp"
#include "core/mcp/router.hpp"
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
  capture::CaptureSender capture;
  std::shared_ptr<store::StoreClient> store;  // null until attached
  std::shared_ptr<const ToolRouter> tools;
  std::shared_ptr<const PromptRouter> prompts;
};

// Registers the 37 tools of the catalogue and the `design_plugin` prompt. Runs once, on the
// setup step's thread; it cannot fail on input (a record whose schema is not an object is a
// defect of the program and throws std::logic_error).
McpServer build_tool_router(std::filesystem::path data_root,
                            std::shared_ptr<config::ConfigWatcher> config,
                            providers::ProviderHub providers, plugins::PluginSupervisor supervisor,
                            std::shared_ptr<plugins::SupervisorTasks> tasks,
                            std::shared_ptr<shortcuts::ShortcutService> shortcuts,
                            capture::CaptureSender capture);
// Replaces the server's store client (null detaches it).
McpServer with_store_client(McpServer server, std::shared_ptr<store::StoreClient> store);

// The tool router of the catalogue alone, without services (tests, the schema golden).
ToolRouter catalogue_tools();
PromptRouter catalogue_prompts();

}  // namespace korvel::mcp
