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

#include "tests/support/display_windows.hpp"
#include "tests/support/korvel_desktop.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Writes a root screenshot as an RGB PNG (its image data in stored, uncompressed blocks).
void write_png(const fs::path& file, const testing::RootShot& shot) {
  auto crc32 = [](const std::string& bytes) {
    uint32_t crc = 0xffffffffu;
    for (unsigned char b : bytes) {
      crc ^= b;
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xffffffffu;
  };
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    return be32(static_cast<uint32_t>(data.size())) + type + data + be32(crc32(type + data));
  };
  std::string raw;
  raw.reserve(static_cast<size_t>(shot.height) * (1 + 3 * static_cast<size_t>(shot.width)));
  for (int y = 0; y < shot.height; ++y) {
    raw.push_back('\0');
    for (int x = 0; x < shot.width; ++x) {
      const uint32_t p = shot.pixels[static_cast<size_t>(y) * shot.width + x];
      raw.push_back(static_cast<char>(p >> 16));
      raw.push_back(static_cast<char>(p >> 8));
      raw.push_back(static_cast<char>(p));
    }
  }
  std::string z = {'\x78', '\x01'};
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  for (size_t at = 0;; at += 65535) {
    const size_t n = std::min<size_t>(65535, raw.size() - at);
    const bool last = at + n >= raw.size();
    z.push_back(last ? '\x01' : '\x00');
    z.push_back(static_cast<char>(n & 0xff));
    z.push_back(static_cast<char>(n >> 8));
    z.push_back(static_cast<char>(~n & 0xff));
    z.push_back(static_cast<char>((~n >> 8) & 0xff));
    z.append(raw, at, n);
    if (last) break;
  }
  z += be32((b << 16) | a);
  const std::string header = be32(static_cast<uint32_t>(shot.width)) +
                             be32(static_cast<uint32_t>(shot.height)) + std::string{8, 2, 0, 0, 0};
  fs::create_directories(file.parent_path());
  testing::write_file(file, std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) +
                                chunk("IDAT", z) + chunk("IEND", ""));
}

class SettingsPages : public testing::KorvelDesktop {
 protected:
  const int kPort = 20000 + static_cast<int>(::getpid() % 20000);

  void SetUp() override {
    auto config = test_config();
    // Should a test switch the MCP server on, it binds a port of its own, not the default.
    config["mcp"]["port"] = kPort;
    write_config(config);
    ASSERT_NO_FATAL_FAILURE(start_korvel({}));
    // Accepting the terms leaves the settings window open at its pages; should it have
    // closed, the bar's button opens it again.
    if (!testing::wait_for_texts(bus_, display_.env(), {"Bar & Design"}, 10s).ok) {
      auto opened = testing::press_button(bus_, display_.env(), "", "Open settings", 30s);
      ASSERT_TRUE(opened.ok) << opened.tree;
    }
  }

  std::string xdotool(const std::string& args) {
    return testing::run_on_display(display_, "xdotool " + args);
  }

  // The value at a dotted settings path in config.json, null when absent or unreadable.
  json setting(const std::string& path) {
    json config;
    try {
      config = json::parse(testing::read_file(config_file_));
    } catch (...) {
      return nullptr;
    }
    std::string pointer = "/" + path;
    for (auto& c : pointer) c = c == '.' ? '/' : c;
    const json::json_pointer at(pointer);
    return config.contains(at) ? config[at] : json(nullptr);
  }

  bool setting_becomes(const std::string& path, const json& value) {
    return testing::eventually([&] { return setting(path) == value; }, 20s);
  }

  void press(const std::string& name) {
    auto pressed = testing::press_button(bus_, display_.env(), "Settings", name, 30s);
    ASSERT_TRUE(pressed.ok) << name << "\n" << pressed.tree;
  }

  // Opens a page from the sidebar: its group, then the page in the group's list.
  void open(const std::string& group, const std::string& page) {
    ASSERT_NO_FATAL_FAILURE(press(group));
    ASSERT_NO_FATAL_FAILURE(press(page));
  }

  // Clicks the middle of the control named `name`, which gives it the keyboard focus.
  void click(const std::string& name) {
    auto box = testing::find_on_screen(bus_, display_.env(), name, 30s);
    ASSERT_TRUE(box) << name << "\n" << testing::page_tree(bus_, display_.env());
    xdotool("mousemove --sync " + std::to_string(box->centre_x()) + " " +
            std::to_string(box->centre_y()) + " click 1");
  }

  void shoot(const std::string& name) {
    write_png(fs::path(KORVEL_HELPER_DIR) / "settings-pages" / (name + ".png"),
              testing::capture_root(display_));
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
    json value;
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
  json clicked;
  ASSERT_TRUE(testing::eventually(
      [&] {
        clicked = setting("layout.margin");
        return clicked.is_number() && clicked != json(10);
      },
      20s))
      << setting("layout.margin");
  xdotool("key Right");
  EXPECT_TRUE(setting_becomes("layout.margin", clicked.get<int>() + 2)) << setting("layout.margin");
  std::optional<testing::WindowGeometry> bar_now;
  EXPECT_TRUE(testing::eventually(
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
  ASSERT_TRUE(
      testing::eventually([&] { return setting("appearance.tokens").contains("--kv-scale"); }, 20s))
      << setting("appearance.tokens");
  ASSERT_NO_FATAL_FAILURE(press("Reset to defaults"));
  ASSERT_TRUE(setting_becomes("layout.position", "bottom"));
  ASSERT_TRUE(testing::eventually(
      [&] { return !setting("appearance.tokens").contains("--kv-scale"); }, 20s))
      << setting("appearance.tokens");
  EXPECT_EQ(setting("appearance.tokens").value("--kv-accent", ""), "#abcdef");

  // Launch at login writes and removes the XDG autostart entry.
  const fs::path entry = home_ / ".config/autostart/korvel.desktop";
  ASSERT_NO_FATAL_FAILURE(open("System", "General"));
  // The switch stays disabled until the status is read, and while a request runs; a press
  // then does nothing, so it is pressed until the entry follows.
  auto switch_until = [&](bool present) {
    for (int attempt = 0; attempt < 8; ++attempt) {
      press("Start at login");
      if (testing::eventually([&] { return fs::exists(entry) == present; }, 4s)) return true;
    }
    return false;
  };
  EXPECT_TRUE(switch_until(true));
  EXPECT_TRUE(switch_until(false));

  // Choosing German switches the texts of the windows.
  ASSERT_NO_FATAL_FAILURE(press("Deutsch"));
  EXPECT_TRUE(setting_becomes("language", "de"));
  auto german = testing::wait_for_texts(
      bus_, display_.env(),
      {"Einstellungen", "Bei der Anmeldung starten", "Noch keine Verknüpfungen angeheftet"}, 30s);
  EXPECT_TRUE(german.ok) << german.tree;
  EXPECT_TRUE(testing::eventually(
      [&] { return !xdotool("search --name '^Einstellungen \u2013 korvel$'").empty(); }, 30s));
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
  ASSERT_TRUE(testing::eventually(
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
  EXPECT_TRUE(testing::eventually(
      [&] { return fs::exists(stored) && fs::exists(chosen.string() + ".json"); }, 30s))
      << stored << " " << chosen;
  EXPECT_TRUE(setting_becomes("theme", "dusk")) << setting("theme");
  if (fs::exists(stored) && fs::exists(chosen.string() + ".json"))
    EXPECT_EQ(json::parse(testing::read_file(stored)),
              json::parse(testing::read_file(chosen.string() + ".json")));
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
    const json stored = setting(f.path);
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
