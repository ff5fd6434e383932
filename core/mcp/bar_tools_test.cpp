/*
 * Calls the bar tools by name through a ToolFixture and compares whole JSON answers, error codes
 * and message texts. Plugins are put straight into the supervisor's state and the seed record is
 * written by hand, so the readers have known input. The writers are judged by what they leave
 * behind: the settings in memory, the identity of config.json and the change subscription. Each
 * test builds its own fixture, but the cases inside a test share it and run in order. The
 * atomic-file fault hook is set outside the fixture and has to be cleared by the test that sets
 * it.
 */
#include "core/mcp/bar_tools.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/base/atomic_file.hpp"
#include "core/config/value_tree.hpp"

#include "core/mcp/test_tools.hpp"
#include "core/plugins/package/loaded.hpp"
#include "core/plugins/package/manifest.hpp"
#include "core/plugins/supervisor_state.hpp"
#include "core/providers/data.hpp"
#include "core/providers/kind.hpp"

namespace korvel::mcp {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// A switched-off plugin "weather" declaring the tiles now (with an accent) and week, and a
// plugin "clock" known only by its failed status.
void add_plugins(testing::ToolFixture& f) {
  auto parsed = plugins::parse_manifest(
      R"({"id":"weather","name":"Weather","version":"1.2.0","protocolVersion":1,"runtime":"exec",
          "command":["w"],
          "tiles":[{"id":"now","name":"Now","accent":"#f00"},{"id":"week","name":"Week"}]})",
      "korvel.json");
  // ASSERT macros need a function returning void, and a failure here leaves this helper alone, not
  // the calling test.
  ASSERT_TRUE(parsed) << parsed.error().message();
  // Filling the maps directly gives both plugins a state without starting a process. Each lock is
  // released at the end of its own statement, so the two are not held together.
  auto& state = f.server.supervisor.state();
  (*state.deactivated.lock_ignoring_poison())["weather"] =
      plugins::DeactivatedPlugin{f.root / "plugins/weather", {parsed->manifest, {}, {}}};
  (*state.statuses.lock_ignoring_poison())["clock"] =
      plugins::StatusEntry{plugins::PluginStatus::kFailed, "exited with status 1"};
}

TEST(McpPluginList, OneEntryPerSnapshotEntryWithManifestStatusAndUpdates) {
  testing::ToolFixture f;
  {
    // With no plugins the answer is an empty list, not an error.
    auto empty = f.call("plugin_list");
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_EQ(*empty, (Json{{"plugins", Json::array()}}));
  }
  add_plugins(f);
  // Only entries carrying updateAvailable count; ids the supervisor does not know add nothing.
  korvel::testing::write_file(f.root / "cache/seed.json",
                              R"({"clock":{"seeded":1,"updateAvailable":2},"weather":{"seeded":3},
                                  "ghost":{"updateAvailable":4}})");
  // The tool takes no arguments, and a stray one must not make the call fail.
  auto answer = f.call("plugin_list", Json{{"anything", 1}});
  ASSERT_TRUE(answer) << answer.error().message;
  const auto& plugins = answer->at("plugins");
  // "ghost" has a pending update in the seed record but no plugin, so there are two entries and
  // not three. The tests rely on this order: clock at 0, weather at 1.
  ASSERT_EQ(plugins.size(), 2u);
  // Comparing the whole object also proves what is absent: without a manifest or a folder there is
  // no name, version, dir or tiles member. The recorded number 2 comes out as plain true.
  EXPECT_EQ(plugins[0], (Json{{"id", "clock"},
                              {"status", "failed"},
                              {"error", "exited with status 1"},
                              {"dataDir", (f.root.path() / "data/clock").string()},
                              {"updateAvailable", true},
                              {"hiddenTiles", Json::array()}}));
  const auto& weather = plugins[1];
  EXPECT_EQ(weather.at("status"), "deactivated");
  EXPECT_EQ(weather.at("name"), "Weather");
  EXPECT_EQ(weather.at("version"), "1.2.0");
  // The manifest gives no description and a switched-off plugin has no error here, so both members
  // are left out instead of being null.
  EXPECT_FALSE(weather.contains("description"));
  EXPECT_FALSE(weather.contains("error"));
  EXPECT_EQ(weather.at("dir"), (f.root.path() / "plugins/weather").string());
  EXPECT_EQ(weather.at("dataDir"), (f.root.path() / "data/weather").string());
  EXPECT_EQ(weather.at("updateAvailable"), false);
  // Tiles in manifest order, absent optional members left out rather than null.
  EXPECT_EQ(weather.at("tiles"),
            Json::parse(R"([{"id":"now","name":"Now","hasFlyout":false,"usePluginIcon":false,
                             "accent":"#f00"},
                            {"id":"week","name":"Week","hasFlyout":false,"usePluginIcon":false}])"));

  // A seed file that does not parse leaves every flag false.
  korvel::testing::write_file(f.root / "cache/seed.json", "{not json");
  // The flag of clock was true a moment ago, so this also shows that the seed record is read again
  // on each call.
  auto unparsable = f.call("plugin_list");
  ASSERT_TRUE(unparsable);
  EXPECT_EQ(unparsable->at("plugins")[0].at("updateAvailable"), false);
}

// A FIFO at the seed record answers as an unreadable record does, at once: forty lists in a
// row hold no thread of the blocking pool, and the settings tools answer after them.
TEST(McpPluginList, AFifoAtTheSeedRecordHoldsNoCall) {
  testing::ToolFixture f;
  add_plugins(f);
  std::filesystem::create_directories(f.root / "cache");
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here. A plain open
  // would keep its pool thread for good.
  ASSERT_EQ(::mkfifo((f.root / "cache/seed.json").c_str(), 0644), 0);
  for (int i = 0; i < 40; ++i) {
    auto list = f.call("plugin_list");
    ASSERT_TRUE(list) << list.error().message;
    EXPECT_EQ(list->at("plugins")[0].at("updateAvailable"), false);
  }
  // Reads the same seed record on the same blocking pool, so it would hang too if the lists had
  // used up the threads.
  auto state = f.call("bar_get_state");
  ASSERT_TRUE(state) << state.error().message;
  // A settings write needs a pool thread as well, though it has no interest in the seed record; it
  // shows that the pool as a whole still serves other work.
  auto set = f.call("settings_set", Json{{"path", "layout.position"}, {"value", "bottom"}});
  ASSERT_TRUE(set) << set.error().message;
}

TEST(McpPluginList, HiddenTilesAreTheDeclaredTilesWhoseKeyIsListedExactly) {
  struct Case {
    std::vector<std::string> hidden;
    Json weather;  // hiddenTiles of weather
  };
  const Case cases[] = {
      {{"plugin:weather:now"}, {"now"}},
      {{"plugin:weather:week", "plugin:weather:now"}, {"now", "week"}},  // manifest order
      {{"plugin:weather:gone"}, Json::array()},                          // undeclared tile
      {{"plugin:clock:now"}, Json::array()},                             // another plugin's
      {{"plugin:Weather:now", "plugin:weather:Now"}, Json::array()},     // case matters
      {{"weather:now", "plugin:weather:now:", "now"}, Json::array()},    // other forms
  };
  // One fixture serves all the cases, since each replaces the hidden list as a whole and nothing
  // carries over from the case before.
  testing::ToolFixture f;
  add_plugins(f);
  for (const auto& c : cases) {
    f.set_setting([&](config::KorvelConfig& s) { s.plugins_hidden = c.hidden; });
    auto answer = f.call("plugin_list");
    ASSERT_TRUE(answer) << answer.error().message;
    // The failure text takes the first hidden key, so every case must list at least one.
    EXPECT_EQ(answer->at("plugins")[1].at("hiddenTiles"), c.weather) << c.hidden.front();
    // clock has no manifest and so declares no tiles. Its list stays empty even in the case that
    // hides "plugin:clock:now".
    EXPECT_EQ(answer->at("plugins")[0].at("hiddenTiles"), Json::array()) << c.hidden.front();
  }
}

TEST(McpBarState, SettingsSectionsAsSettingsGetReadsThemAndThePluginList) {
  testing::ToolFixture f;
  add_plugins(f);
  // Gives the sections values that can be recognised later, such as a top position and the "paper"
  // theme where a fresh fixture has "bottom" and "default".
  f.set_setting([](config::KorvelConfig& c) {
    c.layout.position = config::BarPosition::kTop;
    c.theme = "paper";
    c.plugin_order = {"plugin:weather:week", "plugin:weather:now"};
    c.plugins_hidden = {"plugin:weather:now"};
    c.plugins_deactivated = {"weather"};
  });
  auto state = f.call("bar_get_state", Json{{"stray", true}});
  ASSERT_TRUE(state) << state.error().message;
  // The full settings tree is the reference, so the test checks that both tools write a section
  // alike without spelling out each one.
  auto whole = f.call("settings_get");
  ASSERT_TRUE(whole) << whole.error().message;
  const auto& settings = whole->at("value");

  std::vector<std::string> keys;
  for (const auto& [key, value] : state->items()) {
    keys.push_back(key);
    // "plugins" means different things in the two answers: here it is the plugin list, in the
    // settings tree it is the settings of that name. It is compared with plugin_list further down.
    if (key != "plugins") {
      EXPECT_EQ(value, settings.at(key)) << key;
    }
  }
  // Thirteen settings sections plus the plugin list make fourteen keys. A JSON object iterates in
  // key order, so this list is alphabetical and does not follow the order in which the tool fills
  // the answer.
  EXPECT_EQ(keys, (std::vector<std::string>{"appearance", "effects", "language", "layout", "mcp",
                                            "pluginOrder", "plugins", "pluginsDeactivated",
                                            "pluginsHidden", "popups", "settingsWindow",
                                            "shortcuts", "theme", "zOrder"}));
  EXPECT_EQ(state->at("layout").at("position"), "top");
  EXPECT_EQ(state->at("theme"), "paper");
  auto list = f.call("plugin_list");
  ASSERT_TRUE(list);
  EXPECT_EQ(state->at("plugins"), list->at("plugins"));
  // Braces around a single string build an array of one element, which is the form hiddenTiles
  // has.
  EXPECT_EQ(state->at("plugins")[1].at("hiddenTiles"), Json{"now"});
}

TEST(McpSettingsGet, WholeTreeOrTheMemberAtEachSegment) {
  testing::ToolFixture f;
  f.set_setting([](config::KorvelConfig& c) {
    c.plugin_order = {"plugin:a:b"};
    // The member "a.b" is there to be unreachable: a path is split at every dot, so
    // "plugins.hello.a.b" looks for a member "a" and stops. It can still be read as part of
    // "plugins.hello".
    c.plugins["hello"] = json::Value(Json{{"city", "Oslo"}, {"a.b", 1}});
  });
  auto whole = f.call("settings_get", Json{{"other", 1}});
  ASSERT_TRUE(whole) << whole.error().message;
  // The path is echoed when one was sent and is otherwise left out.
  EXPECT_FALSE(whole->contains("path"));
  // Counts the top-level members, so adding a settings section means changing this number.
  EXPECT_EQ(whole->at("value").size(), 18u);
  EXPECT_EQ(whole->at("value").at("pluginOrder"), Json{"plugin:a:b"});

  struct Found {
    std::string path;
    Json value;
  };
  const Found found[] = {
      {"layout.position", "bottom"},
      {"pluginOrder", {"plugin:a:b"}},
      {"plugins.hello", {{"city", "Oslo"}, {"a.b", 1}}},
      {"plugins.hello.city", "Oslo"},
  };
  for (const auto& c : found) {
    auto answer = f.call("settings_get", Json{{"path", c.path}});
    ASSERT_TRUE(answer) << c.path << ": " << answer.error().message;
    // Compares the complete answer, so an extra member beside the path and the value would fail
    // too.
    EXPECT_EQ(*answer, (Json{{"path", c.path}, {"value", c.value}})) << c.path;
  }

  // Arrays are not indexed, names are exact, and an empty segment names nothing.
  for (const std::string path : {"pluginOrder.0", "", "layout.", ".layout", "Layout.position",
                                 "layout.position.x", "plugins.hello.a.b", "plugins.nobody"}) {
    auto answer = f.call("settings_get", Json{{"path", path}});
    ASSERT_FALSE(answer) << path;
    // The refusal quotes the path as sent, whichever segment failed: "layout." finds "layout",
    // fails at the empty segment after it, and still appears whole.
    EXPECT_EQ(answer.error(), invalid_params("no value at config path \"" + path + "\""));
  }
}

TEST(McpProviderSnapshot, LatestSamplesInByteOrderOfKey) {
  testing::ToolFixture f;
  auto empty = f.call("provider_snapshot");
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(*empty, (Json{{"providers", Json::array()}}));

  // Accepts each sample and drops it. The test reads the hub's own record of latest samples, so
  // the sink just has to keep the subscriptions served.
  struct Sink final : providers::ProviderSink {
    boost::asio::awaitable<bool> send(const Json&) override { co_return true; }
  };
  auto sink = std::make_shared<Sink>();
  const auto& hub = f.server.providers;
  std::vector<base::TaskHandle> tasks;
  // Subscribes in an order that differs from the expected one, so the answer cannot come out right
  // without sorting. Two intervals of the same kind count as separate keys.
  tasks.push_back(hub.subscribe(providers::ProviderKind::kCpu, 500, sink));
  tasks.push_back(hub.subscribe(providers::ProviderKind::kBattery, 60000, sink));
  tasks.push_back(hub.subscribe(providers::ProviderKind::kCpu, 1000, sink));
  // Polls: the hub's latest samples announce themselves to no waiter outside the runtime.
  ASSERT_TRUE(korvel::testing::eventually([&] { return hub.latest_events().size() == 3; }, 10s));

  auto answer = f.call("provider_snapshot", Json{{"ignored", nullptr}});
  ASSERT_TRUE(answer) << answer.error().message;
  std::vector<std::string> keys;
  for (const auto& event : answer->at("providers")) {
    keys.push_back(event.at("key"));
    EXPECT_TRUE(event.contains("data"));
    EXPECT_TRUE(event.at("tsMs").is_number_unsigned());
  }
  // Keys are compared byte by byte, not as numbers: in "cpu:1000" and "cpu:500" the first
  // difference is '1' against '5', so the longer interval comes first.
  EXPECT_EQ(keys, (std::vector<std::string>{"battery:60000", "cpu:1000", "cpu:500"}));
  EXPECT_EQ(answer->at("providers")[1].at("kind"), "cpu");
  // Ends the three subscriptions while the fixture and its hub still exist.
  for (auto& task : tasks) task.abort();
}

// What tells a rewrite of config.json apart from no write at all.
struct FileIdentity {
  // An atomic save renames a new file into place, which normally changes the inode. The
  // modification time, down to nanoseconds, also catches a rewrite that ends up with the same
  // inode.
  ino_t inode = 0;
  timespec mtime{};
  bool operator==(const FileIdentity& o) const {
    return inode == o.inode && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};
// Uses EXPECT because ASSERT cannot be used in a function that returns a value. If stat fails, the
// test is marked failed and the zeroed fields are returned.
FileIdentity identity(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {st.st_ino, st.st_mtim};
}

// Takes the settings held in memory, not the file, so it complements the check of the file's
// identity. A failed conversion marks the test failed and gives null.
Json settings_tree(testing::ToolFixture& f) {
  auto tree = config::config_to_value(f.server.config->current());
  EXPECT_TRUE(tree);
  return tree ? *tree : Json();
}

TEST(McpSettingsSet, WritesThePathAndSaysWhatWaitsForARestart) {
  testing::ToolFixture f;
  struct Case {
    std::string path;
    Json value;
    std::string message;
    std::string read_path;  // where settings_get finds the value
  };
  const std::string restart = " (takes effect after an app restart)";
  // The cases run in order against one fixture, so later ones write over earlier ones: the port
  // becomes 4100 and then 4200.
  const Case cases[] = {
      {"mcp.port", 4100, "\"mcp.port\" updated" + restart, "mcp.port"},
      {"rendering", "software", "\"rendering\" updated" + restart, "rendering"},
      {"mcp", Json{{"enabled", true}, {"port", 4200}}, "\"mcp\" updated" + restart, "mcp.port"},
      {"layout.position", "top", "\"layout.position\" updated", "layout.position"},
      // Missing objects are made below `plugins`; pluginOrder takes a real array as it is.
      {"plugins.hello.city", "Oslo", "\"plugins.hello.city\" updated", "plugins.hello.city"},
      {"pluginOrder", Json{"x", "x", "plugin:a:b"}, "\"pluginOrder\" updated", "pluginOrder"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f.message("settings_set", {{"path", c.path}, {"value", c.value}}), c.message);
    auto read = f.call("settings_get", Json{{"path", c.read_path}});
    ASSERT_TRUE(read) << c.path;
    // The "mcp" case writes an object but reads back through "mcp.port", so the number inside the
    // object is expected and not the object.
    const Json expected = c.path == "mcp" ? Json(4200) : c.value;
    EXPECT_EQ(read->at("value"), expected) << c.path;
  }
  // The last port written is still there after the writes to other sections, and it has reached
  // the typed settings as well as the JSON view.
  EXPECT_EQ(f.server.config->current().mcp.port, 4200);
}

TEST(McpSettingsSet, ThemeActivationClearsOverridesAndListsSkippedSettings) {
  testing::ToolFixture f;
  // One setting the theme may not change and one it may, so a single activation shows both
  // outcomes.
  korvel::testing::write_file(f.root / "themes/wide.json",
                              R"({"settings": {"layout.monitor": 1, "layout.margin": 5}})");
  // A token override that the activation below has to clear.
  f.set_setting([](config::KorvelConfig& c) { c.appearance.tokens["--kv-accent"] = "#abcdef"; });
  // Compared by its beginning, because the text after the refused setting's name is not fixed by
  // this test.
  const std::string message = f.message("settings_set", {{"path", "theme"}, {"value", "wide"}});
  EXPECT_TRUE(
      message.starts_with("\"theme\" updated; skipped theme setting(s): theme setting "
                          "\"layout.monitor\" is not allowed"))
      << message;
  const auto now = f.server.config->current();
  EXPECT_EQ(now.theme, "wide");
  // The permitted setting is applied even though its neighbour was skipped.
  EXPECT_EQ(now.layout.margin, 5);
  EXPECT_TRUE(now.appearance.tokens.empty());

  // A built-in theme without refused settings: the plain sentence, its block applied again.
  f.set_setting([](config::KorvelConfig& c) { c.layout.margin = 30; });
  EXPECT_EQ(f.message("settings_set", {{"path", "theme"}, {"value", "paper"}}),
            "\"theme\" updated");
  // The margin was 30 just before the call, so 8 shows that activating the theme set it.
  EXPECT_EQ(f.server.config->current().layout.margin, 8);
}

TEST(McpSettingsSet, RefusalsKeepTheSettingsAndTheFile) {
  testing::ToolFixture f;
  // The override is a marker: activating a theme clears it, so it would be gone if a refused theme
  // had been applied halfway.
  f.set_setting([](config::KorvelConfig& c) { c.appearance.tokens["--kv-accent"] = "#abcdef"; });
  // The refusal names the roots in exactly this order, so adding or moving a section means
  // changing this text as well.
  const std::string roots =
      "zOrder, language, theme, themeExportDir, pluginOrder, plugins, mcp, rendering, layout, "
      "shortcuts, pluginsHidden, pluginsDeactivated, effects, appearance, popups, audio, "
      "settingsWindow";
  struct Case {
    std::string path;
    Json value;
    std::string message;
  };
  // Each path or value fails for a different reason. "layout.foo.bar" stops at the missing parent
  // "foo", "layout.position.x" stops because the position is a string, and port 80 is below the
  // lower limit of 1024.
  const Case cases[] = {
      {"mcpx.port", 4100, "config path \"mcpx.port\" must start with one of: " + roots},
      {"layout..position", "top", "config path \"layout..position\" contains an empty segment"},
      {"layout.foo.bar", 1, "no value at \"foo\" in config path \"layout.foo.bar\""},
      {"layout.position.x", 1, "\"x\" in \"layout.position.x\" is not an object"},
      {"pluginOrder", " [\"plugin:a:b\"]",
       "value for \"pluginOrder\" arrived as a JSON-encoded string; pass the JSON object/array "
       "itself, not its string form"},
      {"mcp.port", 80,
       "value for \"mcp.port\" was rejected: mcp.port must be between 1024 and 65535"},
      {"theme", "nope",
       "theme \"nope\" is not installed; create it with theme_write/import or choose an "
       "installed theme"},
  };
  // Taken after the setup's own change, so the comparison at the end covers the refused calls
  // alone.
  const Json before = settings_tree(f);
  const FileIdentity file = identity(f.root / "config.json");
  for (const auto& c : cases) {
    auto answer = f.call("settings_set", Json{{"path", c.path}, {"value", c.value}});
    ASSERT_FALSE(answer) << c.path;
    EXPECT_EQ(answer.error().message, c.message);
    EXPECT_EQ(answer.error().code, kInvalidParams) << c.path;
  }
  // Just the beginning is compared, since the reason that follows is not part of what this test
  // fixes.
  EXPECT_TRUE(f.message("settings_set", {{"path", "layout.position"}, {"value", "left"}})
                  .starts_with("value for \"layout.position\" was rejected: "));
  // `value` is required, and null is a value (one the position refuses).
  EXPECT_EQ(f.call("settings_set", Json{{"path", "theme"}}).error().code, kInvalidParams);
  EXPECT_TRUE(f.message("settings_set", {{"path", "layout.position"}, {"value", nullptr}})
                  .starts_with("value for \"layout.position\" was rejected: "));
  EXPECT_EQ(settings_tree(f), before);  // the token override survived the refused theme
  // Checked once after all the refusals: a single save among them would have changed the file's
  // identity.
  EXPECT_TRUE(identity(f.root / "config.json") == file);
}

TEST(McpSettingsWriters, AnUnchangedValueWritesAndBroadcastsNothing) {
  testing::ToolFixture f;
  // The repeated entry and the one that is no tile key must survive as they are; if the tool
  // tidied the list, the same order would count as a change.
  f.set_setting([](config::KorvelConfig& c) {
    c.plugin_order = {"plugin:a:b", "plugin:a:b", "odd"};
    c.plugins_hidden = {"plugin:a:b"};
  });
  // Subscribed after the setup, so the setup's own change is not waiting in the queue.
  auto changes = f.server.config->subscribe();
  const FileIdentity file = identity(f.root / "config.json");
  struct Case {
    std::string tool;
    Json arguments;
    std::string message;
  };
  // Each case sends the value already in effect: "bottom" and the default port are what the
  // fixture starts with, and the other values were set above. The answers still report success.
  const Case cases[] = {
      {"bar_set_position", {{"position", "bottom"}}, "bar moved to layout.position=bottom"},
      {"plugin_order_set", {{"order", {"plugin:a:b", "plugin:a:b", "odd"}}}, "tile order updated"},
      {"settings_set",
       {{"path", "layout.position"}, {"value", "bottom"}},
       "\"layout.position\" updated"},
      {"settings_set",
       {{"path", "mcp.port"}, {"value", config::default_config().mcp.port}},
       "\"mcp.port\" updated (takes effect after an app restart)"},
      {"plugin_set_visible",
       {{"tileId", "plugin:a:b"}, {"visible", false}},
       "tile \"plugin:a:b\" was already hidden; nothing changed"},
  };
  for (const auto& c : cases) EXPECT_EQ(f.message(c.tool, c.arguments), c.message) << c.tool;
  EXPECT_TRUE(identity(f.root / "config.json") == file);
  // Nothing is queued after five successful calls, so none of them announced a change.
  EXPECT_FALSE(changes.try_recv());

  // A real change is written and broadcast once.
  EXPECT_EQ(f.message("bar_set_position", {{"position", "top"}}),
            "bar moved to layout.position=top");
  auto change = changes.try_recv();
  // Both levels are tested because the lines below read through them.
  ASSERT_TRUE(change && *change);
  EXPECT_EQ((*change)->current.layout.position, config::BarPosition::kTop);
  EXPECT_EQ((*change)->previous.layout.position, config::BarPosition::kBottom);
  // The first receive took the only message, so one update sends one broadcast.
  EXPECT_FALSE(changes.try_recv());
  EXPECT_FALSE(identity(f.root / "config.json") == file);

  // The order is stored exactly as sent, an empty one empties the list.
  EXPECT_EQ(f.message("plugin_order_set", {{"order", Json::array()}}), "tile order updated");
  EXPECT_TRUE(f.server.config->current().plugin_order.empty());
  // An unknown edge is refused as invalid params, unlike the empty order above, which is a legal
  // value.
  EXPECT_EQ(f.call("bar_set_position", Json{{"position", "left"}}).error().code, kInvalidParams);
}

TEST(McpSettingsWriters, AFailedSaveIsCannotPersistAndKeepsTheSettings) {
  testing::ToolFixture f;
  // Provides a plugin folder for the plugin_set_active case below.
  korvel::testing::write_file(f.root / "plugins/clock/korvel.json", "{}");
  const Json before = settings_tree(f);
  // Fails the save at its rename and lets the other steps proceed, so the new content is not put
  // in place.
  base::set_atomic_fault_hook_for_testing([](base::AtomicStep step) {
    return step == base::AtomicStep::kRename ? base::FaultAction::kFail
                                             : base::FaultAction::kProceed;
  });
  struct Case {
    std::string tool;
    Json arguments;
  };
  // Every case must be a real change. A value already in effect would not be saved, so the hook
  // would not be reached and the call would succeed.
  const Case cases[] = {
      {"settings_set", {{"path", "theme"}, {"value", "paper"}}},
      {"bar_set_position", {{"position", "top"}}},
      {"plugin_order_set", {{"order", {"plugin:a:b"}}}},
      {"plugin_set_visible", {{"tileId", "plugin:a:b"}, {"visible", false}}},
      {"plugin_set_active", {{"id", "clock"}, {"active", false}}},
  };
  for (const auto& c : cases) {
    auto answer = f.call(c.tool, c.arguments);
    ASSERT_FALSE(answer) << c.tool;
    EXPECT_EQ(answer.error().code, kInternalError) << c.tool;
    // The first part of the text is the tools' own prefix and the rest comes from the config
    // error. The path that follows differs from run to run, so it is not compared.
    EXPECT_TRUE(
        answer.error().message.starts_with("cannot persist config: failed to access "
                                           "config path "))
        << c.tool << ": " << answer.error().message;
  }
  // The hook does not belong to the fixture, so without this reset it would go on failing saves
  // after this test.
  base::set_atomic_fault_hook_for_testing(nullptr);
  // The settings in memory must not run ahead of the file: a failed save leaves the earlier values
  // in force.
  EXPECT_EQ(settings_tree(f), before);
  // Reads still work after five failed saves, and the position and theme are those the fixture
  // started with.
  auto state = f.call("bar_get_state");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->at("layout").at("position"), "bottom");
  EXPECT_EQ(state->at("theme"), "default");
}

}  // namespace
}  // namespace korvel::mcp
