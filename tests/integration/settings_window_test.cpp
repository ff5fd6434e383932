// The settings window of the real korvel binary under a virtual display with a window
// manager, driven with the pointer and the keyboard as a person would: it moves when its
// header is dragged, grows when its corner is dragged and goes away on Escape.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/display_windows.hpp"
#include "tests/support/korvel_process.hpp"
#include "tests/support/testing.hpp"
#include "tests/support/waits.hpp"
#include "tests/support/xvfb.hpp"

namespace korvel {
namespace {

using namespace std::chrono_literals;
using Geometry = testing::WindowGeometry;
using testing::window_geometry;

// What xdotool prints for a command on the display.
std::string xdotool(const testing::VirtualDisplay& display, const std::string& args) {
  return testing::run_on_display(display, "xdotool " + args);
}

// The visible settings windows on the display (korvel is the only program with windows).
std::vector<std::string> settings_windows(const testing::VirtualDisplay& display) {
  std::vector<std::string> ids;
  std::istringstream lines(xdotool(display, "search --onlyvisible --name '^Settings'"));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) ids.push_back(line);
  }
  return ids;
}

// Presses the primary button at (x, y), moves the pointer by (dx, dy) until `moved` holds
// (the window manager takes over the move only once the page has asked for the drag, so
// the pointer keeps moving a little until it has), then releases the button.
bool drag(const testing::VirtualDisplay& display, int x, int y, int dx, int dy,
          const std::function<bool()>& moved) {
  xdotool(display, "mousemove --sync " + std::to_string(x) + " " + std::to_string(y));
  xdotool(display, "mousedown 1");
  int wiggle = 0;
  // Polls: each round moves the pointer again until the drag takes.
  bool done = testing::eventually(
      [&] {
        wiggle = 1 - wiggle;
        xdotool(display,
                "mousemove " + std::to_string(x + dx + wiggle) + " " + std::to_string(y + dy));
        return moved();
      },
      30s);
  xdotool(display, "mousemove " + std::to_string(x + dx) + " " + std::to_string(y + dy));
  xdotool(display, "mouseup 1");
  return done;
}

TEST(SettingsWindow, MovesByItsHeaderResizesByItsCornerAndClosesOnEscape) {
  testing::VirtualDisplay display;
  testing::ScratchDir home;
  testing::write_quiet_config(home.path());
  // A fresh data root: the terms wait for acceptance, so the settings window opens at start.
  testing::KorvelProcess korvel(home.path(), {.display = &display});
  ASSERT_TRUE(korvel.wait_for_log("surface ready", 90s, R"("surface":"settings")"))
      << korvel.log() << korvel.stderr_text();
  std::vector<std::string> ids;
  ASSERT_TRUE(testing::wait_for_root_events(
      display,
      [&] {
        ids = settings_windows(display);
        return ids.size() == 1;
      },
      30s))
      << korvel.log();
  const std::string id = ids[0];
  auto start = window_geometry(display, id);
  ASSERT_TRUE(start) << xdotool(display, "getwindowgeometry " + id);

  // The header's middle is its title, not a button.
  Geometry now = *start;
  bool moved = drag(display, start->x + start->width / 2, start->y + 20, -100, -40, [&] {
    if (auto g = window_geometry(display, id)) now = *g;
    return now.x <= start->x - 90 && now.y <= start->y - 30;
  });
  EXPECT_TRUE(moved) << "from " << *start << " to " << now << "\n" << korvel.log();
  EXPECT_EQ(now.width, start->width);
  EXPECT_EQ(now.height, start->height);

  // The lower right corner's handle is a few pixels inside the window; nothing else may cover
  // it (the bar below once did, with a window taller than the bar it shows).
  const Geometry before = now;
  bool resized =
      drag(display, before.x + before.width - 3, before.y + before.height - 3, 80, 60, [&] {
        if (auto g = window_geometry(display, id)) now = *g;
        return now.width >= before.width + 70 && now.height >= before.height + 50;
      });
  EXPECT_TRUE(resized) << "from " << before << " to " << now << "\n" << korvel.log();
  // The corner grows the window in place (the move's last pointer step may still land after
  // `before` was read, hence the pixel of slack).
  EXPECT_NEAR(now.x, before.x, 2);
  EXPECT_NEAR(now.y, before.y, 2);

  xdotool(display, "windowactivate --sync " + id);
  xdotool(display, "key Escape");
  EXPECT_TRUE(testing::wait_for_root_events(
      display, [&] { return settings_windows(display).empty(); }, 30s))
      << korvel.log();
}

}  // namespace
}  // namespace korvel
