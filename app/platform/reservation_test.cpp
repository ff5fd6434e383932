/*
 * Runs compute_strut over two tables of monitor, visible area and bar band: in one a usable area
 * must come out, compared value for value; in the other the fixed refusal sentence must. A failing
 * ASSERT ends its test, so later rows then go unrun.
 */
#include "app/platform/reservation.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace korvel::platform {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr Frame kScreen{0, 0, 1280, 800};

// The nearer limit wins. A bottom band at 760 lies below the visible bottom, 30 + 700 = 730, so
// the height stays 700; a top band ends at 8 + 48 = 56 and leaves 800 - 56 = 744.
TEST(ComputeStrut, ReservesTheBandBesideTheVisibleFrame) {
  struct Case {
    const char* name;
    Frame visible;
    BarEdge edge;
    double band_top, band_height;
    Frame usable;
  };
  const Case cases[] = {
      {"bottom bar: everything above its band",
       {0, 0, 1280, 800},
       BarEdge::kBottom,
       740,
       48,
       {0, 0, 1280, 740}},
      {"bottom bar below the visible bottom keeps the visible height",
       {0, 30, 1280, 700},
       BarEdge::kBottom,
       760,
       40,
       {0, 30, 1280, 700}},
      {"top bar: everything below its band",
       {0, 0, 1280, 800},
       BarEdge::kTop,
       8,
       48,
       {0, 56, 1280, 744}},
      {"top bar under another dock's strut",
       {0, 100, 1280, 700},
       BarEdge::kTop,
       8,
       48,
       {0, 100, 1280, 700}},
      {"a NaN band top loses to the visible frame",
       {0, 30, 1280, 700},
       BarEdge::kBottom,
       kNaN,
       40,
       {0, 30, 1280, 700}},
      {"second monitor to the left: negative x",
       {-1024, 0, 1024, 768},
       BarEdge::kBottom,
       720,
       48,
       {-1024, 0, 1024, 720}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto strut = compute_strut(kScreen, c.visible, c.edge, c.band_top, c.band_height);
    ASSERT_TRUE(strut) << strut.error().message();
    // Frame's == is exact and NaN equals nothing, so the NaN row passes only if no NaN reaches the
    // result.
    EXPECT_EQ(strut->usable, c.usable);
    EXPECT_EQ(strut->screen, kScreen);
  }
}

// A height of exactly zero is refused like a negative one: the 900 high top bar leaves 800 - 900 =
// -100, the bottom band at the visible top leaves 0.
TEST(ComputeStrut, RefusesABandThatLeavesNothingUsable) {
  struct Case {
    const char* name;
    Frame screen, visible;
    BarEdge edge;
    double band_top, band_height;
  };
  const Case cases[] = {
      {"top bar taller than the screen", kScreen, {0, 0, 1280, 800}, BarEdge::kTop, 0, 900},
      {"bottom band at the visible top", kScreen, {0, 0, 1280, 800}, BarEdge::kBottom, 0, 40},
      {"screen without width", {0, 0, 0, 800}, {0, 0, 1280, 800}, BarEdge::kBottom, 700, 40},
      {"visible frame without width", kScreen, {0, 0, 0, 800}, BarEdge::kBottom, 700, 40},
      {"screen not finite", {kNaN, 0, 1280, 800}, {0, 0, 1280, 800}, BarEdge::kBottom, 700, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto strut = compute_strut(c.screen, c.visible, c.edge, c.band_top, c.band_height);
    ASSERT_FALSE(strut);
    EXPECT_EQ(strut.error().message(), "bar leaves no usable screen area; reduce its height");
  }
}

}  // namespace
}  // namespace korvel::platform
