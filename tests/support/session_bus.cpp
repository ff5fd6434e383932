#include "tests/support/session_bus.hpp"

#include <algorithm>
#include <stdexcept>

#include "tests/support/testing.hpp"
#include "tests/support/waits.hpp"

namespace korvel::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

SessionBus::SessionBus(const fs::path& dir) : socket_(dir / "session-bus") {
  // The accessibility bus that the session bus starts keeps its socket in the runtime folder:
  // each bus gets its own, so that tests side by side never meet on one. The daemon has no
  // DISPLAY: what it starts finds the display's buses through it, never through the display.
  const fs::path runtime = dir / "run";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  auto daemon = base::Process::spawn(
      {.argv = {"dbus-daemon", "--session", "--nofork", "--address=" + address()},
       .env = {"PATH=/usr/bin:/bin", "HOME=" + dir.native(), "XDG_RUNTIME_DIR=" + runtime.native()},
       .stdout_mode = base::Stdio::kNull,
       .stderr_mode = base::Stdio::kNull});
  if (!daemon) throw std::runtime_error(daemon.error().message());
  daemon_.emplace(std::move(*daemon));
  if (!wait_for_files(
          socket_.parent_path(), [&] { return fs::exists(socket_); }, 10s))
    throw std::runtime_error("the session bus did not start");
}

// The daemon leads its process group, and what it starts on demand (the accessibility bus
// launcher and its own daemon) stays in that group: all of it goes together.
SessionBus::~SessionBus() {
  if (daemon_) daemon_->kill_and_reap();
}

std::string SessionBus::address() const { return "unix:path=" + socket_.native(); }

std::string SessionBus::env() const { return "DBUS_SESSION_BUS_ADDRESS=" + address(); }

pid_t SessionBus::pid() const { return daemon_->pid(); }

std::expected<base::Process, base::IoError> spawn_child(const base::SpawnOptions& options) {
  auto has = [&](std::string_view name) {
    return std::ranges::any_of(options.env, [&](const std::string& e) {
      return e.starts_with(name) && e.size() > name.size();
    });
  };
  if (has("DISPLAY=") && !has("DBUS_SESSION_BUS_ADDRESS="))
    throw std::logic_error("the test starts " + options.argv.at(0) +
                           " on a display without a session bus; give it the display's bus");
  return base::Process::spawn(options);
}

}  // namespace korvel::testing
