/*
 * Checks the geometry functions that need no display: settings placement, the bar's slide and the
 * pixel conversions. The placement cases come from a table and sit on both sides of each
 * visibility limit, so an off-by-one in a comparison fails a named row. The other tests
 * concentrate on rounding and on the ends of the integer ranges.
 */
#include "app/platform/window_ops.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace korvel::platform {
namespace {

TEST(SettingsPlacement, KeepsASavedPositionOnlyWhileEnoughOfTheWindowStaysVisible) {
  constexpr PhysicalRect kArea{0, 0, 1280, 800};
  struct Case {
    const char* name;
    PhysicalRect area;
    double scale;
    SettingsGeometry saved;
    SettingsPlacement expected;
  };
  // Saved and expected values are both listed as x, y, width, height. Centred rows follow from
  // half the free space: (1280 - 800) / 2 = 240 and (800 - 600) / 2 = 100. With the area's top at
  // 30 and height 770, y is 30 + 170 / 2 = 115.
  const Case cases[] = {
      {"a saved position inside is kept", kArea, 1, {100, 50, 800, 600}, {100, 50, 800, 600}},
      {"no saved position: centred",
       kArea,
       1,
       {std::nullopt, std::nullopt, 800, 600},
       {240, 100, 800, 600}},
      {"only x saved: centred", kArea, 1, {100, std::nullopt, 800, 600}, {240, 100, 800, 600}},
      {"a small saved size grows to 640 x 480",
       kArea,
       1,
       {std::nullopt, std::nullopt, 300, 200},
       {320, 160, 640, 480}},
      {"64 pixels left of the right edge is enough",
       kArea,
       1,
       {1216, 0, 800, 600},
       {1216, 0, 800, 600}},
      {"fewer than 64 pixels left of the right edge: centred",
       kArea,
       1,
       {1217, 0, 800, 600},
       {240, 100, 800, 600}},
      {"top above the work area: centred",
       {0, 30, 1280, 770},
       1,
       {100, 29, 800, 600},
       {240, 115, 800, 600}},
      {"64 pixels right of the left edge is enough",
       kArea,
       1,
       {-736, 0, 800, 600},
       {-736, 0, 800, 600}},
      {"32 pixels above the bottom edge is enough",
       kArea,
       1,
       {0, 768, 800, 600},
       {0, 768, 800, 600}},
      {"fewer than 32 pixels above the bottom edge: centred",
       kArea,
       1,
       {0, 769, 800, 600},
       {240, 100, 800, 600}},
      {"a work area narrower than the window: its left and top edges",
       {10, 20, 600, 400},
       1,
       {std::nullopt, std::nullopt, 800, 600},
       {10, 20, 800, 600}},
      {"scale 2: position and size in physical pixels",
       {0, 0, 2560, 1600},
       2,
       {100, 50, 800, 600},
       {200, 100, 800, 600}},
  };
  for (const Case& c : cases) {
    // Adds the row's name to a failure, since the rows share one expectation.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(settings_placement(c.area, c.scale, c.saved), c.expected);
  }
}

TEST(BarSlide, MovesFromTheBaseAndStopsAtTheRange) {
  EXPECT_EQ(bar_slide_y(1000, true, 40), 1040);
  EXPECT_EQ(bar_slide_y(1000, false, 40), 960);
  // The exact result would be 30 below the smallest int32.
  EXPECT_EQ(bar_slide_y(std::numeric_limits<std::int32_t>::min() + 10, false, 40),
            std::numeric_limits<std::int32_t>::min());
  // The offset alone is beyond int32, so this also fails if the sum is not made in 64 bits.
  EXPECT_EQ(bar_slide_y(std::numeric_limits<std::int32_t>::max(), true, 4000000000u),
            std::numeric_limits<std::int32_t>::max());
}

TEST(PixelConversion, SaturatesRoundsHalvesAwayAndMapsNaNToZero) {
  // Both products end in exactly .5, which a double holds without error, so the pair shows that
  // halves round away from zero on either side.
  EXPECT_EQ(physical_i32(10.25, 2), 21);
  EXPECT_EQ(physical_i32(-10.25, 2), -21);
  EXPECT_EQ(physical_u32(1e12, 1), std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(physical_u32(-5, 1), 0u);
  EXPECT_EQ(saturate_i32(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(saturate_i32(-1e12), std::numeric_limits<std::int32_t>::min());
}

}  // namespace
}  // namespace korvel::platform
