#include "tests/support/session_bus.hpp"

#include <stdexcept>

#include "tests/support/testing.hpp"
#include "tests/support/waits.hpp"

namespace korvel::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

SessionBus::SessionBus(const fs::path& dir) : socket_(dir / "session-bus") {
  // The accessibility bus that the session bus starts keeps its socket in the runtime folder:
  // each bus gets its own, so that tests side by side never meet on one.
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

SessionBus::~SessionBus() {
  if (daemon_) daemon_->kill_and_reap();
}

std::string SessionBus::address() const { return "unix:path=" + socket_.native(); }

std::string SessionBus::env() const { return "DBUS_SESSION_BUS_ADDRESS=" + address(); }

}  // namespace korvel::testing
