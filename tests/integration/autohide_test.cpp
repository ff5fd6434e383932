// Auto-hide on the real korvel under a real pointer: the bar slides off its edge once the
// pointer has been away from it, leaving the strip that brings it back, comes back when the
// pointer reaches the screen edge, and stays out while a pinned flyout is open.
#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "tests/support/display_windows.hpp"
#include "tests/support/korvel_desktop.hpp"
#include "tests/support/waits.hpp"

namespace korvel {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view kFlyoutTile = R"(# /// script
# dependencies = []
# ///
from korvel_sdk import Plugin

app = Plugin()


@app.on_ready
def ready():
    app.render("main", "tile", "<span>Hider tile</span>")
    app.render("main", "flyout", "<p>Hider details</p>")


app.run()
)";

using testing::run_xdotool;

class AutoHide : public testing::KorvelDesktop {
 protected:
  void SetUp() override {
    auto config = test_config();
    config["layout"]["behavior"] = "autohide";
    config["pluginsDeactivated"] = {"clock", "system"};
    write_config(config);
    testing::add_python_plugin(plugins_dir(), {"hider", "Hider", kFlyoutTile, true});
    ASSERT_NO_FATAL_FAILURE(start_korvel({}));
    ASSERT_TRUE(testing::wait_for_texts(bus_, display_.env(), {"Hider tile"}, 90s).ok)
        << korvel_->log();
    // The settings window, open for the terms, keeps the bar out while it is open: close it.
    auto closed = testing::press_button(bus_, display_.env(), "Settings", "Close settings", 60s);
    ASSERT_TRUE(closed.ok) << closed.tree;
    ASSERT_TRUE(korvel_->wait_for_log("surface hidden", 30s, R"("surface":"settings")"))
        << korvel_->log();
    auto dock = testing::the_dock_window(display_, 30s);
    ASSERT_TRUE(dock) << korvel_->log();
    bar_ = *dock;
  }

  testing::WindowGeometry frame() {
    return testing::window_geometry(display_, bar_).value_or(testing::WindowGeometry{});
  }
  // The 1280 by 800 screen's bottom edge: all of the bar above it, or only its top strip.
  bool revealed() {
    auto g = frame();
    return g.height > 8 && g.y + g.height == 800;
  }
  bool slid_out() {
    auto g = frame();
    return g.height > 8 && g.y >= 800 - 8 && g.y < 800;
  }

  std::string bar_;
};

TEST_F(AutoHide, SlidesOutWhenThePointerLeavesAndBackAtTheEdge) {
  // The pointer has been away from the bar since the start: it slides out, its top strip left.
  run_xdotool(display_, {"mousemove", "640", "100"});
  EXPECT_TRUE(testing::wait_for_root_events(
      display_, [&] { return slid_out(); }, 10s))
      << frame() << korvel_->log();

  // The pointer at the screen's bottom edge finds the strip, and the bar comes back.
  run_xdotool(display_, {"mousemove", "640", "799"});
  ASSERT_TRUE(testing::wait_for_root_events(
      display_, [&] { return revealed(); }, 10s))
      << frame() << korvel_->log();

  // Resting on a tile it stays, looked at all along well past the hide delay.
  auto tile = testing::find_on_screen(bus_, display_.env(), "Hider", 30s);
  ASSERT_TRUE(tile) << testing::page_tree(bus_, display_.env());
  auto stays_revealed = [&](std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until)
      if (!revealed()) return false;
    return true;
  };
  const std::string tx = std::to_string(tile->centre_x()), ty = std::to_string(tile->centre_y());
  run_xdotool(display_, {"mousemove", tx, ty});
  EXPECT_TRUE(stays_revealed(1500ms)) << frame();
  // Away from it, it goes again.
  run_xdotool(display_, {"mousemove", "640", "100"});
  EXPECT_TRUE(testing::wait_for_root_events(
      display_, [&] { return slid_out(); }, 10s))
      << frame();

  // A pinned flyout keeps it out while the pointer is elsewhere; closing it lets it go.
  run_xdotool(display_, {"mousemove", "640", "799"});
  ASSERT_TRUE(testing::wait_for_root_events(
      display_, [&] { return revealed(); }, 10s))
      << frame();
  run_xdotool(display_, {"mousemove", tx, ty});
  run_xdotool(display_, {"click", "1"});
  ASSERT_TRUE(testing::wait_for_texts(bus_, display_.env(), {"Hider details"}, 30s).ok);
  run_xdotool(display_, {"mousemove", "40", "100"});
  EXPECT_TRUE(stays_revealed(1500ms)) << frame();
  run_xdotool(display_, {"key", "Escape"});
  ASSERT_TRUE(testing::wait_until_gone(bus_, display_.env(), {"Hider details"}, 30s).ok);
  EXPECT_TRUE(testing::wait_for_root_events(
      display_, [&] { return slid_out(); }, 10s))
      << frame() << korvel_->log();
}

}  // namespace
}  // namespace korvel
