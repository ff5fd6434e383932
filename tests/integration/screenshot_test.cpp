// The real korvel binary draws its bar: once the bar's page, served from the embedded asset
// table, reports ready, the screen area where korvel placed the bar holds a picture, not
// one flat colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "tests/support/korvel_process.hpp"
#include "tests/support/testing.hpp"
#include "tests/support/xvfb.hpp"

namespace korvel {
namespace {

using namespace std::chrono_literals;

using Area = testing::ScreenArea;

// The distinct colours inside `area` of the picture, clipped to the screen.
std::set<uint32_t> colours_in(const testing::RootShot& shot, const Area& area) {
  std::set<uint32_t> out;
  int x0 = std::max(area.x, 0), y0 = std::max(area.y, 0);
  int x1 = std::min(area.x + area.width, shot.width);
  int y1 = std::min(area.y + area.height, shot.height);
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) out.insert(shot.pixels[size_t(y) * shot.width + x]);
  }
  return out;
}

TEST(Screenshot, TheBarAreaIsNotBlankOnceThePageIsReady) {
  testing::VirtualDisplay display;
  testing::ScratchDir home;
  // The screen before korvel draws anything: what a blank bar area would look like.
  const testing::RootShot before = testing::capture_root(display);

  testing::KorvelProcess korvel(home.path(), {.display = &display});
  // The bar's page reported ready over the bridge, and it came from the embedded table.
  ASSERT_TRUE(korvel.wait_ready()) << korvel.log() << korvel.stderr_text();
  EXPECT_TRUE(korvel.wait_for_log("page loaded", 0ms,
                                  R"("window":"bar","url":"korvel://localhost/index.html")"))
      << korvel.log();
  auto area = testing::placed_bar(korvel);
  ASSERT_TRUE(area) << korvel.log();
  ASSERT_GT(area->width, 0);
  ASSERT_GT(area->height, 0);
  ASSERT_LT(area->x, before.width);
  ASSERT_LT(area->y, before.height);
  const std::set<uint32_t> background = colours_in(before, *area);

  // The bar shows up to a few seconds after its page reported ready, and many times that
  // when many tests share the machine; look again until it does.
  std::set<uint32_t> seen;
  // Polls: nothing announces a repaint.
  bool painted = testing::eventually(
      [&] {
        seen = colours_in(testing::capture_root(display), *area);
        return seen.size() > 1 && seen != background;
      },
      90s);
  EXPECT_TRUE(painted) << seen.size() << " distinct colours in the bar at " << area->x << ","
                       << area->y << " " << area->width << "x" << area->height
                       << (seen == background ? " (the screen before korvel)" : "") << "\n"
                       << korvel.log();
}

}  // namespace
}  // namespace korvel
