// A virtual X display on Xvnc, for tests that need several monitors as GTK sees them. Every
// monitor is a RandR output of its own (VNC-0, VNC-1, … in the order given), so removing one
// is what the desktop sees when a display is unplugged. The VNC side takes no network
// connections: it listens only on a Unix socket in the display's private folder, which this
// helper uses to lay the monitors out.
#pragma once

#include <vector>

#include "tests/support/xvfb.hpp"

namespace korvel::testing {

// A monitor in the screen's coordinates, physical pixels.
struct MonitorRect {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const MonitorRect&, const MonitorRect&) = default;
};

class VncDisplay : public VirtualDisplay {
 public:
  // Starts Xvnc (and openbox unless `options` says otherwise) with `monitors`; none gives one
  // monitor of options.width × options.height.
  explicit VncDisplay(VirtualDisplayOptions options = {}, std::vector<MonitorRect> monitors = {});

  // Lays the screen out as `monitors` (the screen becomes their bounding box; outputs beyond
  // their number are switched off) and returns once the server has applied the layout;
  // throws std::runtime_error when it refuses or does not answer in time.
  void set_monitors(const std::vector<MonitorRect>& monitors);
};

}  // namespace korvel::testing
