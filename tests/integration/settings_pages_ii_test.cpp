// The settings window's shortcuts, plugins, plugin and store pages in the real korvel under a
// virtual display with a window manager. Test applications live in a scratch data folder,
// four test plugins each draw one tile on the bar, and the store's endpoint is a loopback
// port nobody answers on. Each page opens from the navigation (a root screenshot of each is
// kept as PNG beside the test binary's output); the controls, used as a person would, change
// config.json, and the plugin switches, a drag of a row, the plugin's own settings form and a
// ZIP chosen in the desktop's file chooser change what the bar shows.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/store/test_zip.hpp"
#include "tests/support/settings_window.hpp"
#include "tests/support/waits.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr std::string_view kTileSource = R"(# /// script
# dependencies = []
# ///
from korvel_sdk import Plugin

app = Plugin()


@app.on_ready
def ready():
    app.render("main", "tile", "<span>TEXT</span>")


app.run()
)";

// The files of a Python plugin with the one tile "main", which reads `text` on the bar.
std::map<std::string, std::string> plugin_files(const std::string& id, const std::string& name,
                                                const std::string& version, const std::string& text,
                                                const Ordered& settings_schema = nullptr) {
  std::string source(kTileSource);
  source.replace(source.find("TEXT"), 4, text);
  Ordered manifest = {{"id", id},
                      {"name", name},
                      {"version", version},
                      {"protocolVersion", 1},
                      {"runtime", "python"},
                      {"entry", "plugin.py"},
                      {"tiles", Ordered::array({{{"id", "main"}, {"name", name + " tile"}}})}};
  if (!settings_schema.is_null()) manifest["settingsSchema"] = settings_schema;
  return {{"korvel.json", manifest.dump()}, {"plugin.py", source}};
}

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

// The test plugins in bar order, and what each tile reads on the bar.
const std::vector<std::string> kPlugins = {"alpha", "beta", "gamma", "delta"};
std::string tile_text(const std::string& id) { return id + " on the bar"; }
std::string tile_key(const std::string& id) { return "plugin:" + id + ":main"; }
std::string capitalised(std::string id) {
  id[0] = static_cast<char>(id[0] - 'a' + 'A');
  return id;
}

// One of each kind the settings form knows, and one it leaves to the plugin, in an order that
// is not the names' byte order.
const Ordered kSchema = Ordered::parse(R"({
  "type": "object",
  "properties": {
    "look": {"type": "string", "enum": ["compact", "roomy"], "default": "compact",
             "title": "Tile look"},
    "showSeconds": {"type": "boolean"},
    "refreshMinutes": {"type": "integer", "default": 5},
    "cities": {"type": "array", "items": {"type": "string"}, "title": "Cities"},
    "position": {"type": "object"}
  }
})");

// A loopback TCP port that refuses every connection: bound, never listening, for as long as
// the object lives.
class ClosedPort {
 public:
  ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&at), size) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size) != 0)
      throw std::runtime_error("cannot bind a loopback port");
    port_ = ntohs(at.sin_port);
  }
  ~ClosedPort() { ::close(fd_); }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

class SettingsPagesII : public testing::SettingsWindowDesktop {
 protected:
  void SetUp() override {
    auto config = test_config();
    // The bundled plugins stay off, so that the bar and the list hold the test plugins only.
    config["pluginsDeactivated"] = {"clock", "system"};
    Json order = Json::array();
    for (const auto& id : kPlugins) order.push_back(tile_key(id));
    config["pluginOrder"] = order;
    write_config(config);
    for (const auto& id : kPlugins) {
      const Ordered schema = id == "gamma" ? kSchema : Ordered(nullptr);
      for (const auto& [name, text] :
           plugin_files(id, capitalised(id), "1.0.0", tile_text(id), schema))
        testing::write_file(plugins_dir() / id / name, text);
    }
    // An application to find, in a data folder of its own before the system's.
    testing::write_file(home_ / "xdg-data/applications/korvel-test-notes.desktop",
                        "[Desktop Entry]\nType=Application\nName=Korvel Test Notes\n"
                        "Comment=Notes for the test\nExec=/bin/true\n");
    ASSERT_NO_FATAL_FAILURE(open_settings(
        {"XDG_DATA_DIRS=" + (home_ / "xdg-data").native() + ":/usr/share",
         "KORVEL_STORE_ENDPOINT=https://127.0.0.1:" + std::to_string(closed_.port()) + "/"}));
  }

  std::vector<std::string> all_tile_texts() const {
    std::vector<std::string> texts;
    for (const auto& id : kPlugins) texts.push_back(tile_text(id));
    return texts;
  }

  void wait_for(const std::vector<std::string>& texts) {
    auto shown = testing::wait_for_texts(bus_, display_.env(), texts, 90s);
    ASSERT_TRUE(shown.ok) << joined(texts) << "\n" << shown.tree;
  }

  // Where a control of the settings window is on the screen.
  testing::ScreenBox box_of(const std::string& name) {
    auto box = testing::find_on_screen(bus_, display_.env(), name, 30s, "Settings");
    EXPECT_TRUE(box) << name << "\n" << testing::page_tree(bus_, display_.env());
    return box.value_or(testing::ScreenBox{});
  }

  // The managed window that was not in `before`, once the window manager has taken one in.
  // Not merely a newly visible window: with a dialog, korvel's toolkit also maps an unnamed
  // helper window, and the window manager's frame parts show too; activating one of those
  // leaves the keyboard focus where it was until the window manager focuses the dialog.
  std::string new_window(const std::vector<std::string>& before) {
    std::string found;
    testing::wait_for_root_events(
        display_,
        [&] {
          for (const auto& id : testing::managed_windows(display_))
            if (std::ranges::find(before, id) == before.end()) found = id;
          return !found.empty();
        },
        30s);
    return found;
  }

  ClosedPort closed_;
};

TEST_F(SettingsPagesII, EachPageOpensFromTheNavigation) {
  constexpr std::string_view kUnavailable =
      "The Community Catalog is not available. Nothing can be installed or updated until it "
      "loads.";
  const struct {
    std::vector<std::string> presses;
    std::vector<std::string> shows;  // texts only that page has
    const char* shot;
  } pages[] = {
      {{"Shortcuts"}, {"No shortcuts pinned yet", "Add a separator"}, "shortcuts"},
      {{"Plugins", "Overview"}, {"Import ZIP…", "Gamma tile", "Open Plugin Store"}, "plugins"},
      {{"Plugins", "Gamma"},
       {"Plugin settings", "edit in the plugin", "Audio playback"},
       "plugin-detail"},
      {{"Plugins", "Plugin Store"}, {std::string(kUnavailable), "Refresh catalog"}, "plugin-store"},
      {{"Bar & Design", "Theme Store"},
       {std::string(kUnavailable), "Themes shared by the community."},
       "theme-store"},
  };
  ASSERT_NO_FATAL_FAILURE(wait_for(all_tile_texts()));
  for (const auto& p : pages) {
    for (const auto& name : p.presses) ASSERT_NO_FATAL_FAILURE(press(name)) << p.shot;
    auto shown = testing::wait_for_texts(bus_, display_.env(), p.shows, 30s);
    EXPECT_TRUE(shown.ok) << p.shot << "\n" << shown.tree;
    shoot(p.shot);
  }
}

// A pin as one word: its source, and "=<label>" when it has its own label.
std::string pin_text(const Json& entry) {
  std::string text = entry.value("separator", false) ? "separator"
                     : entry.contains("desktopId") ? "app:" + entry["desktopId"].get<std::string>()
                     : entry.contains("special") ? "special:" + entry["special"].get<std::string>()
                     : entry.contains("url")     ? "url:" + entry["url"].get<std::string>()
                                                 : entry.dump();
  if (entry.contains("label")) text += "=" + entry["label"].get<std::string>();
  return text;
}

TEST_F(SettingsPagesII, ShortcutControlsWriteThePinList) {
  auto pins = [&] {
    std::vector<std::string> texts;
    const Json pinned = setting("shortcuts.pinned");
    if (pinned.is_array())
      for (const auto& entry : pinned) texts.push_back(pin_text(entry));
    return texts;
  };
  const std::string app = "app:korvel-test-notes.desktop";
  const std::string site = "url:https://example.test";
  const struct {
    const char* step;
    std::function<void()> run;
    std::vector<std::string> pinned;
  } steps[] = {
      {"search and pin an application",
       [&] {
         click("Search applications…");
         xdotool("type --delay 40 'test notes'");
         press("Pin: Korvel Test Notes");
       },
       {app}},
      {"pin the computer", [&] { press("Computer"); }, {app, "special:computer"}},
      {"pin a website without its scheme",
       [&] {
         click("Website");
         xdotool("type --delay 40 example.test");
         press("Add website");
       },
       {app, "special:computer", site}},
      {"add a separator",
       [&] { press("Add a separator"); },
       {app, "special:computer", site, "separator"}},
      {"rename the application",
       [&] {
         click("Rename: Korvel Test Notes");
         xdotool("key --clearmodifiers ctrl+a");
         xdotool("type --delay 40 '  Notes '");
         xdotool("key Return");
       },
       {app + "=Notes", "special:computer", site, "separator"}},
      {"move it down",
       [&] { press("Move down: Notes"); },
       {"special:computer", app + "=Notes", site, "separator"}},
      {"unpin the computer",
       [&] { press("Unpin: Computer"); },
       {app + "=Notes", site, "separator"}},
      {"reset after the question",
       [&] {
         press("Reset to defaults");
         auto asked = testing::wait_for_texts(
             bus_, display_.env(), {"Reset shortcut settings and remove every pinned item?"}, 30s);
         EXPECT_TRUE(asked.ok) << asked.tree;
         // The question has the focus on its Cancel button; the next one resets.
         xdotool("key Tab Return");
       },
       {}},
  };
  ASSERT_NO_FATAL_FAILURE(press("Shortcuts"));
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    ASSERT_NO_FATAL_FAILURE(s.run());
    EXPECT_TRUE(testing::wait_for_files(
        config_file_.parent_path(), [&] { return pins() == s.pinned; }, 20s))
        << joined(pins());
  }
  shoot("shortcuts-after-reset");
}

// Hide and show, deactivate and activate from the plugin's own page: each writes its list,
// and the tile leaves the bar and comes back.
TEST_F(SettingsPagesII, PluginSwitchesTakeTheTileOffTheBarAndBack) {
  ASSERT_NO_FATAL_FAILURE(wait_for(all_tile_texts()));
  const std::string tile = tile_text("alpha");
  const struct {
    const char* button;
    const char* path;
    Json value;
    bool on_bar;
    const char* next;  // the button that takes its place
  } steps[] = {
      {"Hide plugin", "pluginsHidden", {tile_key("alpha")}, false, "Show plugin"},
      {"Show plugin", "pluginsHidden", Json::array(), true, "Hide plugin"},
      {"Deactivate", "pluginsDeactivated", {"clock", "system", "alpha"}, false, "Activate"},
      {"Activate", "pluginsDeactivated", {"clock", "system"}, true, "Deactivate"},
  };
  ASSERT_NO_FATAL_FAILURE(open("Plugins", "Alpha"));
  for (const auto& s : steps) {
    SCOPED_TRACE(s.button);
    ASSERT_NO_FATAL_FAILURE(press(s.button));
    EXPECT_TRUE(setting_becomes(s.path, s.value)) << setting(s.path);
    auto bar = s.on_bar ? testing::wait_for_texts(bus_, display_.env(), {tile}, 60s)
                        : testing::wait_until_gone(bus_, display_.env(), {tile}, 60s);
    EXPECT_TRUE(bar.ok) << bar.tree;
    // The actions take the next press once the last one has ended.
    auto next = testing::wait_for_texts(bus_, display_.env(), {s.next}, 30s);
    ASSERT_TRUE(next.ok) << next.tree;
  }
}

// A tile row dragged by its handle with the pointer, two places down, lands there; the reset
// empties the order again.
TEST_F(SettingsPagesII, ARowDraggedTwoPlacesDownWritesThePluginOrder) {
  ASSERT_NO_FATAL_FAILURE(wait_for(all_tile_texts()));
  ASSERT_NO_FATAL_FAILURE(open("Plugins", "Overview"));
  ASSERT_NO_FATAL_FAILURE(wait_for({"Delta tile"}));
  const auto first = box_of("Alpha tile");
  const auto second = box_of("Beta tile");
  const int step = second.centre_y() - first.centre_y();
  ASSERT_GT(step, 0);
  // The handle sits before the row's icon (1.75 rem) with a 0.375 rem gap on each side; it
  // is 1.25 rem wide.
  const int x = first.x - 6 - 28 - 6 - 10;
  const int y = first.centre_y();
  xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1");
  // Past the middle of the third row and short of the fourth's: two and a half rows down.
  for (int quarter = 1; quarter <= 10; ++quarter)
    xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y + step * quarter / 4));
  xdotool("mouseup 1");
  EXPECT_TRUE(setting_becomes(
      "pluginOrder", {tile_key("beta"), tile_key("gamma"), tile_key("alpha"), tile_key("delta")}))
      << setting("pluginOrder");
  shoot("plugins-after-drag");

  ASSERT_NO_FATAL_FAILURE(press("Reset to defaults"));
  EXPECT_TRUE(setting_becomes("pluginOrder", Json::array())) << setting("pluginOrder");
}

// The form a plugin's settings schema asks for writes each value under the plugin's id; a
// kind the form does not draw is left to the plugin.
TEST_F(SettingsPagesII, ThePluginsSchemaFormWritesItsSettings) {
  ASSERT_NO_FATAL_FAILURE(open("Plugins", "Gamma"));
  auto other =
      testing::wait_for_texts(bus_, display_.env(), {"Position", "edit in the plugin"}, 30s);
  EXPECT_TRUE(other.ok) << other.tree;
  // The fields stand in the order the schema lists them.
  std::vector<int> tops;
  for (const char* control : {"roomy", "Show seconds", "Refresh minutes", "Cities"})
    tops.push_back(box_of(control).y);
  EXPECT_TRUE(std::ranges::is_sorted(tops) && std::ranges::adjacent_find(tops) == tops.end())
      << tops[0] << " " << tops[1] << " " << tops[2] << " " << tops[3];
  const struct {
    const char* field;
    std::function<void()> use;
    const char* key;
    Json value;
  } fields[] = {
      {"a choice", [&] { press("roomy"); }, "look", "roomy"},
      {"a switch named by its key", [&] { press("Show seconds"); }, "showSeconds", true},
      {"a number",
       [&] {
         click("Refresh minutes");
         xdotool("key --clearmodifiers ctrl+a");
         xdotool("type --delay 40 42");
       },
       "refreshMinutes", 42},
      {"a list",
       [&] {
         click("Cities");
         xdotool("type --delay 40 'Berlin, Oslo,'");
       },
       "cities",
       {"Berlin", "Oslo"}},
  };
  for (const auto& f : fields) {
    SCOPED_TRACE(f.field);
    ASSERT_NO_FATAL_FAILURE(f.use());
    EXPECT_TRUE(setting_becomes(std::string("plugins.gamma.") + f.key, f.value))
        << setting("plugins.gamma");
  }
  EXPECT_FALSE(setting("plugins.gamma").contains("position")) << setting("plugins.gamma");
  shoot("plugin-detail-form");
}

// A ZIP of a newer version of an installed plugin, chosen in the desktop's file chooser with
// the keyboard: the page asks with both versions, and after the confirmation the new version
// runs and its tile is on the bar.
TEST_F(SettingsPagesII, AZipChosenInTheFileChooserReplacesAPlugin) {
  ASSERT_NO_FATAL_FAILURE(wait_for(all_tile_texts()));
  std::vector<store::testzip::Entry> entries;
  for (const auto& [name, text] : plugin_files("beta", "Beta", "2.0.0", "beta 2.0.0 is here"))
    entries.push_back({"beta-main/" + name, text});
  const fs::path zip = home_ / "downloads" / "beta-2.0.0.zip";
  testing::write_file(zip, store::testzip::write(entries));

  ASSERT_NO_FATAL_FAILURE(open("Plugins", "Overview"));
  const std::vector<std::string> before = testing::managed_windows(display_);
  ASSERT_NO_FATAL_FAILURE(press("Import ZIP…"));
  const std::string chooser = new_window(before);
  ASSERT_FALSE(chooser.empty());
  // Waits until the chooser is the active window, so that the keys below reach it.
  xdotool("windowactivate --sync " + chooser);
  xdotool("key --clearmodifiers ctrl+l");
  xdotool("type --delay 20 '" + zip.string() + "'");
  // On a busy machine the chooser's completion can still be at work, and its window may not
  // have reached the accessibility bus yet: the whole path must stand in its location field
  // before Open is pressed.
  ASSERT_NO_FATAL_FAILURE(wait_for({zip.string()}));
  // The chooser is korvel's own window, untitled: its Open button is pressed by name.
  auto opened = testing::press_button(bus_, display_.env(), "", "Open", 30s);
  ASSERT_TRUE(opened.ok) << opened.tree;

  const std::string question =
      "Replace Beta 1.0.0 with 2.0.0? Settings and data are kept. This unreviewed code runs with "
      "your user permissions.";
  ASSERT_NO_FATAL_FAILURE(wait_for({question}));
  shoot("plugins-zip-question");
  ASSERT_NO_FATAL_FAILURE(press("Replace plugin"));
  ASSERT_NO_FATAL_FAILURE(wait_for(
      {"Plugin installed. Its current status appears in the overview.", "beta 2.0.0 is here"}));
  auto old = testing::wait_until_gone(bus_, display_.env(), {tile_text("beta")}, 30s);
  EXPECT_TRUE(old.ok) << old.tree;
  EXPECT_EQ(Json::parse(testing::read_file(plugins_dir() / "beta/korvel.json"))["version"],
            "2.0.0");
  shoot("plugins-zip-installed");
}

}  // namespace
}  // namespace korvel
