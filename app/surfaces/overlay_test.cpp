// The placement arithmetic of flyouts, tooltips and context menus, on the worked cases of a
// HiDPI screen and at the work area's edges.
#include "app/surfaces/overlay.hpp"

#include <gtest/gtest.h>

namespace korvel::surfaces {
namespace {

using config::BarPosition;

// Fills in only the work area and the scale; every other field keeps its default, so a case can
// depend on nothing else about the monitor.
MonitorDescriptor monitor(Rect work_area, double scale) {
  MonitorDescriptor m;
  m.work_area = work_area;
  m.scale_factor = scale;
  return m;
}

TEST(PhysicalLength, RoundsHalvesAwayAndNeverGivesLessThanOnePixel) {
  struct Case {
    double css, scale;
    std::uint32_t physical;
  } cases[] = {{0, 2, 1}, {1.25, 2, 3}, {300, 2, 600}, {0.2, 1, 1}, {1e12, 2, 4294967295u}};
  for (const auto& c : cases) EXPECT_EQ(physical_length(c.css, c.scale), c.physical) << c.css;
  // Coordinates have no floor of one pixel and may be negative: -2.5 rounds away from zero to -3.
  // A NaN from a page becomes 0.
  EXPECT_EQ(physical_coordinate(-1.25, 2), -3);
  EXPECT_EQ(physical_coordinate(std::nan(""), 2), 0);
}

// In the HiDPI case 300 x 200 CSS pixels become 600 x 400. The trigger's centre is 1000 + 32 =
// 1032, so x is 1032 - 300 = 732 and the pointer sits 300 into the flyout. The gap of 28 below the
// trigger's end at 48 gives 76, and a pointer reserve of 0 still counts as one pixel, hence 75.
// Above the bottom bar the same sum runs upwards: 950 - 10 - 100 + 4 = 844.
TEST(FlyoutLayout, SitsBesideTheTriggerInsideTheWorkArea) {
  struct Case {
    const char* name;
    OverlayMeasure measure;
    BarPosition edge;
    ScreenRect trigger;
    Rect work_area;
    double scale;
    FlyoutLayout layout;
  } cases[] = {
      {"worked HiDPI case under a top bar",
       {.width = 300, .height = 200, .inset = 16, .gap = 14, .pointer_reserve = 0},
       BarPosition::kTop,
       {1000, 0, 64, 48},
       {0, 0, 3024, 1890},
       2,
       {{732, 75, 600, 400}, 300, FlyoutDirection::kDown}},
      {"above a bottom bar, reaching back into the gap",
       {.width = 200, .height = 100, .inset = 8, .gap = 10, .pointer_reserve = 4},
       BarPosition::kBottom,
       {500, 950, 40, 50},
       {0, 0, 1280, 1000},
       1,
       {{420, 844, 200, 100}, 100, FlyoutDirection::kUp}},
      {"trigger at the far left: the margin holds and the pointer follows the trigger",
       {.width = 200, .height = 100, .inset = 8, .gap = 10, .pointer_reserve = 6},
       BarPosition::kTop,
       {0, 0, 20, 30},
       {0, 0, 1280, 1000},
       1,
       {{8, 34, 200, 100}, 6, FlyoutDirection::kDown}},
      {"inset 0 still keeps one pixel, wider than the area takes all of it",
       {.width = 2000, .height = 100, .inset = 0, .gap = 0, .pointer_reserve = 0},
       BarPosition::kTop,
       {600, 0, 40, 30},
       {100, 0, 1280, 1000},
       1,
       {{100, 30, 1280, 100}, 520, FlyoutDirection::kDown}},
      {"inset 0 with room: one pixel from the edge",
       {.width = 100, .height = 100, .inset = 0, .gap = 0, .pointer_reserve = 0},
       BarPosition::kTop,
       {0, 0, 10, 30},
       {0, 0, 1280, 1000},
       1,
       {{1, 30, 100, 100}, 4, FlyoutDirection::kDown}},
  };
  // At the far left the centred x would be 10 - 100 = -90 and is moved to the inset, 8. The
  // trigger's centre is then only 2 pixels into the flyout, and the expected pointer is 6, the
  // size of the reserve.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = compute_flyout_layout(c.measure, c.edge, c.trigger, monitor(c.work_area, c.scale));
    EXPECT_EQ(got.rect, c.layout.rect);
    EXPECT_EQ(got.pointer_x, c.layout.pointer_x);
    EXPECT_EQ(got.direction, c.layout.direction);
  }
}

// Scale 1 keeps CSS and physical pixels equal. Centred on 520, a width of 100 starts at 470; below
// the top bar y is 30 + 6 = 36. No pixel is taken back into the gap here, unlike for flyouts.
TEST(TooltipLayout, TakesTheSideAwayFromTheBar) {
  auto area = monitor({0, 0, 1280, 1000}, 1);
  TooltipMeasure m{.width = 100, .height = 20, .inset = 4, .gap = 6};
  auto top = compute_tooltip_layout(m, BarPosition::kTop, {500, 0, 40, 30}, area);
  EXPECT_EQ(top.rect, (ScreenRect{470, 36, 100, 20}));
  EXPECT_EQ(top.side, TooltipSide::kBottom);
  auto bottom = compute_tooltip_layout(m, BarPosition::kBottom, {500, 950, 40, 50}, area);
  // It ends the gap above the trigger.
  EXPECT_EQ(bottom.rect, (ScreenRect{470, 924, 100, 20}));
  EXPECT_EQ(bottom.side, TooltipSide::kTop);
  // Near the right edge it is pushed back inside, with the inset kept.
  auto edge = compute_tooltip_layout(m, BarPosition::kTop, {1270, 0, 10, 30}, area);
  // Centred on 1275 it would start at 1225 and end at 1325, past the work area's edge at 1280, so
  // x becomes 1176.
  EXPECT_EQ(edge.rect.x, 1280 - 4 - 100);
}

// At scale 2 the region is 2 * 400 for the menu and its submenu plus an inset of 16 on both sides,
// 832 wide, and 600 + 32 = 632 high. Opening left gives 2900 - 832 = 2068, opening upwards 1700 -
// 632 = 1068.
TEST(MenuLayout, OpensWhereThereIsRoomAndNeverLeavesTheWorkArea) {
  struct Case {
    const char* name;
    MenuMeasure measure;
    ScreenPoint anchor;
    Rect work_area;
    double scale;
    ScreenRect region;
    std::optional<Rect> bar = std::nullopt;
  } cases[] = {
      {"room to the right and below",
       {.width = 200, .height = 300, .inset = 8},
       {100, 100},
       {0, 0, 3000, 1800},
       2,
       {100, 100, 832, 632}},
      {"near the right edge opens to the left",
       {.width = 200, .height = 300, .inset = 8},
       {2900, 100},
       {0, 0, 3000, 1800},
       2,
       {2068, 100, 832, 632}},
      {"near the bottom opens upwards",
       {.width = 200, .height = 300, .inset = 8},
       {100, 1700},
       {0, 0, 3000, 1800},
       2,
       {100, 1068, 832, 632}},
      // The bar's band at the bottom of a screen whose work area it does not shorten (a
      // floating or auto-hidden bar): the region ends above the bar.
      {"opened on a bar at the bottom stays above it",
       {.width = 200, .height = 300, .inset = 8},
       {100, 1760},
       {0, 0, 3000, 1800},
       2,
       {100, 1088, 832, 632},
       Rect{0, 1720, 3000, 80}},
      {"opened on a bar at the top stays below it",
       {.width = 200, .height = 300, .inset = 8},
       {100, 30},
       {0, 0, 3000, 1800},
       2,
       {100, 80, 832, 632},
       Rect{0, 0, 3000, 80}},
      {"larger than the work area is the work area",
       {.width = 4000, .height = 3000, .inset = 8},
       {500, 500},
       {10, 20, 3000, 1800},
       1,
       {10, 20, 3000, 1800}},
  };
  // With the bar at the bottom, opening upwards from 1760 would reach into the band that starts at
  // 1720, so the region ends there: 1720 - 632 = 1088. With the bar at the top it starts at the
  // band's end, 80. A region larger than the work area drops the anchor and begins at the area's
  // own origin.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compute_menu_layout(c.measure, c.anchor, monitor(c.work_area, c.scale), c.bar),
              c.region);
  }
}

}  // namespace
}  // namespace korvel::surfaces
