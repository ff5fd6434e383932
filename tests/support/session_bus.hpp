// A private session bus for one test: dbus-daemon on a socket in the test's folder, with a
// runtime folder of its own, so that tests side by side never meet on one bus. Stops when
// it goes.
//
// Every display a test starts has one (VirtualDisplay::bus()), and every program the test
// starts on that display gets its address. A program that has a display and no session bus
// makes GLib start one for that display (dbus-launch), which outlives the test, starts an
// accessibility bus of its own that answers for the display, and takes the test down with
// it when the display goes.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/process.hpp"

namespace korvel::testing {

// The accessibility bus starts on it on demand.
class SessionBus {
 public:
  // Throws std::runtime_error when the bus does not come up.
  explicit SessionBus(const std::filesystem::path& dir);
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // "unix:path=…", as D-Bus clients take it.
  std::string address() const;
  // "DBUS_SESSION_BUS_ADDRESS=unix:path=…", for a child's environment.
  std::string env() const;
  // The bus daemon's process id.
  pid_t pid() const;

 private:
  std::filesystem::path socket_;
  std::optional<base::Process> daemon_;
};

// Starts a child for a test, as base::Process::spawn does. A child whose environment names a
// display but no session bus is the test's fault: this throws std::logic_error then, before
// anything runs.
std::expected<base::Process, base::IoError> spawn_child(const base::SpawnOptions& options);

}  // namespace korvel::testing
