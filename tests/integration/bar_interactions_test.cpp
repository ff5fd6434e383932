// The real korvel's bar under a real pointer: a right click on a tile opens the menu its
// plugin declared and the chosen item reaches the plugin; a tile dragged after a long press
// lands at its new place in config.json; resting on a tile peeks at its flyout, which goes
// when the pointer leaves, and a click pins it, so it stays and shows the media player its
// markup embeds through the local embed server.
#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "tests/support/display_windows.hpp"
#include "tests/support/korvel_desktop.hpp"
#include "tests/support/waits.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// A tile with a flyout that embeds a player; the tile counts up every half second, so a test
// can tell that time passed while the flyout stayed.
constexpr std::string_view kProbe = R"(# /// script
# dependencies = []
# ///
from korvel_sdk import Plugin

app = Plugin()
rounds = 0


@app.every(0.5)
def tick():
    global rounds
    rounds += 1
    # A fixed width, so the bar's centred tiles keep their places while it counts.
    app.render("main", "tile", "<span>Probe round %04d</span>" % rounds)


@app.on_ready
def ready():
    app.render("main", "flyout", '<p>Probe details</p>'
               '<iframe src="https://media.invalid/player?id=7" title="Probe player"></iframe>')


app.run()
)";

// A tile without a flyout whose markup declares a context menu.
constexpr std::string_view kSecond = R"(# /// script
# dependencies = []
# ///
from korvel_sdk import Plugin

app = Plugin()


@app.on_ready
def ready():
    app.render("main", "tile", '<span data-context-items=\'[{"label": "Refresh now", '
               '"action": "refresh"}]\'>Second tile</span>')


@app.on_action("refresh")
def refresh(tile_id, value):
    app.log("event refresh", tile=tile_id)


app.run()
)";

// Acts on the display as a person's pointer would.
void pointer(const testing::VirtualDisplay& display, std::vector<std::string> args) {
  testing::run_xdotool(display, std::move(args));
}

void move_to(const testing::VirtualDisplay& display, int x, int y) {
  pointer(display, {"mousemove", std::to_string(x), std::to_string(y)});
}

// The pixels of a box of the screen.
std::vector<std::uint32_t> pixels_of(const testing::VirtualDisplay& display,
                                     const testing::ScreenBox& box) {
  auto shot = testing::capture_root(display);
  std::vector<std::uint32_t> out;
  for (int y = std::max(0, box.y); y < std::min(shot.height, box.y + box.height); ++y)
    for (int x = std::max(0, box.x); x < std::min(shot.width, box.x + box.width); ++x)
      out.push_back(shot.pixels[static_cast<std::size_t>(y) * shot.width + x]);
  return out;
}

std::vector<std::string> plugin_order(const fs::path& config_file) {
  auto config = Json::parse(testing::read_file(config_file), nullptr, false);
  if (config.is_discarded() || !config["pluginOrder"].is_array()) return {};
  return config["pluginOrder"].get<std::vector<std::string>>();
}

class BarInteractions : public testing::KorvelDesktop {
 protected:
  void SetUp() override {
    auto config = test_config();
    // Only the test's tiles, so nothing else moves on the bar while the pointer acts.
    config["pluginsDeactivated"] = {"clock", "system"};
    write_config(config);
    testing::add_python_plugin(plugins_dir(), {"probe", "Probe", kProbe, true});
    testing::add_python_plugin(plugins_dir(), {"second", "Second", kSecond});
    ASSERT_NO_FATAL_FAILURE(start_korvel({"KORVEL_LOG=info,korvel::surfaces::overlay=debug"}));
    auto shown =
        testing::wait_for_texts(bus_, display_.env(), {"re:Probe round \\d+", "Second tile"}, 90s);
    ASSERT_TRUE(shown.ok) << shown.tree << korvel_->log();
  }

  // The tile's box once the bar holds still: the same in two lookups in a row. Its texts can
  // show before the bar's window takes the size they need, and the window re-centres its
  // content when it does, so a box read at once can name a place that another tile takes next.
  // Polls: the bar announces no end of its layout to this test.
  testing::ScreenBox tile(const std::string& name) {
    std::optional<testing::ScreenBox> last, now;
    const bool settled = testing::eventually(
        [&] {
          last = std::exchange(now, testing::find_on_screen(bus_, display_.env(), name, 30s));
          return now && last && now->x == last->x && now->y == last->y &&
                 now->width == last->width && now->height == last->height;
        },
        30s);
    EXPECT_TRUE(settled) << name << " did not hold still\n"
                         << testing::page_tree(bus_, display_.env());
    return now.value_or(testing::ScreenBox{});
  }
};

TEST_F(BarInteractions, ARightClickOpensTheTilesMenuAndItsItemReachesThePlugin) {
  auto second = tile("Second");
  ASSERT_GT(second.width, 0);
  move_to(display_, second.centre_x(), second.centre_y());
  pointer(display_, {"click", "3"});
  auto pressed = testing::press_button(bus_, display_.env(), "", "Refresh now", 30s);
  ASSERT_TRUE(pressed.ok) << pressed.tree;
  const fs::path log = korvel_->data_root() / "logs/plugin-second.log";
  ASSERT_TRUE(testing::wait_for_files(
      log.parent_path(), [&] { return !testing::plugin_log_entries(log, "event refresh").empty(); },
      30s))
      << testing::read_file(log) << korvel_->log();
  EXPECT_EQ(testing::plugin_log_entries(log, "event refresh")[0]["fields"]["tile"], "main");
  // The menu closes once its item ran.
  EXPECT_TRUE(testing::wait_until_gone(bus_, display_.env(), {"Refresh now"}, 30s).ok);
}

TEST_F(BarInteractions, ATileDraggedAfterALongPressLandsAtItsNewPlaceInTheSettings) {
  auto probe = tile("Probe");
  auto second = tile("Second");
  ASSERT_GT(probe.width, 0);
  ASSERT_GT(second.width, 0);
  ASSERT_GE(second.x, probe.x + probe.width) << "the second plugin's tile stands on the right";

  // The tile's look with the pointer away, then resting on it. The pressed look is the hover
  // look, so once the hover look has taken, the press itself changes no pixel and the next
  // change is the long press lifting the tile. The hover look takes only once the bar hears
  // that the pointer is inside, which may come after the pointer moved; a press before that
  // would show the pressed look at once and the carry would start before the lift.
  // Polls here and below: nothing announces a repaint, and the page's accessible tree tells
  // this test of no change.
  const int away_y = second.y > 400 ? 40 : 760;
  move_to(display_, 640, away_y);
  auto settle = [&](std::vector<std::uint32_t> unlike) {
    std::vector<std::uint32_t> before, now = pixels_of(display_, second);
    EXPECT_TRUE(testing::eventually(
        [&] {
          before = std::exchange(now, pixels_of(display_, second));
          return before == now && now != unlike;
        },
        30s));
    return now;
  };
  const auto away = settle({});
  move_to(display_, second.centre_x(), second.centre_y());
  const auto resting = settle(away);
  ASSERT_NE(resting, away) << "the tile showed no hover look";
  pointer(display_, {"mousedown", "1"});
  ASSERT_TRUE(testing::eventually([&] { return pixels_of(display_, second) != resting; }, 30s))
      << "the long press did not lift the tile";
  // Carry it to the left edge of the first tile, a few steps at a time, and let go.
  for (int x = second.centre_x(); x > probe.x + 2; x -= 12) move_to(display_, x, second.centre_y());
  move_to(display_, probe.x + 2, second.centre_y());
  pointer(display_, {"mouseup", "1"});

  std::vector<std::string> order;
  ASSERT_TRUE(testing::wait_for_files(
      config_file_.parent_path(),
      [&] {
        order = plugin_order(config_file_);
        return !order.empty();
      },
      30s))
      << testing::read_file(config_file_) << korvel_->log();
  auto at = [&](std::string_view id) { return std::find(order.begin(), order.end(), id); };
  ASSERT_NE(at("plugin:second:main"), order.end()) << Json(order).dump();
  ASSERT_NE(at("plugin:probe:main"), order.end()) << Json(order).dump();
  EXPECT_LT(at("plugin:second:main"), at("plugin:probe:main")) << Json(order).dump();
  // The bar shows the order it wrote.
  EXPECT_LT(tile("Second").x, tile("Probe").x);
}

TEST_F(BarInteractions, RestingPeeksAtTheFlyoutAndAClickPinsItWithItsEmbeddedPlayer) {
  auto probe = tile("Probe");
  ASSERT_GT(probe.width, 0);
  // A point of the 1280 × 800 screen far from the bar and the flyout beside it.
  const int away_x = 640, away_y = probe.y > 400 ? 40 : 760;

  // Resting on the tile peeks; leaving closes the peek.
  move_to(display_, probe.centre_x(), probe.centre_y());
  auto peek = testing::wait_for_texts(bus_, display_.env(), {"Probe details"}, 30s);
  ASSERT_TRUE(peek.ok) << peek.tree << korvel_->log();
  EXPECT_TRUE(korvel_->wait_for_log("opening flyout", 10s, "\"mode\":\"peek\""));
  move_to(display_, away_x, away_y);
  auto closed = testing::wait_until_gone(bus_, display_.env(), {"Probe details"}, 30s);
  ASSERT_TRUE(closed.ok) << closed.tree;

  // A click pins it: it stays after the pointer left, and the player it embeds is there now.
  move_to(display_, probe.centre_x(), probe.centre_y());
  ASSERT_TRUE(testing::wait_for_texts(bus_, display_.env(), {"Probe details"}, 30s).ok);
  pointer(display_, {"click", "1"});
  auto player = testing::wait_for_texts(bus_, display_.env(), {"Probe player"}, 30s);
  ASSERT_TRUE(player.ok) << player.tree << korvel_->log();
  EXPECT_TRUE(korvel_->wait_for_log("pinning flyout", 10s) ||
              korvel_->wait_for_log("opening flyout", 1s, "\"mode\":\"pinned\""))
      << korvel_->log();
  move_to(display_, away_x, away_y);
  // Let the tile count on a few rounds with the pointer away: the flyout is still open. The
  // tile re-renders twice a second, and a tree read while it does can miss its text (-1).
  auto round_of = [&] {
    std::string tree = testing::page_tree(bus_, display_.env());
    auto at = tree.rfind("Probe round ");
    return at == std::string::npos ? -1 : std::atoi(tree.c_str() + at + 12);
  };
  int left_at = -1;
  ASSERT_TRUE(testing::eventually([&] { return (left_at = round_of()) >= 0; }, 30s))
      << testing::page_tree(bus_, display_.env());
  ASSERT_TRUE(testing::eventually([&] { return round_of() >= left_at + 3; }, 60s));
  auto stayed =
      testing::wait_for_texts(bus_, display_.env(), {"Probe details", "Probe player"}, 5s);
  EXPECT_TRUE(stayed.ok) << stayed.tree;
  // The player's frame holds the embed server's wrapper page, which frames the player in turn:
  // the frame, the wrapper's document and the wrapper's own frame all carry the player's title.
  std::string tree;
  EXPECT_TRUE(testing::eventually(
      [&] {
        tree = testing::page_tree(bus_, display_.env());
        std::size_t count = 0;
        for (auto at = tree.find("'Probe player'"); at != std::string::npos;
             at = tree.find("'Probe player'", at + 1))
          ++count;
        return count >= 3;
      },
      60s))
      << tree;
}

}  // namespace
}  // namespace korvel
