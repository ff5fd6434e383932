// A tile's context menu on the real korvel under a real pointer: the menu opens beside the
// bar, not under it, and the first click on an item runs it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/display_windows.hpp"
#include "tests/support/korvel_desktop.hpp"
#include "tests/support/waits.hpp"

namespace korvel {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kMenuTile = R"(# /// script
# dependencies = []
# ///
from korvel_sdk import Plugin

app = Plugin()


@app.on_ready
def ready():
    app.render("main", "tile", '<span data-context-items=\'[{"label": "Refresh now", '
               '"action": "refresh", "icon": "refresh-cw"}, {"label": "Open the log", '
               '"action": "log"}]\'>Menu tile</span>')


@app.on_action("refresh")
def refresh(tile_id, value):
    app.log("event refresh", tile=tile_id)


app.run()
)";

using testing::run_xdotool;

class ContextMenu : public testing::KorvelDesktop {
 protected:
  void SetUp() override {
    auto config = test_config();
    config["pluginsDeactivated"] = {"clock", "system"};
    // A floating bar reserves nothing: the work area runs under it.
    config["layout"]["behavior"] = "float";
    write_config(config);
    testing::add_python_plugin(plugins_dir(), {"menu", "Menu", kMenuTile});
    ASSERT_NO_FATAL_FAILURE(start_korvel({}));
    ASSERT_TRUE(testing::wait_for_texts(bus_, display_.env(), {"Menu tile"}, 90s).ok)
        << korvel_->log();
  }
};

TEST_F(ContextMenu, OpensClearOfTheBarAndTheFirstClickRunsAnItem) {
  auto tile = testing::find_on_screen(bus_, display_.env(), "Menu", 30s);
  ASSERT_TRUE(tile) << testing::page_tree(bus_, display_.env());
  auto bar = testing::the_dock_window(display_, 30s);
  ASSERT_TRUE(bar);
  auto band = testing::window_geometry(display_, *bar);
  ASSERT_TRUE(band);
  run_xdotool(display_,
              {"mousemove", std::to_string(tile->centre_x()), std::to_string(tile->centre_y())});
  run_xdotool(display_, {"click", "3"});
  auto item = testing::find_on_screen(bus_, display_.env(), "Refresh now", 30s);
  ASSERT_TRUE(item) << testing::page_tree(bus_, display_.env());
  auto other = testing::find_on_screen(bus_, display_.env(), "Open the log", 30s);
  ASSERT_TRUE(other);
  // One row under the other, both above the bar's window.
  EXPECT_GE(other->y, item->y + item->height - 1) << item->y << " " << other->y;
  EXPECT_LE(other->y + other->height, band->y) << "the menu reaches under the bar";

  run_xdotool(display_,
              {"mousemove", std::to_string(item->centre_x()), std::to_string(item->centre_y())});
  run_xdotool(display_, {"click", "1"});
  const auto log = korvel_->data_root() / "logs/plugin-menu.log";
  EXPECT_TRUE(testing::wait_for_files(
      log.parent_path(), [&] { return !testing::plugin_log_entries(log, "event refresh").empty(); },
      10s))
      << "the first click on the item was lost\n"
      << testing::read_file(log) << korvel_->log();
}

}  // namespace
}  // namespace korvel
