// Drives korvel's pages from a test the way a user of a screen reader would: a private
// session bus carries the web views' accessibility trees, and page_driver.py reads them and
// presses buttons by their visible names. Nothing in korvel knows about the test.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/session_bus.hpp"

namespace korvel::testing {

struct PageResult {
  bool ok = false;
  std::string tree;  // every window's tree, when the step failed
};

// Waits until every text is shown in one of korvel's windows (a text starting with "re:" is
// a regular expression). `display_env` is the display's "DISPLAY=…".
PageResult wait_for_texts(const SessionBus& bus, const std::string& display_env,
                          const std::vector<std::string>& texts, std::chrono::seconds timeout);

// Waits until none of the texts is shown in any of korvel's windows.
PageResult wait_until_gone(const SessionBus& bus, const std::string& display_env,
                           const std::vector<std::string>& texts, std::chrono::seconds timeout);

// Presses the button or menu item named `name` in the window whose title contains `window`.
PageResult press_button(const SessionBus& bus, const std::string& display_env,
                        const std::string& window, const std::string& name,
                        std::chrono::seconds timeout);

// Right-clicks, as a pointer would, the middle of the first element named or reading `name`.
PageResult context_click(const SessionBus& bus, const std::string& display_env,
                         const std::string& name, std::chrono::seconds timeout);

// Where the first node named `name` is on the screen, once it is shown with a size; with a
// `window`, only in the window whose title contains it.
struct ScreenBox {
  int x = 0, y = 0, width = 0, height = 0;
  int centre_x() const { return x + width / 2; }
  int centre_y() const { return y + height / 2; }
};
std::optional<ScreenBox> find_on_screen(const SessionBus& bus, const std::string& display_env,
                                        const std::string& name, std::chrono::seconds timeout,
                                        const std::string& window = {});

// Every window's tree as text.
std::string page_tree(const SessionBus& bus, const std::string& display_env);

}  // namespace korvel::testing
