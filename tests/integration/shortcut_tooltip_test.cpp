// A pinned shortcut's tooltip on the real korvel under a real pointer: resting on the
// shortcut shows its label in the overlay window, and moving the pointer off the bar hides
// that window again at the tracker's next look, with no error in the log on the way.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/display_windows.hpp"
#include "tests/support/korvel_desktop.hpp"
#include "tests/support/waits.hpp"

namespace korvel {
namespace {

using namespace std::chrono_literals;
using testing::run_xdotool;

class ShortcutTooltip : public testing::KorvelDesktop {
 protected:
  void SetUp() override {
    auto config = test_config();
    config["pluginsDeactivated"] = {"clock", "system"};
    testing::write_file(home_ / "notes.txt", "notes\n");
    config["shortcuts"]["pinned"] = {testing::pinned_file(home_ / "notes.txt", "Meeting notes")};
    write_config(config);
    ASSERT_NO_FATAL_FAILURE(start_korvel({"KORVEL_LOG=info,korvel=debug"}));
    // The settings window, open for the terms, is closed so that nothing stands over the bar.
    auto closed = testing::press_button(bus_, display_.env(), "Settings", "Close settings", 60s);
    ASSERT_TRUE(closed.ok) << closed.tree;
  }

  bool overlay_shown() const {
    return !testing::run_on_display(display_,
                                    "xdotool search --onlyvisible --name '^korvel overlay$'")
                .empty();
  }
};

TEST_F(ShortcutTooltip, LeavingTheShortcutHidesItsTooltipWithoutAnError) {
  auto tile = testing::find_on_screen(bus_, display_.env(), "Meeting notes", 60s);
  ASSERT_TRUE(tile) << testing::page_tree(bus_, display_.env());
  run_xdotool(display_,
              {"mousemove", std::to_string(tile->centre_x()), std::to_string(tile->centre_y())});
  // The tooltip shows after its 400 ms delay, drawn in the overlay window.
  ASSERT_TRUE(testing::eventually([&] { return overlay_shown(); }, 30s))
      << "no tooltip over the shortcut\n"
      << korvel_->log();

  // Well away from the bar: the pointer leaves the bar's window, which clears the tooltip at
  // once; the tracker's next look (every 250 ms) would clear it too. The bound leaves a busy
  // machine room for the round trip through the native side and the window manager.
  const int away_y = tile->y > 400 ? 40 : 760;
  run_xdotool(display_, {"mousemove", "640", std::to_string(away_y)});
  EXPECT_TRUE(testing::eventually([&] { return !overlay_shown(); }, 3s))
      << "the tooltip stayed after the pointer left\n"
      << korvel_->log();
  const std::string log = korvel_->log();
  EXPECT_EQ(log.find(R"("level":"ERROR")"), std::string::npos) << log;
}

}  // namespace
}  // namespace korvel
