// The bar window of the real korvel binary under a virtual display with a window manager:
// a dock on the bottom edge with exactly the frame it was given (never the web view's own
// 800 by 600), and outside edits of config.json that act while korvel runs.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tests/support/display_windows.hpp"
#include "tests/support/korvel_process.hpp"
#include "tests/support/testing.hpp"
#include "tests/support/waits.hpp"
#include "tests/support/xvfb.hpp"

namespace korvel {
namespace {

using namespace std::chrono_literals;
using Geometry = testing::WindowGeometry;
using testing::run_on_display;

enum class Edge { kTop, kBottom };

// The bar as the X server has it, against the 1280 by 800 screen.
struct BarCheck {
  Geometry frame;
  std::vector<long> strut;
  std::string logged;  // the frame korvel logged last
  std::string server;  // xwininfo's view, for the failure message

  // Against `edge` at the page's height (below the start-up one) with exactly the frame
  // korvel logged last; when `reserved`, its strut reserves that edge's band across the
  // whole screen, at most the bar's height, and nothing at the other edge; else no strut.
  bool at(Edge edge, bool reserved) const {
    const Geometry& g = frame;
    const bool placed = (edge == Edge::kTop ? g.y == 0 : g.y + g.height == 800) && g.height < 256 &&
                        g.width <= 1280 &&
                        logged == fmt::format("{},{} {}x{}", g.x, g.y, g.width, g.height);
    if (!reserved) return placed && strut.empty();
    if (strut.size() != 12) return false;
    const long band = edge == Edge::kTop ? strut[2] : strut[3];
    const long other = edge == Edge::kTop ? strut[3] : strut[2];
    const std::size_t from = edge == Edge::kTop ? 8 : 10;
    return placed && band > 0 && band <= g.height && other == 0 && strut[from] == 0 &&
           strut[from + 1] == 1279;
  }
};

std::ostream& operator<<(std::ostream& out, const BarCheck& c) {
  out << "frame " << c.frame << ", logged " << c.logged << ", strut";
  for (long v : c.strut) out << " " << v;
  return out << "\n" << c.server;
}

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
  EXPECT_TRUE(testing::wait_for_root_events(display, placed, 30s)) << now << "\n" << korvel.log();

  BarCheck bar_now;
  // Polls: the bar's place shows in X and its size report in the log, and either may come last.
  auto settled_at = [&](Edge edge, bool reserved) {
    return testing::eventually(
        [&] {
          auto g = testing::window_geometry(display, bar);
          auto resized = testing::log_fields(korvel, "bar surface resized to content");
          if (!g || resized.empty()) return false;
          bar_now = {*g, testing::strut_of(display, bar),
                     resized.back()["frame"].get<std::string>(),
                     run_on_display(display, "xwininfo -id " + bar)};
          return bar_now.at(edge, reserved);
        },
        30s);
  };
  EXPECT_TRUE(settled_at(Edge::kBottom, true)) << bar_now << korvel.log();

  // The other edge: the bar moves there and reserves that edge's band instead.
  testing::edit_config(home.path(), [](nlohmann::json& c) { c["layout"]["position"] = "top"; });
  EXPECT_TRUE(settled_at(Edge::kTop, true)) << bar_now << korvel.log();

  // A floating bar stays where it is and reserves nothing.
  testing::edit_config(home.path(), [](nlohmann::json& c) { c["layout"]["behavior"] = "float"; });
  EXPECT_TRUE(settled_at(Edge::kTop, false)) << bar_now << korvel.log();

  // zOrder bottom puts the bar below other windows.
  testing::edit_config(home.path(), [](nlohmann::json& c) { c["zOrder"] = "bottom"; });
  EXPECT_TRUE(testing::wait_for_window_properties(
      display, bar, {"_NET_WM_STATE"},
      [&] {
        return run_on_display(display, "xprop -id " + bar + " _NET_WM_STATE")
                   .find("_NET_WM_STATE_BELOW") != std::string::npos;
      },
      30s))
      << run_on_display(display, "xprop -id " + bar + " _NET_WM_STATE") << korvel.log();

  // The language retitles the settings window.
  testing::edit_config(home.path(), [](nlohmann::json& c) { c["language"] = "de"; });
  EXPECT_TRUE(testing::wait_for_root_events(
      display,
      [&] {
        return !run_on_display(display, "xdotool search --name '^Einstellungen \u2013 korvel$'")
                    .empty();
      },
      30s))
      << korvel.log();
}

}  // namespace
}  // namespace korvel
