// A virtual X display for tests: Xvfb on a free display number with openbox as the window
// manager, and a private session bus that is started before them and stopped after them.
// While it lives, DISPLAY names it in this process (WAYLAND_DISPLAY is unset) and
// DBUS_SESSION_BUS_ADDRESS names its bus, so GTK in the test and every child given
// `child_env()` draws there and talks to that bus.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/session_bus.hpp"

namespace korvel::testing {

struct VirtualDisplayOptions {
  int width = 1280;
  int height = 800;
  bool window_manager = true;  // start openbox and wait until it runs
};

class VirtualDisplay {
 public:
  // Starts both and waits (with a deadline) until they are ready; throws std::runtime_error
  // when either cannot start.
  explicit VirtualDisplay(VirtualDisplayOptions options = {});
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // ":<number>".
  const std::string& name() const { return name_; }
  // "DISPLAY=:<number>". A child needs the bus too: give it child_env().
  std::string env() const { return "DISPLAY=" + name_; }
  // The display's session bus: every program on the display talks to this one.
  const SessionBus& bus() const;
  // A child's environment on this display: `more`, then DISPLAY and the bus's address.
  std::vector<std::string> child_env(std::vector<std::string> more = {"PATH=/usr/bin:/bin"}) const;

  // One display for the whole test process, started on first use and stopped at exit.
  // A process can open only one display with GTK, so web-view tests share this one.
  static VirtualDisplay& shared();

 protected:
  // The command line of an X server that writes its display number to standard output once
  // it accepts clients (as `-displayfd 1` does), given a private folder for its own files.
  using ServerCommand =
      std::function<std::vector<std::string>(const std::filesystem::path& scratch)>;
  // Starts that server in place of Xvfb, then goes on as the public constructor does.
  VirtualDisplay(const ServerCommand& command, VirtualDisplayOptions options);
  // The private folder given to the server command.
  const std::filesystem::path& scratch() const;

 private:
  struct Children;
  std::string name_;
  std::optional<std::string> previous_display_, previous_wayland_, previous_bus_;
  std::unique_ptr<Children> children_;
};

}  // namespace korvel::testing

namespace korvel::testing {

// The root window of a display, as xwd dumps it, reduced to what tests ask of a picture.
struct RootShot {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0xRRGGBB, rows top to bottom

  size_t count(uint32_t rgb) const;
  // Distinct colours among every 16th pixel of every 16th row.
  size_t distinct_sampled() const;
};

// Dumps the root window of `display` with xwd; throws std::runtime_error on failure.
RootShot capture_root(const VirtualDisplay& display);

}  // namespace korvel::testing
