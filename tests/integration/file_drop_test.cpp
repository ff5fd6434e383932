// Files dragged onto the real korvel's bar from another program under a real pointer, at
// scale 1 and 2: a file dropped on a plugin tile is no request to pin it; one dropped on the
// shortcut zone is handed to the pinning command (which reports that it could not pin it
// while pinning from the bar is not built: the notice says so).
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "tests/support/display_windows.hpp"
#include "tests/support/korvel_desktop.hpp"

namespace korvel {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTile = R"(# /// script
# dependencies = []
# ///
from korvel_sdk import Plugin

app = Plugin()


@app.on_ready
def ready():
    app.render("main", "tile", "<span>Target tile</span>")


app.run()
)";

constexpr std::string_view kNotice = "Could not pin one or more dropped items";

void xdotool(const testing::VirtualDisplay& display, std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/xdotool");
  auto p = base::Process::spawn({.argv = args,
                                 .env = {"PATH=/usr/bin:/bin", display.env()},
                                 .stdout_mode = base::Stdio::kNull,
                                 .stderr_mode = base::Stdio::kNull});
  ASSERT_TRUE(p) << p.error().message();
  std::optional<base::ExitStatus> status;
  ASSERT_TRUE(testing::eventually([&] { return (status = p->try_wait()).has_value(); }, 30s));
  EXPECT_EQ(status->code, 0) << args[1];
}

class FileDrop : public testing::KorvelDesktop, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    auto config = test_config();
    config["pluginsDeactivated"] = {"clock", "system"};
    write_config(config);
    testing::add_python_plugin(plugins_dir(), {"target", "Target", kTile});
    ASSERT_NO_FATAL_FAILURE(
        start_korvel({"GDK_SCALE=" + std::to_string(GetParam()), "KORVEL_LOG=info,korvel=debug"}));
    ASSERT_TRUE(testing::wait_for_texts(bus_, display_.env(), {"Target tile"}, 90s).ok)
        << korvel_->log();
    // The settings window, open for the terms, covers the bar at scale 2: close it.
    auto closed = testing::press_button(bus_, display_.env(), "Settings", "Close settings", 60s);
    ASSERT_TRUE(closed.ok) << closed.tree;
    ASSERT_TRUE(korvel_->wait_for_log("surface hidden", 30s, R"("surface":"settings")"));
    file_ = home_ / "notes.txt";
    testing::write_file(file_, "notes\n");
    auto source = base::Process::spawn(
        {.argv = {"/usr/bin/python3",
                  (testing::source_dir() / "tests/support/file_drag_source.py").native(),
                  file_.native()},
         .env = {"PATH=/usr/bin:/bin", display_.env(), "HOME=" + home_.path().native()},
         .stdout_mode = base::Stdio::kNull,
         .stderr_mode = base::Stdio::kNull});
    ASSERT_TRUE(source) << source.error().message();
    source_.emplace(std::move(*source));
    ASSERT_TRUE(testing::eventually(
        [&] {
          source_window_ = testing::run_on_display(
              display_, "xdotool search --name '^korvel test file source$'");
          while (!source_window_.empty() && source_window_.back() == '\n')
            source_window_.pop_back();
          return !source_window_.empty() && source_window_.find('\n') == std::string::npos;
        },
        30s));
  }
  void TearDown() override {
    if (source_) source_->kill_and_reap();
    KorvelDesktop::TearDown();
  }

  std::size_t drops() const {
    std::size_t n = 0;
    for (const auto& line : testing::log_fields(*korvel_, "drag-drop window event"))
      if (line["surface"] == "bar" && line["event"].get<std::string>().starts_with("drop ")) ++n;
    return n;
  }

  // Drags the file from the source window to (x, y) of the screen and lets it go there.
  void drag_to(int x, int y) {
    const std::size_t before = drops();
    xdotool(display_, {"mousemove", "--window", source_window_, "60", "60"});
    xdotool(display_, {"mousedown", "1"});
    for (int step = 1; step <= 4; ++step) {
      xdotool(display_, {"mousemove", "--window", source_window_, std::to_string(60 + 8 * step),
                         std::to_string(60 + 8 * step)});
      std::this_thread::sleep_for(50ms);
    }
    for (int step = 1; step <= 6; ++step) {
      xdotool(display_, {"mousemove", std::to_string(x - 30 + 5 * step), std::to_string(y)});
      std::this_thread::sleep_for(80ms);
    }
    xdotool(display_, {"mouseup", "1"});
    ASSERT_TRUE(testing::eventually([&] { return drops() == before + 1; }, 15s))
        << "the drop never reached korvel\n"
        << korvel_->log();
  }

  std::filesystem::path file_;
  std::optional<base::Process> source_;
  std::string source_window_;
};

TEST_P(FileDrop, OnlyADropOnTheShortcutZoneAsksToPin) {
  // The accessibility tree reports GDK's logical coordinates; the pointer moves in the
  // screen's pixels.
  const int scale = GetParam();
  auto tile = testing::find_on_screen(bus_, display_.env(), "Target", 30s);
  ASSERT_TRUE(tile) << testing::page_tree(bus_, display_.env());
  // The shortcut zone is the bar's part left of the divider between the zones.
  auto divider = testing::find_on_screen(bus_, display_.env(), "Resize zones", 30s);
  ASSERT_TRUE(divider) << testing::page_tree(bus_, display_.env());
  const int zone_x = (divider->x - 40) * scale, zone_y = divider->centre_y() * scale;

  ASSERT_NO_FATAL_FAILURE(drag_to(tile->centre_x() * scale, tile->centre_y() * scale));
  // Given the page time to act on it, nothing asked to pin the file.
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(testing::wait_until_gone(bus_, display_.env(), {std::string(kNotice)}, 1s).ok);
  EXPECT_EQ(korvel_->log().find("pin_shortcut"), std::string::npos);

  ASSERT_NO_FATAL_FAILURE(drag_to(zone_x, zone_y));
  auto notice = testing::wait_for_texts(bus_, display_.env(), {std::string(kNotice)}, 30s);
  EXPECT_TRUE(notice.ok) << notice.tree << korvel_->log();
  EXPECT_NE(korvel_->log().find("pin_shortcut"), std::string::npos) << korvel_->log();
}

INSTANTIATE_TEST_SUITE_P(Scales, FileDrop, ::testing::Values(1, 2),
                         [](const auto& info) { return "Scale" + std::to_string(info.param); });

}  // namespace
}  // namespace korvel
