/*
 * Calls the three lifecycle tools through a ToolFixture and compares the sentences and errors they
 * answer with, then checks what each call left in the settings lists or on disk. The steps of one
 * test share one fixture, so a step depends on the state left by those before it. Refused calls
 * are followed by a check that the list or folder they aimed at is unchanged.
 */
#include "core/mcp/lifecycle_tools.hpp"

#include <gtest/gtest.h>

#include "core/mcp/test_tools.hpp"

namespace korvel::mcp {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// A plugin folder that does not load: it counts as installed, and no process ever runs.
void add_folder(testing::ToolFixture& f, const std::string& id) {
  korvel::testing::write_file(f.root / "plugins" / id / "korvel.json", "{}");
}

TEST(McpPluginSetActive, SaysWhetherTheListChangedAndWhichWay) {
  testing::ToolFixture f;
  add_folder(f, "clock");
  struct Step {
    bool active;
    std::string message;
  };
  // The rows run in order on one list: the first finds clock absent, the second adds it, the third
  // repeats that without effect and the fourth takes it out. Reordering them changes which
  // sentence is due.
  const Step steps[] = {
      {true, "plugin \"clock\" was already active; nothing changed"},
      {false,
       "plugin \"clock\" is now deactivated; its process was stopped and its tiles left the bar"},
      {false, "plugin \"clock\" was already deactivated; nothing changed"},
      {true, "plugin \"clock\" is now active; its process is starting"},
  };
  for (const auto& step : steps)
    EXPECT_EQ(f.message("plugin_set_active", {{"id", "clock"}, {"active", step.active}}),
              step.message);
  EXPECT_TRUE(f.server.config->current().plugins_deactivated.empty());

  // "ghost" is well formed, so it gets past the character check and fails only because neither a
  // registered plugin nor a folder has that id.
  EXPECT_EQ(f.call("plugin_set_active", Json{{"id", "ghost"}, {"active", false}}).error(),
            invalid_params("no plugin \"ghost\" is installed; plugin_list shows the ids that "
                           "exist"));
  // The capital letter is refused for its form, before the question of what is installed matters.
  EXPECT_EQ(f.call("plugin_set_active", Json{{"id", "Clock"}, {"active", false}}).error(),
            invalid_params("plugin id \"Clock\" must be non-empty and contain only [a-z0-9-]"));
  // A missing `active` must be an error; read as false it would switch clock off.
  EXPECT_EQ(f.call("plugin_set_active", Json{{"id", "clock"}}).error().code, kInvalidParams);
  EXPECT_TRUE(f.server.config->current().plugins_deactivated.empty());
}

TEST(McpPluginSetVisible, HidesOnceShowsEveryCopyAndTakesTheKeyAsGiven) {
  testing::ToolFixture f;
  const std::string tile = "plugin:weather:now";
  struct Step {
    std::string key;
    bool visible;
    std::string message;
    std::vector<std::string> hidden;  // afterwards
  };
  const std::string kept =
      " is hidden; its plugin keeps running — use plugin_set_active to stop the process";
  const Step steps[] = {
      {tile, true, "tile \"" + tile + "\" was already visible; nothing changed", {}},
      {tile, false, "tile \"" + tile + "\"" + kept, {tile}},
      {tile, false, "tile \"" + tile + "\" was already hidden; nothing changed", {tile}},
      // No tile needs to exist, and nothing is trimmed.
      {" odd ", false, "tile \" odd \"" + kept, {tile, " odd "}},
      {tile, true, "tile \"" + tile + "\" is shown again", {" odd "}},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(f.message("plugin_set_visible", {{"tileId", step.key}, {"visible", step.visible}}),
              step.message);
    // Comparing the whole list also fixes its order: a newly hidden key goes behind the older
    // ones. The streamed sentence tells which row failed.
    EXPECT_EQ(f.server.config->current().plugins_hidden, step.hidden) << step.message;
  }

  // An outside edit that listed a key twice loses both copies.
  f.set_setting([&](config::KorvelConfig& c) { c.plugins_hidden = {tile, "other", tile}; });
  EXPECT_EQ(f.message("plugin_set_visible", {{"tileId", tile}, {"visible", true}}),
            "tile \"" + tile + "\" is shown again");
  // Dropping just the first copy would leave {"other", tile}, and the tile would stay hidden
  // although the answer says it is shown.
  EXPECT_EQ(f.server.config->current().plugins_hidden, std::vector<std::string>{"other"});
}

TEST(McpPluginRemove, TheSentenceSaysWhatWentWithThePlugin) {
  testing::ToolFixture f;
  add_folder(f, "bare");
  add_folder(f, "full");
  // Gives "full" a data directory, which "bare" lacks; the two expected sentences differ
  // accordingly.
  korvel::testing::write_file(f.root / "data/full/cache.txt", "x");
  f.set_setting([](config::KorvelConfig& c) {
    c.plugins_deactivated = {"full"};
    // "plugin:bare-x:a" begins like the tiles of "bare" but belongs to another plugin, so it must
    // survive both deletions. "plugin:full:b" stands in both lists: three entries go, yet the
    // answer counts two distinct ids and names them sorted.
    c.plugin_order = {"plugin:full:b", "plugin:bare-x:a", "plugin:full:a"};
    c.plugins_hidden = {"plugin:full:b"};
  });

  const std::string bare = (f.root / "plugins/bare").string();
  EXPECT_EQ(f.message("plugin_remove", {{"id", "bare"}}),
            "permanently deleted plugin \"bare\" from " + bare +
                "; it had no data directory or log file");
  const std::string full = (f.root / "plugins/full").string();
  EXPECT_EQ(f.message("plugin_remove", {{"id", "full"}}),
            "permanently deleted plugin \"full\" from " + full +
                "; its data directory and log file went with it (it was deactivated; that entry "
                "was dropped too); 2 tile id(s) dropped from pluginOrder/pluginsHidden: "
                "plugin:full:a, plugin:full:b");
  EXPECT_FALSE(fs::exists(f.root / "plugins/full"));
  EXPECT_FALSE(fs::exists(f.root / "data/full"));
  const auto now = f.server.config->current();
  EXPECT_EQ(now.plugin_order, std::vector<std::string>{"plugin:bare-x:a"});
  EXPECT_TRUE(now.plugins_hidden.empty());
  EXPECT_TRUE(now.plugins_deactivated.empty());
}

TEST(McpPluginRemove, RefusalsKeepTheFolder) {
  testing::ToolFixture f;
  add_folder(f, "kept");
  EXPECT_EQ(f.call("plugin_remove", Json{{"id", "ghost"}}).error(),
            invalid_params("no plugin \"ghost\": no folder " + (f.root / "plugins/ghost").string() +
                           " exists"));
  EXPECT_EQ(f.call("plugin_remove", Json{{"id", "Kept"}}).error(),
            invalid_params("plugin id \"Kept\" must be non-empty and contain only [a-z0-9-]"));

  // A pending store recovery is a failure inside, named after the journal.
  korvel::testing::write_file(f.root / "store/transaction.json", "{}");
  auto pending = f.call("plugin_remove", Json{{"id", "kept"}});
  // Stops the test here if the deletion succeeded, since there would be no error to read below.
  ASSERT_FALSE(pending);
  EXPECT_EQ(pending.error().code, kInternalError);
  EXPECT_TRUE(pending.error().message.starts_with("cannot delete " +
                                                  (f.root / "store/transaction.json").string() +
                                                  ": store recovery is pending;"))
      << pending.error().message;
  EXPECT_TRUE(fs::exists(f.root / "plugins/kept/korvel.json"));
}

}  // namespace
}  // namespace korvel::mcp
