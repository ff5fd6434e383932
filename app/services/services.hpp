// Services: everything the running application shares, in one place. The entry point owns
// the one instance for the whole run and hands it by reference to the application, the page
// commands and the start-up steps; the start-up steps fill it in, in the order they run.
//
// A member set by a start-up step is written once on the main thread before the windows and
// tasks that read it exist, and never replaced afterwards; an empty member means the step
// that sets it has not run (or, in tests, is not part of the fixture). The seams answer
// with the neutral value named beside them while empty.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/process/memory_probe.hpp"
#include "core/embed/server.hpp"
#include "core/plugins/session/events.hpp"
#include "core/plugins/session/python.hpp"
#include "core/plugins/supervisor.hpp"
#include "core/shortcuts/view.hpp"

namespace korvel::config {
class ConfigWatcher;
struct KorvelConfig;
}  // namespace korvel::config
namespace korvel::shortcuts {
class ShortcutService;
}
namespace korvel::store {
class StoreClient;
}
namespace korvel::plugin_ui {
class PluginUiRegistry;
}
namespace korvel::surfaces {
class SurfaceManager;
}
namespace korvel::gtk {
class Dialogs;
}
namespace korvel::platform {
class FullscreenWatch;
class Tray;
}  // namespace korvel::platform

namespace korvel::app {

class Autostart;
class LoginItems;
class DesktopServices;
struct CaptureState;
struct UpdaterSettings;

// What start-up did about the `rendering` setting: nothing on this platform, so the record
// is always absent.
struct PreparedRendering {};

// Not copyable (it holds a mutex): there is one, and everyone refers to it.
struct Services {
  // Set by the entry point.
  std::filesystem::path data_root;  // ~/.korvel
  Mode memory_probe = Mode::kOff;
  std::shared_ptr<gtk::Dialogs> dialogs;
  std::shared_ptr<UpdaterSettings> updater;

  // The long-lived services, from the start-up steps.
  std::shared_ptr<config::ConfigWatcher> config;
  std::optional<plugins::PluginSupervisor> supervisor;
  std::shared_ptr<plugins::SupervisorTasks> supervisor_tasks;
  std::shared_ptr<shortcuts::ShortcutService> shortcuts;
  std::shared_ptr<store::StoreClient> store;
  std::optional<embed::EmbedServerHandle> embed;  // none: the embed server did not start
  std::string embed_root;  // the embed server's root address; empty while it does not run
  std::optional<PreparedRendering> rendering;
  std::shared_ptr<Autostart> autostart;
  std::shared_ptr<plugin_ui::PluginUiRegistry> plugin_ui;  // the latest render per tile
  std::shared_ptr<surfaces::SurfaceManager> surfaces;
  std::shared_ptr<DesktopServices> desktop;
  std::shared_ptr<CaptureState> capture;
  std::shared_ptr<platform::Tray> tray;  // none: korvel runs without a tray icon
  // Cancels the MCP endpoint's stop token (set by the setup step when it starts the
  // endpoint). Empty: no endpoint.
  std::function<void()> stop_mcp;

  // The login-item manager, made on first use (or replaced by a test before that).
  std::mutex login_items_mutex;
  std::shared_ptr<LoginItems> login_items;

  // Read by the bar's window level rule: while set with layout.yieldToFullscreen and the
  // reserve behaviour, the bar goes below other windows. Set by the watch below while the
  // active window is full screen on the bar's monitor.
  std::atomic<bool> yield_to_fullscreen{false};
  std::shared_ptr<platform::FullscreenWatch> fullscreen;  // main thread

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
  // The store overview as JSON text, or why it could not be written. Empty seam: an empty,
  // unavailable catalog.
  std::function<std::expected<std::string, std::string>()> store_overview;

  // get_system_settings: the update channel ("app" or "store") and what start-up did
  // about the rendering setting (absent: null).
  std::string update_channel = "app";

  // Where the Google Fonts download connects, set only by tests: a certificate file to
  // trust and connect-to entries for the two Google hosts. Empty: the real hosts.
  std::optional<std::filesystem::path> google_fonts_ca_file;
  std::vector<std::string> google_fonts_connect_to;
  std::optional<std::string> prepared_rendering_json;
};

}  // namespace korvel::app
