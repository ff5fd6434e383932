#include "app/lifecycle/run_events.hpp"

#include <unistd.h>

#include <thread>

#include "app/platform/native_state.hpp"
#include "app/services/application.hpp"
#include "app/surfaces/surface_manager.hpp"
#include "core/base/clock.hpp"
#include "core/base/log.hpp"
#include "core/base/process.hpp"
#include "core/base/process_family.hpp"
#include "core/base/runtime.hpp"

namespace korvel::app {

namespace {

// Sleeps the whole duration: an interrupted sleep resumes for what remains.
void sleep_fully(std::chrono::steady_clock::duration d) {
  const base::Clock& clock = *base::real_clock();
  auto until = clock.now() + d;
  while (clock.now() < until) std::this_thread::sleep_until(until);
}

}  // namespace

void exit_watchdog(WatchdogTimings timings) {
  sleep_fully(timings.deadline);
  if (log::enabled(log::Level::kError, "korvel"))
    log::error("korvel", "exit cleanup exceeded its deadline; terminating korvel now");
  // A stuck plugin must not outlive korvel: its whole group goes before the exit, and with
  // it what left the group (first, while the leaders still show whose it is).
  base::kill_process_families();
  base::kill_live_process_groups();
  sleep_fully(timings.log_grace);
  ::_exit(1);
}

void start_exit_watchdog(WatchdogTimings timings) { std::thread(exit_watchdog, timings).detach(); }

void run_exit_cleanup(Application& app, std::string_view target, std::string_view message) {
  // First the MCP endpoint: its open connections and the tool calls they wait for end now,
  // before the plugins they may use go.
  if (app.services().stop_mcp) app.services().stop_mcp();
  if (app.has_shell()) {
    if (auto surfaces = app.services().surfaces)
      surfaces::save_settings_geometry(*surfaces, app.shell());
  }
  if (auto supervisor = app.services().supervisor) {
    auto task = base::spawn(
        app.runtime(), "supervisor shutdown",
        [supervisor = *supervisor]() -> boost::asio::awaitable<void> {
          co_await plugins::shutdown_supervisor(supervisor);
        },
        "korvel");
    // The watchdog (at exit) bounds this wait; the supervisor bounds each plugin's stop.
    while (!task.wait_blocking(std::chrono::seconds(1))) {
    }
  }
  if (auto released = platform::release_native_state(); !released)
    log::error(target, message, {{"error", released.error().message()}});
}

void on_run_event(Application& app, RunEvent event) {
  if (event != RunEvent::kExit) return;
  start_exit_watchdog();
  run_exit_cleanup(app, "korvel",
                   "failed to release native platform state before exit; restart the desktop "
                   "session if its reserved screen edge remains");
}

}  // namespace korvel::app
