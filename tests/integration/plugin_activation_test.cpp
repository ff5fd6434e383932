// Activation, the settings reactor and deletion under a real supervisor with real plugin
// processes (the fake exec plugin; its first argument picks its behaviour).
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "core/plugins/activation.hpp"
#include "core/plugins/deletion.hpp"
#include "core/plugins/session/session.hpp"
#include "core/plugins/supervisor.hpp"
#include "core/plugins/supervisor_state.hpp"
#include "core/store/client.hpp"
#include "core/store/receipt_save.hpp"
#include "core/store/receipts.hpp"
#include "core/themes/files.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/plugin_fixture.hpp"
#include "tests/support/testing.hpp"
#include "tests/support/waits.hpp"

namespace korvel::plugins {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// Drives a real plugin supervisor over a scratch data root and checks what settings changes and
// deletions do to its plugins. Each test first writes plugin folders and, where needed,
// config.json and store files, then calls start(), which keeps the supervisor and its config
// watcher. Changes go in through the watcher or delete_plugin; results are read from status
// snapshots, the event bus, the plugins' logs, the captured korvel log and the files on disk.
// Snapshots trail the bus, so a test that depends on a status waits for it with reaches().
// TearDown shuts down whatever start() brought up.
class SupervisedPlugins : public testing::PluginFixture {
 protected:
  // GoogleTest calls this after a failed assertion too, so supervisor_ is still empty if start()
  // did not succeed. The refusals test shuts its supervisor down itself, which makes this call a
  // second one.
  void TearDown() override {
    if (supervisor_)
      testing::block_on(
          rt_, [&] { return shutdown_supervisor(*supervisor_); }, 60s);
  }

  // plugins/<id> (or `folder`) with a manifest that runs the fake plugin in `mode`.
  fs::path write_plugin(const std::string& id, const std::string& mode = "",
                        std::optional<fs::path> folder = std::nullopt) {
    fs::path dir = folder.value_or(root_ / "plugins" / id);
    // An array from the start, so that a mode can follow as the first argument: [program] or
    // [program, "ignore-term"]. An empty mode adds no argument at all.
    Json command = {testing::fake_plugin_program()};
    if (!mode.empty()) command.push_back(mode);
    // The extra braces around the tile make "tiles" an array holding one object; with one pair
    // fewer it would become the object itself.
    Json manifest = {{"id", id},
                     {"name", id},
                     {"version", "1.0.0"},
                     {"protocolVersion", 1},
                     {"runtime", "exec"},
                     {"command", command},
                     {"tiles", {{{"id", "main"}, {"name", "Main"}}}}};
    testing::write_file(dir / "korvel.json", manifest.dump());
    return dir;
  }

  // `exit_wait`: how long a plugin may take to exit after its shutdown request.
  void start(Clock::duration exit_wait = 300ms) {
    SupervisorOptions options;
    options.python_install_dir = root_ / "tools";
    SupervisorTimings timings;
    // A plugin that ignores its shutdown request holds up a stop for these waits, so they are
    // short by default. The burst test raises exit_wait to 5s because it needs a stop that lasts.
    timings.runtime.exit_wait = exit_wait;
    timings.runtime.term_wait = 200ms;
    auto started = testing::block_on(
        rt_, [&]() -> asio::awaitable<std::expected<SupervisorStart, config::ConfigError>> {
          auto r = co_await start_plugin_supervisor(rt_, root_.path(), options, hub_, timings);
          co_return r;
        });
    ASSERT_TRUE(started) << started.error().message();
    supervisor_ = started->supervisor;
    settings_ = started->settings;
  }

  // An id missing from the snapshot gives nullopt, which the deletion test uses to see that a
  // plugin has left the table.
  std::optional<PluginStatus> status_of(std::string_view id) {
    for (const auto& s : snapshot_plugins(*supervisor_))
      if (s.id == id) return s.status;
    return std::nullopt;
  }
  // Polls on snapshots remain: the snapshot takes a status from a tracker that hears the
  // status broadcast and updates its table after that, and the update announces nothing.
  bool reaches(std::string_view id, PluginStatus status) {
    // An absent plugin gives nullopt, which equals no status, so polling goes on until the plugin
    // appears with the wanted status or 20s pass.
    return testing::eventually([&] { return status_of(id) == status; }, 20s);
  }

  // The fields of the plugin's "settings changed" log entries, in order.
  std::vector<Json> settings_messages(const std::string& id) {
    std::vector<Json> out;
    for (auto& entry : log_entries(id, "settings changed")) out.push_back(entry["fields"]);
    return out;
  }

  // Built on the fixture's runtime and handed to the supervisor in start(). It is declared before
  // supervisor_, so it is destroyed after it.
  providers::ProviderHub hub_{rt_};
  std::optional<PluginSupervisor> supervisor_;
  // The watcher that came with the supervisor. Tests change the config through it, because its
  // changes are what the supervisor reacts to.
  std::shared_ptr<config::ConfigWatcher> settings_;
};

// One line per event of `id`, for comparing the order on the bus.
std::vector<std::string> events_of(PluginEventReceiver& rx, std::string_view id) {
  // Drains the receiver: events of other plugins are taken off and dropped as well, so a second
  // call returns just what arrived since the first.
  std::vector<std::string> out;
  while (auto got = rx.try_recv()) {
    // A received item without an event in it adds no line, and draining goes on with the next one.
    if (!*got) continue;
    const PluginEvent& event = ***got;
    if (auto* s = std::get_if<PluginStatusChanged>(&event); s && s->plugin_id == id)
      out.push_back(std::string(plugin_status_name(s->status)));
    if (auto* r = std::get_if<PluginRemoved>(&event); r && r->plugin_id == id)
      out.push_back("removed");
  }
  return out;
}

TEST_F(SupervisedPlugins, DeactivationStopsThePluginAndActivationStartsItAgain) {
  write_plugin("demo");
  start();
  ASSERT_TRUE(reaches("demo", PluginStatus::kRunning));
  // Subscribed once "demo" is running, so its start events are already past and the list compared
  // below begins with the stop.
  auto rx = supervisor_->events().subscribe();
  testing::CaptureLogs logs;

  ASSERT_TRUE(settings_->set_plugin_active("demo", false));
  ASSERT_TRUE(reaches("demo", PluginStatus::kDeactivated));
  EXPECT_FALSE(supervisor_->commands()->find("demo"));  // its session has ended
  // The deactivated status is the last of the three events, and the snapshot learnt it from the
  // same bus, so all three are waiting here and one drain is enough.
  EXPECT_EQ(events_of(rx, "demo"), (std::vector<std::string>{"stopped", "removed", "deactivated"}));
  EXPECT_EQ(logs.with_message("plugin deactivated; stopping its process").size(), 1u);

  // A list that only changes its order asks for nothing.
  ASSERT_TRUE(settings_->update([](config::KorvelConfig& c) {
    // "demo" stays in the list through both updates, so its wanted state does not change; "zzz" is
    // an id with no plugin folder.
    c.plugins_deactivated = {"zzz", "demo"};
  }));
  ASSERT_TRUE(settings_->update([](config::KorvelConfig& c) {
    c.plugins_deactivated = {"demo", "zzz"};
  }));
  ASSERT_TRUE(settings_->set_plugin_active("demo", true));
  ASSERT_TRUE(reaches("demo", PluginStatus::kRunning));
  EXPECT_EQ(logs.with_message("plugin activated; starting its process").size(), 1u);
  // Still one: the two list updates above did not make the supervisor stop "demo" again.
  EXPECT_EQ(logs.with_message("plugin deactivated; stopping its process").size(), 1u);
}

TEST_F(SupervisedPlugins, AChangedSettingsBlockReachesTheRunningPlugin) {
  write_plugin("demo");
  write_plugin("off");
  testing::write_file(root_ / "config.json", R"({"pluginsDeactivated": ["off"]})");
  start();
  ASSERT_TRUE(reaches("demo", PluginStatus::kRunning));
  ASSERT_TRUE(reaches("off", PluginStatus::kDeactivated));

  // This change and the one for "off" both go in before "demo" loses its block. Once the second
  // message for "demo" is in the log, the change for "off" has had its turn too, so the check that
  // "off" got nothing does not simply come too early.
  ASSERT_TRUE(settings_->set_plugin_settings("demo", korvel::json::Value(Json{{"n", 1}})));
  ASSERT_TRUE(settings_->set_plugin_settings("off", korvel::json::Value(Json{{"n", 1}})));
  // Waiting here keeps the two changes apart; made back to back they could reach the plugin as one
  // message with the last value.
  ASSERT_TRUE(logs_show([&] { return settings_messages("demo").size() == 1; }));
  ASSERT_TRUE(settings_->update([](config::KorvelConfig& c) { c.plugins.erase("demo"); }));
  ASSERT_TRUE(logs_show([&] { return settings_messages("demo").size() == 2; }));
  // Erasing the block sends an empty object, so the plugin hears that its settings are gone
  // instead of keeping n = 1.
  EXPECT_EQ(settings_messages("demo"),
            (std::vector<Json>{{{"settings", {{"n", 1}}}}, {{"settings", Json::object()}}}));
  EXPECT_TRUE(settings_messages("off").empty());
}

TEST_F(SupervisedPlugins, ABurstWhileTheReactorIsBusyIsReconciledOnce) {
  write_plugin("demo");
  write_plugin("slow", "ignore-term");
  // The long exit wait has to outlast the twenty config changes made below; with the default 300ms
  // the reactor could be free again before the burst is over.
  start(5s);
  ASSERT_TRUE(reaches("demo", PluginStatus::kRunning));
  ASSERT_TRUE(reaches("slow", PluginStatus::kRunning));
  testing::CaptureLogs logs;

  // Stopping "slow" keeps the reactor busy for its shutdown sequence (about 5 s here).
  ASSERT_TRUE(settings_->set_plugin_active("slow", false));
  // The log line shows that the reactor has taken the change for "slow" and is now busy stopping
  // it. Without this wait that change could be counted among the skipped ones.
  ASSERT_TRUE(logs.wait_for_message("plugin deactivated; stopping its process", 10s));
  // The first two changes, "demo" switched off and on again, are among the lost ones.
  const auto generation = supervisor_->commands()->find("demo")->generation;
  ASSERT_TRUE(settings_->set_plugin_active("demo", false));
  ASSERT_TRUE(settings_->set_plugin_active("demo", true));
  // Eighteen settings changes after the two activation changes make a burst of twenty.
  for (int n = 1; n <= 18; ++n)
    ASSERT_TRUE(settings_->set_plugin_settings("demo", korvel::json::Value(Json{{"n", n}})));
  ASSERT_TRUE(reaches("slow", PluginStatus::kDeactivated));
  ASSERT_TRUE(logs_show([&] { return !settings_messages("demo").empty(); }));
  // One message with the final value: reconciling uses the latest config, and the older changes
  // still queued behind it add nothing.
  EXPECT_EQ(settings_messages("demo"), (std::vector<Json>{{{"settings", {{"n", 18}}}}}));
  // A restart would have registered "demo" under a new generation. The same number shows that
  // switching it off and on inside the burst never reached the process.
  EXPECT_EQ(supervisor_->commands()->find("demo")->generation, generation);
  // This one line belongs to "slow".
  EXPECT_EQ(logs.with_message("plugin deactivated; stopping its process").size(), 1u);
  EXPECT_TRUE(logs.with_message("plugin activated; starting its process").empty());
  auto lagged = logs.with_message(
      "config change stream lagged; reconciling plugin state with the latest "
      "config");
  ASSERT_EQ(lagged.size(), 1u);
  // Of the twenty changes the stream still held the last sixteen, so 20 - 16 = 4 were skipped:
  // off, on, n = 1 and n = 2.
  EXPECT_EQ(lagged[0].field("skipped"), "4");
}

TEST_F(SupervisedPlugins, DeletionRemovesEverythingButALinkedFoldersTarget) {
  // plugins/demo is a link to a folder elsewhere.
  fs::path target = write_plugin("demo", "", root_ / "elsewhere" / "demo");
  // write_plugin put the folder under elsewhere/, so plugins/ must be made before a link can be
  // created in it.
  fs::create_directories(root_ / "plugins");
  fs::create_directory_symlink(target, root_ / "plugins" / "demo");
  testing::write_file(root_ / "data/demo/state.json", "{}");
  testing::write_file(root_ / "store/backups/demo/korvel.json", "{}");
  // Each receipt is an array of the eight PluginReceipt fields in their declared order, from the
  // repository id to the install time. "other" is there to show that a neighbour's receipt
  // survives.
  testing::write_file(root_ / "store/installed.json",
                      R"({"schema":1,"plugins":{"demo":[1,"o/r","p","1.0.0","c","t","d",5],)"
                      R"("other":[1,"o/r","p","1.0.0","c","t","d",5]},"themes":{}})");
  // "plugin:demox:x" shares its first letters with the tiles of "demo", so it survives only if the
  // whole id is compared, up to the colon.
  testing::write_file(root_ / "config.json", R"({
    "pluginOrder": ["plugin:demo:time", "plugin:demo:date", "plugin:demox:x"],
    "pluginsHidden": ["plugin:demo:date"],
    "plugins": {"demo": {"kept": true}}
  })");
  start();
  ASSERT_TRUE(reaches("demo", PluginStatus::kRunning));
  // The log has to exist now, or its absence after the deletion would prove nothing.
  ASSERT_TRUE(fs::exists(root_ / "logs/plugin-demo.log"));
  auto rx = supervisor_->events().subscribe();
  testing::CaptureLogs logs;

  auto deleted = testing::block_on(
      rt_, [&] { return delete_plugin(*supervisor_, "demo"); }, 30s);
  ASSERT_TRUE(deleted) << deleted.error().debug_string();
  EXPECT_EQ(deleted->folder, root_ / "plugins" / "demo");
  EXPECT_EQ(deleted->leftovers, std::vector<std::string>{"demo"});
  // "plugin:demo:date" stands in both the order and the hidden list but is reported once, and the
  // result is sorted rather than in config order.
  EXPECT_EQ(deleted->tile_ids, (std::vector<std::string>{"plugin:demo:date", "plugin:demo:time"}));
  // "demo" was never in pluginsDeactivated, so there was no entry to drop, while its receipt in
  // installed.json was there.
  EXPECT_FALSE(deleted->deactivation_dropped);
  EXPECT_TRUE(deleted->receipt_dropped);
  EXPECT_EQ(logs.with_message("plugin removal requested; stopping its process").size(), 1u);

  // symlink_status looks at the link itself. A plain exists() follows it, and would also report
  // false for a link left behind with its target deleted.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "plugins/demo")));
  EXPECT_TRUE(fs::exists(target / "korvel.json"));  // the link's target survives
  EXPECT_FALSE(fs::exists(root_ / "data/demo"));
  EXPECT_FALSE(fs::exists(root_ / "logs/plugin-demo.log"));
  EXPECT_FALSE(fs::exists(root_ / "store/backups/demo"));
  auto receipts = Json::parse(testing::read_file(root_ / "store/installed.json"));
  EXPECT_FALSE(receipts["plugins"].contains("demo"));
  EXPECT_TRUE(receipts["plugins"].contains("other"));
  auto now = settings_->current();
  EXPECT_EQ(now.plugin_order, std::vector<std::string>{"plugin:demox:x"});
  EXPECT_TRUE(now.plugins_hidden.empty());
  EXPECT_TRUE(now.plugins.contains("demo"));  // the block is kept
  // The table is updated after the broadcast, so the plugin may stay listed for a moment after
  // delete_plugin returns.
  EXPECT_TRUE(testing::eventually([&] { return !status_of("demo"); }));
  auto seen = events_of(rx, "demo");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), "removed");
}

TEST_F(SupervisedPlugins, DeletionRefusalsNameTheirReason) {
  write_plugin("demo");
  write_plugin("off");
  testing::write_file(root_ / "config.json", R"({"pluginsDeactivated": ["off"]})");
  start();
  ASSERT_TRUE(reaches("demo", PluginStatus::kRunning));
  auto remove = [&](std::string id) {
    return testing::block_on(
        rt_, [&] { return delete_plugin(*supervisor_, id); }, 30s);
  };

  // "Bad_Id" has no folder either, so this message shows that the id is checked before the disk is
  // looked at.
  EXPECT_EQ(remove("Bad_Id").error().message(),
            "plugin id \"Bad_Id\" must be non-empty and contain only [a-z0-9-]");
  EXPECT_EQ(remove("ghost").error().message(),
            "no plugin \"ghost\": no folder " + (root_ / "plugins/ghost").string() + " exists");

  // While a store install runs, a removal is refused before anything is stopped.
  {
    // Held to the end of this block. The transaction file is present as well, so the message also
    // shows that the install lock is tried before a pending recovery is looked for.
    auto permit = supervisor_->store_locks()->install.try_lock();
    ASSERT_TRUE(permit);
    testing::write_file(root_ / "store/transaction.json", "{}");
    EXPECT_EQ(remove("demo").error().message(),
              "another install is running; wait for it to finish");
    fs::remove(root_ / "store/transaction.json");
  }
  // Read without waiting: the refusal came before any stop, so the status must not have moved.
  EXPECT_EQ(status_of("demo"), PluginStatus::kRunning);

  // A pending store recovery refuses, and the stopped plugin runs again.
  testing::write_file(root_ / "store/transaction.json", "{}");
  EXPECT_EQ(remove("demo").error().message(),
            "cannot delete " + (root_ / "store/transaction.json").string() +
                ": store recovery is pending; preserve store/transaction.json and backups, "
                "resolve the recovery error in the log and restart korvel before installing or "
                "removing plugins");
  EXPECT_TRUE(fs::exists(root_ / "plugins/demo/korvel.json"));
  EXPECT_TRUE(reaches("demo", PluginStatus::kRunning));
  fs::remove(root_ / "store/transaction.json");

  // A deactivated plugin has no process to stop and leaves the list.
  auto off = remove("off");
  ASSERT_TRUE(off) << off.error().debug_string();
  EXPECT_TRUE(off->deactivation_dropped);
  EXPECT_TRUE(settings_->current().plugins_deactivated.empty());

  testing::block_on(
      rt_, [&] { return shutdown_supervisor(*supervisor_); }, 60s);
  // The folder of "demo" is still there, so the shutdown alone is the reason for this refusal.
  EXPECT_EQ(remove("demo").error().message(),
            "cannot delete plugin \"demo\" while the plugin supervisor is shutting down");
}

// Eight tasks of a hundred changes each to store/installed.json: receipt saves, real plugin
// deletions, real theme removals and block writes, all under the one receipts lock that the
// supervisor shares. Every change is kept.
TEST_F(SupervisedPlugins, ReceiptChangesRacingRealRemovalsAreAllKept) {
  // 800 changes in all. Each task goes through the four kinds in turn, 25 of each, which makes 200
  // of each kind.
  constexpr int kTasks = 8, kChanges = 100;
  enum Kind { kSave, kPluginRemoval, kThemeRemoval, kBlockWrite };
  // At the same step neighbouring tasks do different kinds: at i = 0 task 0 saves, task 1 removes
  // a plugin, task 2 a theme, and task 3 writes a block.
  auto kind_of = [](int t, int i) { return static_cast<Kind>((t + i) % 4); };
  // Unique for each change, such as "3-17", so no two tasks touch the same entry. An entry can be
  // lost only when one task overwrites the whole file with an outdated copy.
  auto key_of = [](int t, int i) { return std::to_string(t) + "-" + std::to_string(i); };
  auto receipt = [](std::string version) {
    return store::PluginReceipt{.repo_id = 1,
                                .name_with_owner = "o/r",
                                .path = "p",
                                .version = std::move(version),
                                .commit = "c",
                                .tree_oid = "t",
                                .installed_digest = "d",
                                .installed_at = 1};
  };
  store::Receipts seeded;
  Json deactivated = Json::array();
  for (int t = 0; t < kTasks; ++t) {
    for (int i = 0; i < kChanges; ++i) {
      const std::string key = key_of(t, i);
      switch (kind_of(t, i)) {
        // A save creates its own entry, so nothing is seeded; the other three kinds need one to
        // remove or to block.
        case kSave: break;
        case kPluginRemoval:
          write_plugin("p-" + key);
          deactivated.push_back("p-" + key);
          seeded.plugins["p-" + key] = receipt("1");
          break;
        case kThemeRemoval:
          testing::write_file(root_ / "themes" / ("t-" + key + ".json"),
                              R"({"--kv-accent":"#123456"})");
          seeded.themes["t-" + key] = store::ThemeReceipt{.version = "1"};
          break;
        case kBlockWrite: seeded.plugins["b-" + key] = receipt("1"); break;
      }
    }
  }
  ASSERT_TRUE(store::receipts::write_receipts(root_.path(), seeded));
  // Deactivated, so that the deletions have folders and settings to change but no process.
  testing::write_file(root_ / "config.json", Json{{"pluginsDeactivated", deactivated}}.dump());
  start();
  const auto locks = supervisor_->store_locks();
  // The client gets the supervisor's own locks. With separate ones a save and a deletion could
  // each read the file and the later write would undo the earlier.
  auto client = store::StoreClient::open(
                    root_.path(), nullptr, nullptr,
                    {.endpoint = "https://store.test/", .app_version = "1.0.0", .locks = locks})
                    .value();

  std::vector<std::thread> threads;
  for (int t = 0; t < kTasks; ++t) {
    // t is copied because the loop changes it while the threads run; the rest is captured by
    // reference and stays alive until the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kChanges; ++i) {
        const std::string key = key_of(t, i);
        switch (kind_of(t, i)) {
          case kSave: {
            auto saved = testing::block_on(
                rt_, [&] { return store::save_receipt(*client, "kept-" + key, receipt(key)); });
            EXPECT_TRUE(saved) << saved.error().message();
            break;
          }
          case kPluginRemoval: {
            auto deleted = testing::block_on(
                rt_, [&] { return delete_plugin(*supervisor_, "p-" + key); }, 30s);
            EXPECT_TRUE(deleted && deleted->receipt_dropped)
                << key << (deleted ? "" : ": " + deleted.error().debug_string());
            break;
          }
          case kThemeRemoval: {
            auto removed = themes::remove_theme(root_.path(), "t-" + key, locks->receipts);
            EXPECT_TRUE(removed) << removed.error().message();
            break;
          }
          case kBlockWrite: {
            // Reading, changing and writing must happen under one hold of the lock: a save
            // finishing between the read and the write would be overwritten by the older copy. The
            // lock is released at the end of this case.
            auto held = locks->receipts.lock_blocking();
            auto now = store::receipts::read_receipts(root_.path()).value();
            now.plugins.at("b-" + key).blocked = store::BlockedState{.reason = key};
            EXPECT_TRUE(store::receipts::write_receipts(root_.path(), now));
          }
        }
      }
    });
  }
  for (auto& t : threads) t.join();

  auto after = store::receipts::read_receipts(root_.path()).value();
  for (int t = 0; t < kTasks; ++t) {
    for (int i = 0; i < kChanges; ++i) {
      const std::string key = key_of(t, i);
      const Kind kind = kind_of(t, i);
      // Checked both ways: the entry must exist for a save and must not exist for the other three
      // kinds.
      EXPECT_EQ(after.plugins.contains("kept-" + key), kind == kSave) << key;
      EXPECT_FALSE(after.plugins.contains("p-" + key)) << key;
      EXPECT_FALSE(after.themes.contains("t-" + key)) << key;
      if (kind == kBlockWrite) {
        ASSERT_TRUE(after.plugins.at("b-" + key).blocked) << key;
        EXPECT_EQ(after.plugins.at("b-" + key).blocked->reason, key);
      }
    }
  }
  // Every id in that list was deleted by one of the tasks, so an entry left over would mean that
  // racing deletions lost each other's config changes.
  EXPECT_TRUE(settings_->current().plugins_deactivated.empty());
}

}  // namespace
}  // namespace korvel::plugins
