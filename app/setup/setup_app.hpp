// The setup step: run once on the main thread when the event loop is first ready. Its first
// half puts the data root in order and creates the services that live as long as the
// process (seeding, store recovery, leftovers, the plugin supervisor with the settings
// service, the store client, launch at login, shortcuts, the language tables, the media
// embed server); its second half registers `AppState`, chooses the monitor, creates the
// windows, starts the desktop services and the long-running tasks, the MCP server and the
// tray, and opens the terms notice while the terms are not accepted.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/tray/tray_menu.hpp"
#include "app/services/app_state.hpp"

namespace korvel::commands {
struct CommandServices;
}

namespace korvel::app {

class Application;

// From the entry point, in this order.
struct SetupInputs {
  std::filesystem::path data_root;
  std::optional<std::filesystem::path> uv;
  std::optional<PreparedRendering> rendering;
};

// What the application package provides.
struct SetupEnvironment {
  // The package's resource folder (plugins, sdk, icons), when it was found.
  std::optional<std::filesystem::path> resource_dir;
  std::string resource_error;  // why it was not found
  // The services the page commands read; the setup step fills them in before the first
  // window exists.
  std::shared_ptr<commands::CommandServices> services;
  // The tray backend.
  MakeTray make_tray;
};

// A failure that ends start-up: its sentence and, where there is one, its cause.
struct SetupError {
  std::string message;
  std::optional<std::string> cause;
};

// Runs both halves. A fatal failure is returned at once; when the plugin supervisor was
// already started, it is shut down first so that no plugin outlives the failed start.
[[nodiscard]] std::expected<void, SetupError> setup_app(Application& app, const SetupInputs& inputs,
                                                        const SetupEnvironment& environment);

}  // namespace korvel::app
