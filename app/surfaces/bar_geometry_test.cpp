/*
 * Checks the bar's placement arithmetic against worked numbers, then the code that builds on it:
 * the settling of reservations, the placing of notification layers and the choice of a settings
 * group. The geometry, layer and group tests call functions with literal input and need no window.
 * The settling test needs a manager, which hands out the generations, and a runtime on which each
 * settle coroutine is run to its end before the next starts.
 */
#include "app/surfaces/bar_geometry.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "app/surfaces/bar_edge.hpp"
#include "app/surfaces/notifications_placement.hpp"
#include "app/surfaces/settings_window.hpp"
#include "app/surfaces/surface_manager.hpp"
#include "core/base/runtime.hpp"
#include "tests/support/block_on.hpp"

namespace korvel::surfaces {
namespace {

using config::BarPosition;

// A bottom bar's y is the area's y plus its height less the bar's: 25 + 1000 - 256 = 769. In the
// last row 256 * 2 = 512 exceeds the 300 available, so the bar fills the area and stays at its
// top.
TEST(BarGeometry, TheFirstPlacementIs256LogicalPixelsOnTheConfiguredEdge) {
  struct Case {
    Rect area;
    double scale;
    BarPosition edge;
    Rect frame;
  } cases[] = {
      {{0, 0, 1920, 1080}, 1, BarPosition::kBottom, {0, 824, 1920, 256}},
      {{0, 0, 3840, 2160}, 2, BarPosition::kBottom, {0, 1648, 3840, 512}},
      {{0, 25, 1440, 1000}, 1, BarPosition::kBottom, {0, 769, 1440, 256}},
      {{0, 25, 1440, 1000}, 1, BarPosition::kTop, {0, 25, 1440, 256}},
      {{-1920, 0, 1920, 300}, 2, BarPosition::kBottom, {-1920, 0, 1920, 300}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bootstrap_bar_frame(c.area, c.scale, c.edge), c.frame)
        << c.area.y << "/" << c.area.height << " at " << c.scale;
  }
}

// For 800x48 at scale 1, x is (1440 - 800) / 2 = 320 and the bottom y is 25 + 875 - 48 = 852. In
// the last row 401 * 1.5 = 601.5 becomes 602 and 41 * 1.5 = 61.5 becomes 62, which puts x at (1440
// - 602) / 2 = 419.
TEST(BarGeometry, TheFrameFollowsTheReportedSizeInsideTheWorkArea) {
  const Rect area{0, 25, 1440, 875};
  struct Case {
    SurfaceSize surface;
    double scale;
    BarPosition edge;
    std::optional<Rect> frame;  // none: refused
  } cases[] = {
      {{0, 48}, 1, BarPosition::kBottom, std::nullopt},
      {{16385, 48}, 1, BarPosition::kBottom, std::nullopt},
      {{800, 0}, 1, BarPosition::kBottom, std::nullopt},
      {{1, 1}, 1, BarPosition::kBottom, Rect{719, 899, 1, 1}},
      {{800, 48}, 1, BarPosition::kBottom, Rect{320, 852, 800, 48}},
      {{800, 48}, 1, BarPosition::kTop, Rect{320, 25, 800, 48}},
      // Wider and taller than the area: exactly the area's width at its x, its height.
      {{16384, 16384}, 1, BarPosition::kBottom, Rect{0, 25, 1440, 875}},
      {{400, 40}, 2, BarPosition::kBottom, Rect{320, 820, 800, 80}},
      // Halves go away from zero.
      {{401, 41}, 1.5, BarPosition::kTop, Rect{419, 25, 602, 62}},
  };
  for (const auto& c : cases) {
    auto frame = bar_frame_for(area, c.scale, c.edge, c.surface);
    if (!c.frame) {
      // ASSERT rather than EXPECT, because the next line reads error(), which is only valid when
      // the result holds one.
      ASSERT_FALSE(frame) << c.surface.width << "x" << c.surface.height;
      EXPECT_EQ(frame.error(), "surface size must be between 1 and 16384 CSS pixels");
    } else {
      ASSERT_TRUE(frame) << frame.error();
      EXPECT_EQ(*frame, *c.frame) << c.surface.width << "x" << c.surface.height << " at "
                                  << c.scale;
    }
  }
  // 10 by 10 is a valid size, so the refusal has to come from the empty area.
  EXPECT_FALSE(bar_frame_for({0, 0, 0, 0}, 1, BarPosition::kTop, {10, 10}));
}

TEST(BarGeometry, AHiddenBarLeavesItsVisibleHeightOnScreen) {
  // A 2x display 1000 physical pixels high; the bar's top 80 pixels above its bottom.
  const Rect monitor{0, 0, 2880, 1000};
  const Rect bottom{0, 920, 2880, 80};
  // 8 CSS pixels at scale 2 are 16 physical ones, so 80 - 16 = 64 can leave the display. The
  // window then starts at 920 + 64 = 984, 16 above the display's bottom.
  EXPECT_EQ(hidden_offset(monitor, bottom, BarPosition::kBottom, 8, 2), 64u);
  EXPECT_EQ(offset_window_y(bottom, BarPosition::kBottom, 64), 984);
  const Rect top{0, 0, 2880, 80};
  EXPECT_EQ(hidden_offset(monitor, top, BarPosition::kTop, 8, 2), 64u);
  // A top bar leaves upwards, so its y goes negative by the same 64.
  EXPECT_EQ(offset_window_y(top, BarPosition::kTop, 64), -64);
  // A bar thinner than its visible height is not moved.
  EXPECT_EQ(hidden_offset(monitor, {0, 995, 2880, 5}, BarPosition::kBottom, 8, 1), 0u);
}

TEST(BarGeometry, TheBandOnScreenFollowsTheWindowAndVanishesWithoutArea) {
  const Rect frame{100, 800, 1000, 100};
  // The band's origin is scaled before it is added: 100 + 10 * 2 = 120 and 800 + 4 * 2 = 808.
  EXPECT_EQ(band_on_screen(frame, 800, {10, 4, 300, 40}, 2), (Rect{120, 808, 600, 80}));
  // The window is 64 below its frame's y here, as in a slide; the band must follow the window and
  // not the frame.
  EXPECT_EQ(band_on_screen(frame, 864, {0, 0, 300, 40}, 1), (Rect{100, 864, 300, 40}));
  EXPECT_EQ(band_on_screen(frame, 800, {0, 0, 0, 40}, 1), std::nullopt);
  EXPECT_EQ(band_on_screen(frame, 800, {0, 0, 300, 0}, 1), std::nullopt);
}

TEST(BarGeometry, TheSlideEasesOutAndEndsAtItsTarget) {
  EXPECT_EQ(slide_offset(0, 100, 0, 200), 0u);
  EXPECT_EQ(slide_offset(0, 100, 100, 200), 88u);  // 1 - 0.5^3 = 0.875
  // The way back covers 87.5 of 100 by half time, and the remaining 12.5 rounds away from zero to
  // 13.
  EXPECT_EQ(slide_offset(100, 0, 100, 200), 13u);
  EXPECT_EQ(slide_offset(0, 100, 200, 200), 100u);
  EXPECT_EQ(slide_offset(0, 100, 5000, 200), 100u);
  // A duration of 0 must give the target at once, without dividing by it.
  EXPECT_EQ(slide_offset(7, 3, 0, 0), 3u);
}

TEST(BarReservation, OnlyTheLastOfTenReportsIsApplied) {
  base::Runtime rt;
  SurfaceManager manager("Settings \u2013 korvel", std::nullopt);
  std::vector<std::uint64_t> generations;
  // All ten generations are taken before any is settled, so the first nine are already out of date
  // when their turn comes.
  for (int i = 0; i < 10; ++i) {
    auto g = bump_bar_geometry_generation(manager);
    ASSERT_TRUE(g);
    generations.push_back(*g);
  }
  int applied = 0;
  ApplyReservation apply =
      [&applied]() -> boost::asio::awaitable<std::expected<void, SurfaceError>> {
    // The counter is captured by reference, so copies of the function object all raise the same
    // one.
    ++applied;
    co_return std::expected<void, SurfaceError>{};
  };
  for (std::uint64_t g : generations) {
    testing::block_on(rt, [&] {
      return settle_bar_reservation(manager, g, std::chrono::milliseconds(0), apply);
    });
  }
  EXPECT_EQ(applied, 1);
  // A report after the settled one starts a new round.
  auto g = bump_bar_geometry_generation(manager);
  ASSERT_TRUE(g);
  // The generation just taken is the newest again, so settling answers true and the count goes
  // from 1 to 2.
  EXPECT_TRUE(testing::block_on(rt, [&] {
    return settle_bar_reservation(manager, *g, std::chrono::milliseconds(0), apply);
  }));
  EXPECT_EQ(applied, 2);
}

// A request without an edge is the release; float and auto-hide both give that. The band is passed
// on with its numbers unchanged.
TEST(BarReservation, TheRequestReservesOnlyUnderTheReserveBehaviour) {
  BandRect band{0, 8, 800, 40};
  auto reserve = bar_reservation_request(config::LayoutBehavior::kReserve, BarPosition::kTop, band);
  ASSERT_TRUE(reserve.edge);
  EXPECT_EQ(*reserve.edge, platform::BarEdge::kTop);
  EXPECT_EQ(reserve.bar_rect, (platform::PageRect{0, 8, 800, 40}));
  EXPECT_FALSE(
      bar_reservation_request(config::LayoutBehavior::kFloat, BarPosition::kTop, band).edge);
  EXPECT_FALSE(
      bar_reservation_request(config::LayoutBehavior::kAutohide, BarPosition::kBottom, band).edge);
}

// Beside the top bar, y is 25 + 40 + 12 = 77: the band's end plus the gap of 12. Without a band
// the margin of 20 from the area's edge counts instead: 25 + 20 = 45 at the top, 900 - 20 - 120 =
// 760 at the bottom. Right-aligned, x is 1440 - 20 - 360 = 1060.
TEST(NotificationLayers, KeepClearOfTheBarOnTheirSide) {
  const Rect area{0, 25, 1440, 875};
  const std::optional<Rect> top_bar = Rect{0, 25, 1440, 40};
  struct Case {
    Rect area;
    std::uint32_t w, h;
    config::PopupPosition position;
    std::optional<Rect> band;
    Rect placed;
  } cases[] = {
      {area, 360, 120, config::PopupPosition::kTopRight, top_bar, {1060, 77, 360, 120}},
      // The popup's side is not the bar's: the band is not given.
      {area, 360, 120, config::PopupPosition::kBottomRight, std::nullopt, {1060, 760, 360, 120}},
      {area, 360, 120, config::PopupPosition::kTopLeft, top_bar, {20, 77, 360, 120}},
      {area, 360, 120, config::PopupPosition::kBottomCenter, std::nullopt, {540, 760, 360, 120}},
      // Wider than the area: cut to its width, at its left edge.
      {area, 2000, 120, config::PopupPosition::kTopCenter, std::nullopt, {0, 45, 1440, 120}},
  };
  for (const auto& c : cases) {
    auto [align, side] = popup_layer_place(c.position);
    EXPECT_EQ(place_layer(c.area, c.w, c.h, align, side, 20, c.band, 12), c.placed)
        << static_cast<int>(c.position);
  }
  // The notice centred above a bottom bar.
  EXPECT_EQ(place_layer({0, 0, 1440, 900}, 200, 40, LayerAlign::kCentre, LayerSide::kBottom, 20,
                        Rect{0, 860, 1440, 40}, 12),
            (Rect{620, 808, 200, 40}));
}

// Two names are translated, "info" to "system/about" and "tiles" to "plugins". Matching is
// case-sensitive, and a plugin detail path falls back to "bar" when its id is empty or has a
// capital or an underscore, as the rows show.
TEST(SettingsGroups, UnknownOrMisspelledGroupsOpenAtTheBar) {
  struct Case {
    std::string_view requested, used;
  } cases[] = {
      {"bar/layout", "bar/layout"},
      {"system/audio", "system/audio"},
      {"legal", "legal"},
      {"info", "system/about"},
      {"tiles", "plugins"},
      {"plugins/detail/clock-2", "plugins/detail/clock-2"},
      {"plugins/detail/Clock", "bar"},
      {"plugins/detail/my_clock", "bar"},
      {"plugins/detail/", "bar"},
      {"System", "bar"},
      {"", "bar"},
      {"bar", "bar"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(normalize_settings_group(c.requested), c.used) << c.requested;
}

}  // namespace
}  // namespace korvel::surfaces
