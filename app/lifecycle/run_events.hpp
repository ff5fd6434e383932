// The event loop's run events and the exit clean-up: when the loop is about to end, the
// settings window's geometry is saved, every plugin is stopped and the platform state is
// given back, while a watchdog thread ends the process if that takes longer than 15 s.
#pragma once

#include <chrono>
#include <string_view>

namespace korvel::app {

class Application;

enum class RunEvent : unsigned char {
  kReady,  // the loop runs its first iteration
  kExit,   // the loop is about to end
};

// The run-event handler: acts on kExit only, running the exit clean-up under the watchdog.
// Main thread.
void on_run_event(Application& app, RunEvent event);

// The clean-up's steps, also run by the tray's quit and restart (without the watchdog):
// cancel the MCP endpoint's stop token, save the settings geometry, stop the plugins (the
// calling thread waits for the runtime) and release the platform state, logging a release
// failure at ERROR with `target` and `message`. Not on a runtime thread.
void run_exit_cleanup(Application& app, std::string_view target, std::string_view message);

struct WatchdogTimings {
  std::chrono::steady_clock::duration deadline = std::chrono::seconds(15);
  std::chrono::steady_clock::duration log_grace = std::chrono::milliseconds(200);
};

// Starts the watchdog on a detached thread of its own; nothing stops it but the end of
// the process.
void start_exit_watchdog(WatchdogTimings timings = {});

// The watchdog thread's body: after the deadline logs ERROR "exit cleanup exceeded its
// deadline; terminating korvel now", kills every child process group korvel still has and
// every plugin's descendants that left it, and after the log grace ends the process with
// status 1.
[[noreturn]] void exit_watchdog(WatchdogTimings timings = {});

}  // namespace korvel::app
