// The bar window of the real korvel binary under a virtual display with a window manager:
// a dock on the bottom edge with exactly the frame it was given (never the web view's own
// 800 by 600), and outside edits of config.json that act while korvel runs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/display_windows.hpp"
#include "tests/support/korvel_process.hpp"
#include "tests/support/testing.hpp"
#include "tests/support/xvfb.hpp"

namespace korvel {
namespace {

using namespace std::chrono_literals;
using Geometry = testing::WindowGeometry;
using testing::run_on_display;

TEST(BarSurface, IsADockWithItsPlacedFrameAndFollowsLiveSettings) {
  testing::VirtualDisplay display({.width = 1280, .height = 800});
  testing::ScratchDir home;
  testing::write_quiet_config(home.path());
  // A fresh data root: the terms wait, so the settings window opens at start.
  testing::KorvelProcess korvel(home.path(), {.display = &display});
  ASSERT_TRUE(korvel.wait_for_log("bar bootstrap surface placed", 90s, "0,544 1280x256"))
      << korvel.log() << korvel.stderr_text();

  auto dock = testing::the_dock_window(display, 30s);
  ASSERT_TRUE(dock) << korvel.log();
  const std::string bar = *dock;
  // The frame it was given: the first placement until the page reports its own height.
  Geometry now;
  auto placed = [&] {
    auto g = testing::window_geometry(display, bar);
    if (!g) return false;
    now = *g;
    if (now == Geometry{0, 544, 1280, 256}) return true;
    return now.y + now.height == 800 && now.height < 256 && now.width <= 1280;
  };
  EXPECT_TRUE(testing::eventually(placed, 30s)) << now << "\n" << korvel.log();

  // zOrder bottom puts the bar below other windows.
  testing::edit_config(home.path(), [](nlohmann::json& c) { c["zOrder"] = "bottom"; });
  EXPECT_TRUE(testing::eventually(
      [&] {
        return run_on_display(display, "xprop -id " + bar + " _NET_WM_STATE")
                   .find("_NET_WM_STATE_BELOW") != std::string::npos;
      },
      30s))
      << run_on_display(display, "xprop -id " + bar + " _NET_WM_STATE") << korvel.log();

  // The language retitles the settings window.
  testing::edit_config(home.path(), [](nlohmann::json& c) { c["language"] = "de"; });
  EXPECT_TRUE(testing::eventually(
      [&] {
        return !run_on_display(display, "xdotool search --name '^Einstellungen \u2013 korvel$'")
                    .empty();
      },
      30s))
      << korvel.log();
}

}  // namespace
}  // namespace korvel
