// A private session bus for one test: dbus-daemon on a socket in the test's folder, with a
// runtime folder of its own, so that tests side by side never meet on one bus. Stops when
// it goes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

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

 private:
  std::filesystem::path socket_;
  std::optional<base::Process> daemon_;
};

}  // namespace korvel::testing
