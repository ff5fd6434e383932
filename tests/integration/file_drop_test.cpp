// Files dragged onto the real korvel's bar from another program under a real pointer, at
// scale 1 and 2: a file dropped on a plugin tile is no request to pin it; one dropped on the
// shortcut zone is pinned into config.json, and its shortcut, clicked, opens the file with
// the default application of a scratch mimeapps.list, and goes again from its context menu.
// A link in a tile opens in that list's default browser.
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "tests/support/display_windows.hpp"
#include "tests/support/korvel_desktop.hpp"
#include "tests/support/waits.hpp"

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

constexpr std::string_view kLinkTile = R"(# /// script
# dependencies = []
# ///
from korvel_sdk import Plugin

app = Plugin()


@app.on_ready
def ready():
    app.render("main", "tile", '<a href="https://example.test/docs?from=tile">Docs link</a>')


app.run()
)";

constexpr std::string_view kLink = "https://example.test/docs?from=tile";
constexpr std::string_view kNotice = "Could not pin one or more dropped items";

using testing::run_xdotool;

// A desktop entry that runs `script` with the item it is given, for the MIME types listed.
void add_desktop_entry(const std::filesystem::path& applications, const std::string& id,
                       const std::filesystem::path& script, std::string_view field,
                       std::string_view mime_types) {
  testing::write_file(applications / (id + ".desktop"),
                      "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=/bin/sh \"" +
                          script.native() + "\" " + std::string(field) +
                          "\nMimeType=" + std::string(mime_types) + "\n");
}

// The pinned entries of the config file (none while it cannot be read).
nlohmann::json pinned(const std::filesystem::path& config_file) {
  auto config = nlohmann::json::parse(testing::read_file(config_file), nullptr, false);
  if (config.is_discarded() || !config["shortcuts"]["pinned"].is_array())
    return nlohmann::json::array();
  return config["shortcuts"]["pinned"];
}

class FileDrop : public testing::KorvelDesktop, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    auto config = test_config();
    config["pluginsDeactivated"] = {"clock", "system"};
    write_config(config);
    testing::add_python_plugin(plugins_dir(), {"target", "Target", kTile});
    testing::add_python_plugin(plugins_dir(), {"links", "Links", kLinkTile});
    // The default applications: an opener for plain text and a browser, each writing what it
    // was handed to its own file. The system's folder stays last for its MIME database.
    const std::filesystem::path applications = home_ / "xdg-data/applications";
    testing::write_file(home_ / "opener.sh", "printf '%s\\n' \"$1\" > \"$0.out\"\n");
    testing::write_file(home_ / "browser.sh", "printf '%s\\n' \"$1\" > \"$0.out\"\n");
    add_desktop_entry(applications, "korvel-test-opener", home_ / "opener.sh", "%f", "text/plain;");
    add_desktop_entry(applications, "korvel-test-browser", home_ / "browser.sh", "%u",
                      "x-scheme-handler/http;x-scheme-handler/https;");
    testing::write_file(home_ / ".config/mimeapps.list",
                        "[Default Applications]\ntext/plain=korvel-test-opener.desktop\n"
                        "x-scheme-handler/http=korvel-test-browser.desktop\n"
                        "x-scheme-handler/https=korvel-test-browser.desktop\n");
    ASSERT_NO_FATAL_FAILURE(
        start_korvel({"GDK_SCALE=" + std::to_string(GetParam()), "KORVEL_LOG=info,korvel=debug",
                      "XDG_DATA_DIRS=" + (home_ / "xdg-data").native() + ":/usr/share"}));
    ASSERT_TRUE(testing::wait_for_texts(bus_, display_.env(), {"Target tile", "Docs link"}, 90s).ok)
        << korvel_->log();
    // The settings window, open for the terms, covers the bar at scale 2: close it.
    auto closed = testing::press_button(bus_, display_.env(), "Settings", "Close settings", 60s);
    ASSERT_TRUE(closed.ok) << closed.tree;
    ASSERT_TRUE(korvel_->wait_for_log("surface hidden", 30s, R"("surface":"settings")"));
    file_ = home_ / "notes.txt";
    testing::write_file(file_, "notes\n");
    auto source = testing::spawn_child(
        {.argv = {"/usr/bin/python3",
                  (testing::source_dir() / "tests/support/file_drag_source.py").native(),
                  file_.native()},
         .env = display_.child_env({"PATH=/usr/bin:/bin", "HOME=" + home_.path().native()}),
         .stdout_mode = base::Stdio::kNull,
         .stderr_mode = base::Stdio::kNull});
    ASSERT_TRUE(source) << source.error().message();
    source_.emplace(std::move(*source));
    ASSERT_TRUE(testing::wait_for_root_events(
        display_,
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
    run_xdotool(display_, {"mousemove", "--window", source_window_, "60", "60"});
    run_xdotool(display_, {"mousedown", "1"});
    for (int step = 1; step <= 4; ++step) {
      run_xdotool(display_, {"mousemove", "--window", source_window_, std::to_string(60 + 8 * step),
                             std::to_string(60 + 8 * step)});
      std::this_thread::sleep_for(50ms);
    }
    for (int step = 1; step <= 6; ++step) {
      run_xdotool(display_, {"mousemove", std::to_string(x - 30 + 5 * step), std::to_string(y)});
      std::this_thread::sleep_for(80ms);
    }
    run_xdotool(display_, {"mouseup", "1"});
    ASSERT_TRUE(korvel_->log_shows([&] { return drops() == before + 1; }, 15s))
        << "the drop never reached korvel\n"
        << korvel_->log();
  }

  std::filesystem::path file_;
  std::optional<base::Process> source_;
  std::string source_window_;
};

TEST_P(FileDrop, AFileDroppedOnTheShortcutZoneIsPinnedOpensAndGoesAndALinkOpensInTheBrowser) {
  // The accessibility tree reports GDK's logical coordinates; the pointer moves in the
  // screen's pixels.
  const int scale = GetParam();
  auto click_at = [&](const testing::ScreenBox& box, const char* button) {
    run_xdotool(display_, {"mousemove", std::to_string(box.centre_x() * scale),
                           std::to_string(box.centre_y() * scale)});
    run_xdotool(display_, {"click", button});
  };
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
  EXPECT_EQ(pinned(config_file_), nlohmann::json::array());

  ASSERT_NO_FATAL_FAILURE(drag_to(zone_x, zone_y));
  ASSERT_TRUE(testing::wait_for_files(
      config_file_.parent_path(), [&] { return pinned(config_file_).size() == 1; }, 30s))
      << testing::read_file(config_file_) << korvel_->log();
  const auto pin = pinned(config_file_)[0];
  EXPECT_EQ(pin["path"], file_.native()) << pin;
  EXPECT_TRUE(pin["id"].get<std::string>().starts_with("sc-")) << pin;

  // Clicked on the bar, the shortcut opens the file with its default application.
  auto shortcut = testing::find_on_screen(bus_, display_.env(), "notes.txt", 30s);
  ASSERT_TRUE(shortcut) << testing::page_tree(bus_, display_.env());
  click_at(*shortcut, "1");
  const std::string opened = file_.native() + "\n";
  EXPECT_TRUE(testing::wait_for_files(
      home_.path(), [&] { return testing::read_file(home_ / "opener.sh.out") == opened; }, 30s))
      << testing::read_file(home_ / "opener.sh.out") << korvel_->log();

  // Its context menu removes it from the settings and the bar.
  click_at(*shortcut, "3");
  auto removed = testing::press_button(bus_, display_.env(), "", "Remove shortcut", 30s);
  ASSERT_TRUE(removed.ok) << removed.tree;
  EXPECT_TRUE(testing::wait_for_files(
      config_file_.parent_path(), [&] { return pinned(config_file_).empty(); }, 30s))
      << testing::read_file(config_file_);
  EXPECT_TRUE(testing::wait_until_gone(bus_, display_.env(), {"notes.txt"}, 30s).ok);

  // A link in a tile goes to the default browser.
  auto link = testing::find_on_screen(bus_, display_.env(), "Docs link", 30s);
  ASSERT_TRUE(link) << testing::page_tree(bus_, display_.env());
  click_at(*link, "1");
  const std::string browsed = std::string(kLink) + "\n";
  EXPECT_TRUE(testing::wait_for_files(
      home_.path(), [&] { return testing::read_file(home_ / "browser.sh.out") == browsed; }, 30s))
      << testing::read_file(home_ / "browser.sh.out") << korvel_->log();
}

INSTANTIATE_TEST_SUITE_P(Scales, FileDrop, ::testing::Values(1, 2),
                         [](const auto& info) { return "Scale" + std::to_string(info.param); });

}  // namespace
}  // namespace korvel
