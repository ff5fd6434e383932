// AppState: the application state every command handler receives, assembled by the setup
// step and registered as managed state for the rest of the run.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/embed/server.hpp"
#include "core/plugins/supervisor.hpp"

namespace korvel::config {
class ConfigWatcher;
}
namespace korvel::shortcuts {
class ShortcutService;
}
namespace korvel::store {
class StoreClient;
}
namespace korvel::commands {
class PluginUiRegistry;
struct CommandServices;
}  // namespace korvel::commands

namespace korvel::app {

// What start-up did about the `rendering` setting: nothing on this platform, so the record
// is always absent.
struct PreparedRendering {};

struct AppState {
  explicit AppState(plugins::PluginSupervisor plugin_supervisor)
      : supervisor(std::move(plugin_supervisor)) {}

  std::filesystem::path data_root;
  std::optional<embed::EmbedServerHandle> embed;  // none: the embed server did not start
  std::optional<PreparedRendering> rendering;
  std::shared_ptr<config::ConfigWatcher> config;
  plugins::PluginSupervisor supervisor;
  std::shared_ptr<plugins::SupervisorTasks> supervisor_tasks;
  std::shared_ptr<shortcuts::ShortcutService> shortcuts;
  std::shared_ptr<store::StoreClient> store;
  std::shared_ptr<commands::PluginUiRegistry> plugin_ui;  // the latest render per tile
  // Read by the bar's window level rule: while set with layout.yieldToFullscreen and the
  // reserve behaviour, the bar goes below other windows. Nothing sets it yet.
  std::atomic<bool> yield_to_fullscreen{false};
  // What the page commands read, filled in from the fields above.
  std::shared_ptr<commands::CommandServices> services;
};

}  // namespace korvel::app
