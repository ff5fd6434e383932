// Drives korvel's pages from a test the way a user of a screen reader would: a private
// session bus carries the web views' accessibility trees, and page_driver.py reads them and
// presses buttons by their visible names. Nothing in korvel knows about the test.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/process.hpp"

namespace korvel::testing {

// A session bus of its own for one test; the accessibility bus starts on it on demand.
class SessionBus {
 public:
  // Throws std::runtime_error when the bus does not come up.
  explicit SessionBus(const std::filesystem::path& dir);
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // "DBUS_SESSION_BUS_ADDRESS=unix:path=…", for a child's environment.
  std::string env() const;

 private:
  std::filesystem::path socket_;
  std::optional<base::Process> daemon_;
};

struct PageResult {
  bool ok = false;
  std::string tree;  // every window's tree, when the step failed
};

// Waits until every text is shown in one of korvel's windows (a text starting with "re:" is
// a regular expression). `display_env` is the display's "DISPLAY=…".
PageResult wait_for_texts(const SessionBus& bus, const std::string& display_env,
                          const std::vector<std::string>& texts, std::chrono::seconds timeout);

// Presses the button named `name` in the window whose title contains `window`.
PageResult press_button(const SessionBus& bus, const std::string& display_env,
                        const std::string& window, const std::string& name,
                        std::chrono::seconds timeout);

// Every window's tree as text.
std::string page_tree(const SessionBus& bus, const std::string& display_env);

}  // namespace korvel::testing
