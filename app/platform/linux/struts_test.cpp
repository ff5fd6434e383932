#include "app/platform/linux/struts.hpp"

#include <gtest/gtest.h>

namespace korvel::platform::x11 {
namespace {

// A root window of two 1280 x 800 monitors side by side.
constexpr long kRootW = 2560, kRootH = 800;
constexpr Frame kLeft{0, 0, 1280, 800};
constexpr Frame kRight{1280, 0, 1280, 800};

StrutValues top(long height, long start_x, long end_x) {
  return {0, 0, height, 0, 0, 0, 0, 0, start_x, end_x, 0, 0};
}
StrutValues bottom(long height, long start_x, long end_x) {
  return {0, 0, 0, height, 0, 0, 0, 0, 0, 0, start_x, end_x};
}

TEST(VisibleFrame, TakesOnlyTheStrutsThatReachTheMonitor) {
  struct Case {
    const char* name;
    Frame screen;
    std::vector<StrutValues> struts;
    Frame visible;
  };
  const Case cases[] = {
      {"no docks", kLeft, {}, kLeft},
      {"a top panel across the left monitor", kLeft, {top(30, 0, 1279)}, {0, 30, 1280, 770}},
      {"a top panel on the right monitor only", kLeft, {top(30, 1280, 2559)}, kLeft},
      {"a bottom dock and a top panel",
       kRight,
       {top(30, 1280, 2559), bottom(50, 1500, 1700)},
       {1280, 30, 1280, 720}},
      {"the older strut spans the whole root",
       kRight,
       {partial_from_legacy(0, 64, 0, 0, kRootW, kRootH)},
       {1280, 0, 1216, 800}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(visible_frame(c.screen, kRootW, kRootH, c.struts), c.visible);
  }
}

TEST(BarStrut, ReservesFromTheRootEdgeAcrossTheMonitorOnOuterEdgesOnly) {
  const Strut bottom_bar{kRight, {1280, 0, 1280, 740}};
  EXPECT_EQ(bar_strut(bottom_bar, BarEdge::kBottom, kRootW, kRootH), bottom(60, 1280, 2559));
  const Strut top_bar{kLeft, {0, 56, 1280, 744}};
  EXPECT_EQ(bar_strut(top_bar, BarEdge::kTop, kRootW, kRootH), top(56, 0, 1279));

  // Monitors stacked: the upper one's bottom edge and the lower one's top edge are inside
  // the root window, where a strut would reserve the whole monitor above or below.
  const Frame upper{0, 0, 1280, 800}, lower{0, 800, 1280, 800};
  EXPECT_FALSE(bar_strut({upper, {0, 0, 1280, 740}}, BarEdge::kBottom, 1280, 1600));
  EXPECT_FALSE(bar_strut({lower, {0, 856, 1280, 744}}, BarEdge::kTop, 1280, 1600));
}

}  // namespace
}  // namespace korvel::platform::x11
