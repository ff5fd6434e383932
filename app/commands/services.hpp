// What the page commands read: the services start-up creates and hands over once. The
// plugin supervisor, the store, the shortcut service and the terms state are reached
// through small seams so that each can be filled in by its owner; an empty seam answers
// with the neutral value named beside it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/memory_probe.hpp"
#include "core/plugins/session/events.hpp"
#include "core/plugins/session/python.hpp"
#include "core/shortcuts/view.hpp"

namespace korvel::config {
class ConfigWatcher;
struct KorvelConfig;
}  // namespace korvel::config
namespace korvel::surfaces {
class SurfaceManager;
}

namespace korvel::commands {

class PluginUiRegistry;

struct CommandServices {
  // The data root (~/.korvel).
  std::filesystem::path data_root;
  std::shared_ptr<config::ConfigWatcher> config;
  std::shared_ptr<surfaces::SurfaceManager> surfaces;
  std::shared_ptr<PluginUiRegistry> plugin_ui;
  app::Mode memory_probe = app::Mode::kOff;
  // The media embed server's root address; empty while it does not run.
  std::string embed_root;

  // The plugin records get_plugins lists (the supervisor's view). Empty seam: no plugins.
  std::function<std::vector<plugins::PluginDescriptor>()> list_plugins;
  // The managed Python runtime's status. Empty seam: absent.
  std::function<plugins::RuntimeStatus()> runtime_status;
  // Whether the current terms of use still wait for acceptance. Empty seam: false.
  std::function<bool()> legal_required;
  // Starts the tray's Quit path as its own task and returns at once (declining the terms
  // ends korvel this way). Empty seam: nothing happens.
  std::function<void()> quit;
  // The pinned shortcuts as the pages show them. Empty seam: the stored entries with
  // their labels and no icons.
  std::function<shortcuts::ShortcutsView(const config::KorvelConfig&)> shortcuts_view;
  // The store overview as JSON text. Empty seam: an empty, unavailable catalog.
  std::function<std::string()> store_overview;

  // get_system_settings: the update channel ("app" or "store") and what start-up did
  // about the rendering setting (absent: null).
  std::string update_channel = "app";
  std::optional<std::string> prepared_rendering_json;
};

}  // namespace korvel::commands
