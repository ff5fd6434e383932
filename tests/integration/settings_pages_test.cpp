// The settings window's bar, design and system pages in the real korvel under a virtual
// display with a window manager: each opens from the navigation (a root screenshot of each
// is kept as PNG beside the test binary's output), and each control, used as a person would
// (pressed, moved with the arrow keys, typed into), changes config.json at its path.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/settings_window.hpp"
#include "tests/support/waits.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

class SettingsPages : public testing::SettingsWindowDesktop {
 protected:
  const int kPort = 20000 + static_cast<int>(::getpid() % 20000);

  void SetUp() override {
    auto config = test_config();
    // Should a test switch the MCP server on, it binds a port of its own, not the default.
    config["mcp"]["port"] = kPort;
    write_config(config);
    ASSERT_NO_FATAL_FAILURE(open_settings({}));
  }
};

TEST_F(SettingsPages, EveryPageOpensFromTheNavigation) {
  const struct {
    const char* group;
    const char* page;
    const char* shows;  // a text only that page has
    const char* shot;
  } pages[] = {
      {"Bar & Design", "Layout", "Edge margin", "bar-layout"},
      {"Bar & Design", "Behavior", "Window stacking", "bar-behavior"},
      {"Bar & Design", "Themes", "Save theme…", "bar-themes"},
      {"Bar & Design", "Colors & Typography", "Monospace font", "bar-colors"},
      {"Bar & Design", "Appearance", "Corner rounding", "bar-appearance"},
      {"System", "General", "Start at login", "system-general"},
      {"System", "Notifications & Audio", "Master output", "system-audio"},
      {"System", "Advanced", "Python runtime", "system-advanced"},
  };
  for (const auto& p : pages) {
    ASSERT_NO_FATAL_FAILURE(open(p.group, p.page)) << p.page;
    auto shown = testing::wait_for_texts(bus_, display_.env(), {p.shows}, 30s);
    EXPECT_TRUE(shown.ok) << p.page << "\n" << shown.tree;
    shoot(p.shot);
  }
}

TEST_F(SettingsPages, EachControlWritesItsSetting) {
  const struct {
    const char* group;
    const char* page;
    const char* control;
    const char* path;
    Json value;
  } presses[] = {
      {"Bar & Design", "Layout", "Top", "layout.position", "top"},
      {"Bar & Design", "Layout", "Rows", "layout.variant", "rows"},
      {"Bar & Design", "Layout", "Auto", "layout.width", "auto"},
      {"Bar & Design", "Behavior", "Float freely", "layout.behavior", "float"},
      {"Bar & Design", "Behavior", "Behind windows", "zOrder", "bottom"},
      {"Bar & Design", "Appearance", "Frameless", "appearance.barChrome", "flat"},
      {"Bar & Design", "Appearance", "Below", "shortcuts.labels", "below"},
      {"System", "Notifications & Audio", "Top left", "popups.position", "top-left"},
  };
  for (const auto& row : presses) {
    ASSERT_NO_FATAL_FAILURE(open(row.group, row.page));
    ASSERT_NO_FATAL_FAILURE(press(row.control));
    EXPECT_TRUE(setting_becomes(row.path, row.value))
        << row.control << ": " << row.path << " is " << setting(row.path);
  }

  // A slider moves by its step with the arrow keys; the write follows the last key, and the
  // bar's frame follows the margin.
  auto bar = testing::the_dock_window(display_, 30s);
  ASSERT_TRUE(bar);
  auto bar_before = testing::window_geometry(display_, *bar);
  ASSERT_TRUE(bar_before);
  ASSERT_NO_FATAL_FAILURE(open("Bar & Design", "Layout"));
  ASSERT_NO_FATAL_FAILURE(click("Edge margin"));
  Json clicked;
  ASSERT_TRUE(testing::wait_for_files(
      config_file_.parent_path(),
      [&] {
        clicked = setting("layout.margin");
        return clicked.is_number() && clicked != Json(10);
      },
      20s))
      << setting("layout.margin");
  xdotool("key Right");
  EXPECT_TRUE(setting_becomes("layout.margin", clicked.get<int>() + 2)) << setting("layout.margin");
  std::optional<testing::WindowGeometry> bar_now;
  EXPECT_TRUE(testing::wait_for_root_events(
      display_,
      [&] {
        bar_now = testing::window_geometry(display_, *bar);
        return bar_now && (bar_now->y != bar_before->y || bar_now->height != bar_before->height);
      },
      20s))
      << *bar_before;

  // A typed hex colour applies at once; a bad one writes nothing and says why.
  ASSERT_NO_FATAL_FAILURE(open("Bar & Design", "Colors & Typography"));
  ASSERT_NO_FATAL_FAILURE(click("Accent: Hex value"));
  xdotool("type --delay 40 ABCDEF");
  EXPECT_TRUE(setting_becomes("appearance.tokens.--kv-accent", "#abcdef"))
      << setting("appearance.tokens");
  ASSERT_NO_FATAL_FAILURE(click("Second accent: Hex value"));
  xdotool("type --delay 40 '#12'");
  xdotool("key Tab");
  auto refused = testing::wait_for_texts(bus_, display_.env(), {"Enter a color as #RRGGBB."}, 20s);
  EXPECT_TRUE(refused.ok) << refused.tree;
  EXPECT_TRUE(setting("appearance.tokens").value("--kv-accent-2", "").empty())
      << setting("appearance.tokens");

  // Resetting Layout drops the size tokens and keeps the colour overrides.
  ASSERT_NO_FATAL_FAILURE(open("Bar & Design", "Layout"));
  ASSERT_NO_FATAL_FAILURE(click("Overall size"));
  ASSERT_TRUE(testing::wait_for_files(
      config_file_.parent_path(),
      [&] { return setting("appearance.tokens").contains("--kv-scale"); }, 20s))
      << setting("appearance.tokens");
  ASSERT_NO_FATAL_FAILURE(press("Reset to defaults"));
  ASSERT_TRUE(setting_becomes("layout.position", "bottom"));
  ASSERT_TRUE(testing::wait_for_files(
      config_file_.parent_path(),
      [&] { return !setting("appearance.tokens").contains("--kv-scale"); }, 20s))
      << setting("appearance.tokens");
  EXPECT_EQ(setting("appearance.tokens").value("--kv-accent", ""), "#abcdef");

  // korvel runs from its build tree here: the page says why launch at login is off, and no
  // entry was written.
  ASSERT_NO_FATAL_FAILURE(open("System", "General"));
  auto explained = testing::wait_for_texts(
      bus_, display_.env(), {"Development builds leave your login settings untouched."}, 30s);
  EXPECT_TRUE(explained.ok) << explained.tree;
  EXPECT_FALSE(fs::exists(home_ / ".config/autostart"));

  // Choosing German switches the texts of the windows.
  ASSERT_NO_FATAL_FAILURE(press("Deutsch"));
  EXPECT_TRUE(setting_becomes("language", "de"));
  auto german = testing::wait_for_texts(
      bus_, display_.env(),
      {"Einstellungen", "Bei der Anmeldung starten", "Noch keine Verknüpfungen angeheftet"}, 30s);
  EXPECT_TRUE(german.ok) << german.tree;
  EXPECT_TRUE(testing::wait_for_root_events(
      display_, [&] { return !xdotool("search --name '^Einstellungen \u2013 korvel$'").empty(); },
      30s));
}

// A theme saved from the Themes page through the desktop's own file chooser: typed name,
// the chooser answered with the keyboard, the theme stored in the library and at the chosen
// path, and active.
TEST_F(SettingsPages, AThemeSavedThroughTheFileChooserLandsInTheLibraryAndAtItsPath) {
  ASSERT_NO_FATAL_FAILURE(open("Bar & Design", "Themes"));
  ASSERT_NO_FATAL_FAILURE(click("Theme name"));
  xdotool("type --delay 40 dusk");
  const std::string before = xdotool("search --onlyvisible --name ''");
  ASSERT_NO_FATAL_FAILURE(press("Save theme…"));
  // The chooser is the one visible window that was not there before.
  std::string chooser;
  ASSERT_TRUE(testing::wait_for_root_events(
      display_,
      [&] {
        std::istringstream now(xdotool("search --onlyvisible --name ''"));
        for (std::string id; now >> id;)
          if (before.find(id) == std::string::npos) chooser = id;
        return !chooser.empty();
      },
      30s));
  const fs::path chosen = home_ / "exports" / "dusk-copy";
  fs::create_directories(chosen.parent_path());
  xdotool("windowactivate --sync " + chooser);
  xdotool("key --clearmodifiers ctrl+a");
  xdotool("type --delay 20 '" + chosen.string() + "'");
  xdotool("key Return");

  const fs::path stored = home_ / ".korvel/themes/dusk.json";
  // Both files are only ever added, so one after the other is the same wait.
  EXPECT_TRUE(testing::wait_for_files(
                  stored.parent_path(), [&] { return fs::exists(stored); }, 30s) &&
              testing::wait_for_files(
                  chosen.parent_path(), [&] { return fs::exists(chosen.string() + ".json"); }, 30s))
      << stored << " " << chosen;
  EXPECT_TRUE(setting_becomes("theme", "dusk")) << setting("theme");
  if (fs::exists(stored) && fs::exists(chosen.string() + ".json"))
    EXPECT_EQ(Json::parse(testing::read_file(stored)),
              Json::parse(testing::read_file(chosen.string() + ".json")));
}

// The port is written 300 ms after the last key, so a refused entry leaves the stored value,
// also where a valid prefix was typed on the way ("6553" of "65536"). The volume is written
// at once with the controls disabled until the write ends, so only the refused value itself
// is never written.
TEST_F(SettingsPages, NumberFieldsTakeOnlyWholeNumbersInRange) {
  ASSERT_NO_FATAL_FAILURE(open("System", "Advanced"));
  ASSERT_NO_FATAL_FAILURE(press("MCP server"));
  ASSERT_TRUE(setting_becomes("mcp.enabled", true));
  struct Field {
    const char* group;
    const char* page;
    const char* label;
    const char* path;
    bool delayed;
    std::vector<const char*> refused;
    const char* accepted;
  } fields[] = {
      {"System", "Advanced", "Port", "mcp.port", true, {"1023", "12.5", "65536"}, "8123"},
      {"System", "Notifications & Audio", "Volume", "audio.volume", false, {"101"}, "7"},
  };
  for (const auto& f : fields) {
    SCOPED_TRACE(f.path);
    ASSERT_NO_FATAL_FAILURE(open(f.group, f.page));
    ASSERT_NO_FATAL_FAILURE(click(f.label));
    const Json stored = setting(f.path);
    for (const char* refused : f.refused) {
      xdotool("key ctrl+a");
      xdotool(std::string("type --delay 40 '") + refused + "'");
      // Past the 300 ms of a delayed write and the round trip of one at once.
      std::this_thread::sleep_for(1s);
      EXPECT_NE(setting(f.path).dump(), refused) << refused;
      if (f.delayed) EXPECT_EQ(setting(f.path), stored) << refused;
    }
    xdotool("key ctrl+a");
    xdotool(std::string("type --delay 40 ") + f.accepted);
    EXPECT_TRUE(setting_becomes(f.path, std::stoi(f.accepted))) << setting(f.path);
  }
}

}  // namespace
}  // namespace korvel
