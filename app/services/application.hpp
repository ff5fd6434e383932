// The running application as every handler sees it: the web-view shell with its windows,
// the task runtime, the main thread, the shared services and the way out of the event loop.
//
// Lives on any thread: the accessors may be used from any thread or task; the shell itself
// is only touched on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/services/services.hpp"
#include "core/base/main_thread.hpp"
#include "core/base/runtime.hpp"

namespace korvel::webshell {
class Shell;
}

namespace korvel::app {

// How the event loop is asked to end: with an exit status, or to start korvel again.
struct ExitRequest {
  int status = 0;
  bool restart = false;
};

class Application {
 public:
  // `request_exit` ends the event loop; the entry point supplies it. Everything given must
  // outlive the application. `shell` is null only in tests without windows.
  Application(webshell::Shell* shell, base::Runtime& runtime, base::MainThread& main,
              Services& services, std::function<void(ExitRequest)> request_exit);
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  webshell::Shell& shell() const { return *shell_; }
  bool has_shell() const { return shell_ != nullptr; }
  base::Runtime& runtime() const { return runtime_; }
  base::MainThread& main_thread() const { return main_; }

  Services& services() const { return services_; }

  // Sends the event with its JSON payload text to every page and to the native listeners
  // of that event (which run on the emitting thread). Any thread.
  void emit(const std::string& event, const std::string& payload_json) const;
  // Adds a native listener of a page event for the rest of the run.
  void listen(std::string event, std::function<void(const std::string& payload_json)> listener);

  // Asks the event loop to end with `status` (quit) or to end and start korvel again
  // (restart). Any thread; the loop ends after the current event.
  void request_exit(int status) const { request_exit_({.status = status}); }
  void request_restart() const { request_exit_({.status = 0, .restart = true}); }

 private:
  webshell::Shell* shell_;
  base::Runtime& runtime_;
  base::MainThread& main_;
  Services& services_;
  std::function<void(ExitRequest)> request_exit_;
  mutable std::mutex m_;
  std::vector<std::pair<std::string, std::function<void(const std::string&)>>> listeners_;
};

}  // namespace korvel::app
