// The setup step: run once on the main thread when the event loop is first ready. Its steps,
// in order, put the data root in order (seeding, store recovery, leftovers), start the
// plugin supervisor with the settings service, the store client, launch at login, the
// shortcuts and the media embed server, connect the page commands' seams, create the bar
// on the chosen monitor, start the desktop services, the long-running listeners, the MCP
// server and the tray, set the bar's window level, create the overlay and open the terms
// notice while the terms are not accepted. Each step keeps what it starts in the
// application's `Services`.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/services/services.hpp"
#include "app/tray/tray_menu.hpp"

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
  // The tray backend.
  MakeTray make_tray;
};

// A failure that ends start-up: its sentence and, where there is one, its cause.
struct SetupError {
  enum class Code : unsigned char {
    kNoSupervisor,       // "the plugin supervisor did not start"
    kNoStoreHttpClient,  // "cannot build the store HTTP client"
    kNoDownloadClient,   // "cannot build the download HTTP client"
    kNoStoreClient,      // "cannot start the Zorevovar Uvevu client"
    kNoAudioWorker,      // "failed to start native audio worker"
    kFailed,             // another part's failure; detail: its whole sentence
  };
  Code code = Code::kFailed;
  std::string detail;
  std::optional<std::string> cause;  // the failure underneath, shown beside the sentence

  static SetupError of(Code code, std::optional<std::string> cause = std::nullopt) {
    return {code, {}, std::move(cause)};
  }
  static SetupError failed(std::string sentence) {
    return {Code::kFailed, std::move(sentence), {}};
  }

  std::string message() const;
  bool operator==(const SetupError&) const = default;
};

// Runs every step. A fatal failure is returned at once; when the plugin supervisor was
// already started, it is shut down first so that no plugin outlives the failed start.
[[nodiscard]] std::expected<void, SetupError> setup_app(Application& app, const SetupInputs& inputs,
                                                        const SetupEnvironment& environment);

}  // namespace korvel::app
