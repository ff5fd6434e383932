// The plugin supervisor with real plugin processes (the fake exec plugin): folders that come,
// change and go, refusals with their reasons, tile actions, restarts, folder replacement and
// the shutdown of plugins that ignore their stop message.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>

#include <nlohmann/json.hpp>

#include "core/base/clock.hpp"
#include "core/plugins/session/context.hpp"
#include "core/plugins/session/session.hpp"
#include "core/plugins/supervisor.hpp"
#include "core/plugins/supervisor_state.hpp"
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

// Runs the plugin supervisor inside the test process on a scratch root, with fake plugin programs
// as its children, and checks what it reports through snapshots, events, the command table and log
// files. A test sets timings_ and usually writes its plugin folders, calls start(), waits with
// reaches() for a status and then acts, using block_on to run coroutines on rt_. Timings and
// options are handed over in start(), so they must be set before it. Whatever supervisor is left
// at the end is shut down by the fixture's destructor.
Json exec_manifest(const std::string& id, const std::string& mode = "") {
  Json command = Json::array({testing::fake_plugin_program()});
  if (!mode.empty()) command.push_back(mode);
  return {{"id", id},
          {"name", "Fake " + id},
          {"version", "1.0"},
          {"protocolVersion", 1},
          {"runtime", "exec"},
          {"command", command},
          {"tiles", {{{"id", "main"}, {"name", "Main"}}}}};
}

// Members are destroyed in reverse order, after the destructor's body: the supervisor goes before
// the runtime it was started on, and the scratch root last, when no plugin works in it any more.
class Supervision : public ::testing::Test {
 protected:
  Supervision() {
    // Waits of a fraction of a second keep the tests quick. A test that depends on a different
    // value overrides it before start(), for example 1h to rule out a reaction to folder changes.
    timings_.folder_quiet = 150ms;
    timings_.runtime.backoff_unit = 20ms;
    timings_.runtime.exit_wait = 300ms;
    timings_.runtime.term_wait = 200ms;
  }
  // supervisor_ is empty if start() never succeeded or the test has reset it. A test that already
  // shut the supervisor down comes here for a second shutdown, which returns at once.
  ~Supervision() override {
    if (supervisor_)
      testing::block_on(
          rt_, [&] { return shutdown_supervisor(*supervisor_); }, 60s);
  }

  // The folder name and the manifest's id are independent, which lets tests build folders that
  // share an id or are named differently from it.
  void write_plugin(const std::string& folder, const Json& manifest) {
    fs::create_directories(root_ / "plugins" / folder);
    testing::write_file(root_ / "plugins" / folder / "korvel.json", manifest.dump());
  }
  // supervisor_ is filled only after the check, so a failed start leaves it empty and the
  // destructor skips the shutdown.
  void start() {
    auto started = testing::block_on(rt_, [&] {
      return start_plugin_supervisor(rt_, root_.path(), options_, providers::ProviderHub(rt_),
                                     timings_);
    });
    ASSERT_TRUE(started) << started.error().message();
    supervisor_.emplace(started->supervisor);
  }
  // Looks the plugin up by its listed id, which for a folder refused at loading is the folder's
  // name. No value means the supervisor does not list it at all.
  std::optional<PluginSnapshot> snapshot_of(std::string_view id) {
    for (auto& s : snapshot_plugins(*supervisor_))
      if (s.id == id) return s;
    return std::nullopt;
  }
  // Polls on snapshots remain: the snapshot takes a status from a tracker that hears the
  // status broadcast and updates its table after that, and the update announces nothing.
  bool reaches(std::string_view id, PluginStatus status, std::chrono::milliseconds limit = 10s) {
    // A plugin that is not listed yet counts as not there yet, so this may be called before the
    // supervisor has noticed the folder.
    return testing::eventually(
        [&] {
          auto s = snapshot_of(id);
          return s && s->status == status;
        },
        limit);
  }
  // Gives an empty string both for an unlisted plugin and for one without an error, so a polled
  // text check stays false until an error is there.
  std::string error_of(std::string_view id) {
    auto s = snapshot_of(id);
    return s && s->error ? *s->error : "";
  }

  testing::ScratchDir root_;
  base::Runtime rt_;
  SupervisorOptions options_;
  SupervisorTimings timings_;
  std::optional<PluginSupervisor> supervisor_;
};

TEST_F(Supervision, FolderCopiedInStartsEditRestartsAndRemovalDropsTheTile) {
  start();
  ASSERT_TRUE(fs::is_directory(root_ / "plugins"));
  // Subscribed before the first folder appears; the receiver is read only at the end, where the
  // removal event must be among what it collected.
  auto events = supervisor_->events().subscribe();

  // A folder copied in whole (the way a file manager does it) starts once it is quiet.
  const fs::path staging = root_ / "elsewhere" / "clock";
  // Built under the same scratch root, so the rename stays on one file system and the folder
  // appears in plugins with its manifest already inside.
  fs::create_directories(staging);
  testing::write_file(staging / "korvel.json", exec_manifest("clock").dump());
  fs::rename(staging, root_ / "plugins" / "clock");
  ASSERT_TRUE(reaches("clock", PluginStatus::kRunning));
  ASSERT_TRUE(testing::eventually([&] {
    auto ui = supervisor_->events().snapshot();
    return !ui.empty() && ui[0].plugin_id == "clock";
  }));
  // This is the entry of the command table, not a process id. Its generation tells one started
  // instance from the next.
  auto first_pid = supervisor_->commands()->find("clock");
  ASSERT_TRUE(first_pid);

  // Editing the manifest restarts the plugin with the new one.
  auto edited = exec_manifest("clock");
  edited["name"] = "Clock two";
  testing::write_file(root_ / "plugins/clock/korvel.json", edited.dump());
  // The status alone would prove nothing, since the old instance is running too; the new name and
  // the running status must appear in the same snapshot.
  ASSERT_TRUE(testing::eventually([&] {
    auto s = snapshot_of("clock");
    return s && s->manifest && s->manifest->manifest.name == "Clock two" &&
           s->status == PluginStatus::kRunning;
  }));
  ASSERT_TRUE(testing::eventually([&] {
    auto now = supervisor_->commands()->find("clock");
    return now && now->generation != first_pid->generation;
  }));

  // Removing the folder stops it, announces the removal and drops its tile.
  fs::remove_all(root_ / "plugins/clock");
  // The snapshot entry is the first thing waited for; the tile, the command entry and the event
  // are then expected without any further wait.
  ASSERT_TRUE(testing::eventually([&] { return !snapshot_of("clock"); }));
  EXPECT_TRUE(supervisor_->events().snapshot().empty());
  EXPECT_FALSE(supervisor_->commands()->find("clock"));
  bool removed = false;
  // try_recv does not wait, so the loop ends once the queue is drained. Items without an event are
  // skipped, and one matching removal is enough.
  while (auto e = events.try_recv()) {
    if (!*e) continue;
    if (auto* r = std::get_if<PluginRemoved>(&***e)) removed = removed || r->plugin_id == "clock";
  }
  EXPECT_TRUE(removed);
}

// Started without timings of its own, the supervisor holds the real clock while it runs and
// leaves its count as it found it once shut down and gone.
TEST_F(Supervision, DefaultTimingsReleaseTheRealClockOnceEach) {
  // Taken before this test starts a supervisor. start() is not used here because it would pass
  // timings_; leaving them out is what selects the defaults.
  const long before = base::real_clock().use_count();
  {
    // The inner scope destroys the returned supervisor handle before the count is compared again.
    auto started = testing::block_on(rt_, [&] {
      return start_plugin_supervisor(rt_, root_.path(), options_, providers::ProviderHub(rt_));
    });
    ASSERT_TRUE(started) << started.error().message();
    // Without this check the comparison at the end would also pass for a supervisor that never
    // took hold of the clock.
    EXPECT_GT(base::real_clock().use_count(), before);
    testing::block_on(
        rt_, [&] { return shutdown_supervisor(started->supervisor); }, 60s);
  }
  // Polled, because a reference may be dropped a little after the shutdown has returned.
  EXPECT_TRUE(testing::eventually([&] { return base::real_clock().use_count() == before; }))
      << "count " << base::real_clock().use_count() << ", before " << before;
}

TEST_F(Supervision, RunnersBackOffOnTheSupervisorsClock) {
  // The test keeps its own pointer to the clock so that it can move the time while the supervisor
  // uses it.
  auto clock = std::make_shared<base::ManualClock>();
  timings_.clock = clock;
  timings_.runtime.backoff_unit = 1h;    // only the manual clock can end a back-off this long
  timings_.runtime.reset_after = 1000h;  // and moving it never counts as a long run
  write_plugin("crashy", exec_manifest("crashy", "crash"));
  start();
  // Matches the end of the error text, so failures(2) is true only for a text ending in "(2 of 5
  // consecutive failures)".
  auto failures = [&](int n) {
    return error_of("crashy").ends_with("(" + std::to_string(n) + " of 5 consecutive failures)");
  };
  ASSERT_TRUE(testing::eventually([&] { return failures(1); })) << error_of("crashy");
  // The clock moves only while an alarm is pending. An advance made before the runner has set its
  // back-off would be spent, and the alarm would then count from the later time. If one hour is
  // not enough, the next poll adds another, still far below the 1000h reset.
  ASSERT_TRUE(testing::eventually([&] {
    if (clock->pending_alarms() > 0) clock->advance(1h);
    return failures(2);
  })) << error_of("crashy");
}

TEST_F(Supervision, RefusalsEndInTheirStatusesAndReasons) {
  // Both folders claim the id twin. The first one gets it, and the second can only be listed under
  // its folder name, b-second.
  write_plugin("a-first", exec_manifest("twin"));
  write_plugin("b-second", exec_manifest("twin"));
  write_plugin("broken", Json{{"id", "Broken"}});
  // Overwrites the manifest just written with text that does not parse; the call before it has
  // created the folder.
  testing::write_file(root_ / "plugins/broken/korvel.json", "{ not json");
  // A manifest that parses but names an entry file that was never written, so the refusal comes
  // from the check of the folder and not from the parser.
  auto no_entry = exec_manifest("pyless");
  no_entry["runtime"] = "python";
  no_entry.erase("command");
  no_entry["entry"] = "plugin.py";
  write_plugin("pyless", no_entry);
  write_plugin("crashy", exec_manifest("crashy", "crash"));
  fs::create_directories(root_ / "plugins/empty-folder");
  testing::write_file(root_ / "plugins/notes.txt", "not a plugin");
  // Capturing starts before the supervisor does, since the rejections are logged while the folders
  // are first loaded.
  testing::CaptureLogs logs;
  start();

  ASSERT_TRUE(reaches("twin", PluginStatus::kRunning));
  EXPECT_EQ(snapshot_of("twin")->folder, root_ / "plugins/a-first");
  ASSERT_TRUE(reaches("b-second", PluginStatus::kFailed));
  EXPECT_EQ(error_of("b-second"), "duplicate plugin id \"twin\": already provided by " +
                                      (root_ / "plugins/a-first").string());

  ASSERT_TRUE(reaches("broken", PluginStatus::kFailed));
  EXPECT_TRUE(error_of("broken").starts_with((root_ / "plugins/broken/korvel.json").string() +
                                             " is not a valid manifest: "))
      << error_of("broken");
  // A rejected manifest leaves only a status entry behind, without the folder that a loaded
  // plugin's snapshot carries.
  EXPECT_FALSE(snapshot_of("broken")->folder);
  EXPECT_EQ(logs.with_message("plugin manifest rejected").size(), 1u);

  ASSERT_TRUE(reaches("pyless", PluginStatus::kFailed));
  EXPECT_EQ(error_of("pyless"),
            "entry file \"plugin.py\" does not exist in the plugin folder \u2014 write it with "
            "plugin_write_file(path=\"plugin.py\") first, then korvel.json LAST");

  // Giving up takes several crashes with a back-off between them, hence a longer limit than the
  // usual 10s.
  ASSERT_TRUE(testing::eventually(
      [&] { return error_of("crashy").ends_with("giving up until the plugin folder changes"); },
      20s))
      << error_of("crashy");
  EXPECT_TRUE(error_of("crashy").starts_with("RuntimeError: the fake plugin crashed"));

  // A folder without korvel.json and a plain file are not plugins: they are not listed even as
  // failed.
  EXPECT_FALSE(snapshot_of("empty-folder"));
  EXPECT_FALSE(snapshot_of("notes.txt"));
  std::vector<std::string> ids;
  for (const auto& s : snapshot_plugins(*supervisor_)) ids.push_back(s.id);
  // Sorted by listed id, which is not the folder order: the folder a-first appears last, as twin.
  EXPECT_EQ(ids, (std::vector<std::string>{"b-second", "broken", "crashy", "pyless", "twin"}));

  // A runner that gave up starts again once its folder changes.
  testing::write_file(root_ / "plugins/crashy/korvel.json", exec_manifest("crashy").dump());
  EXPECT_TRUE(reaches("crashy", PluginStatus::kRunning));
}

TEST_F(Supervision, BrokenManifestForARunningPluginIsRefusedAndLoggedOnce) {
  write_plugin("keep", exec_manifest("keep"));
  start();
  ASSERT_TRUE(reaches("keep", PluginStatus::kRunning));
  // A restart would give the plugin a new generation, so an equal one at the end shows that the
  // same instance ran throughout.
  const auto generation = supervisor_->commands()->find("keep")->generation;
  const fs::path log = root_ / "logs/plugin-keep.log";
  const std::string refusal = "korvel.json reload was ignored because ";
  // Counts every occurrence of the refusal in the plugin's own log, reading the file anew on each
  // call.
  auto refusals = [&] {
    auto text = testing::read_file(log);
    std::size_t n = 0;
    for (auto at = text.find(refusal); at != std::string::npos; at = text.find(refusal, at + 1))
      ++n;
    return n;
  };
  testing::write_file(root_ / "plugins/keep/korvel.json", "{ broken");
  ASSERT_TRUE(testing::wait_for_files(log.parent_path(), [&] { return refusals() == 1; }));
  testing::write_file(root_ / "plugins/keep/korvel.json", "{ broken");
  testing::write_file(root_ / "plugins/keep/other.txt", "a second change");
  // The second identical refusal adds nothing; the plugin was never stopped.
  testing::write_file(root_ / "plugins/.marker", "hidden files are ignored");
  // This wait is meant to run out. One second is well beyond the 150ms quiet time, so the second
  // change has had time to be handled and logged if it were going to be.
  EXPECT_FALSE(testing::wait_for_files(
      log.parent_path(), [&] { return refusals() > 1; }, 1s));
  EXPECT_EQ(supervisor_->commands()->find("keep")->generation, generation);
  EXPECT_EQ(snapshot_of("keep")->status, PluginStatus::kRunning);
}

TEST_F(Supervision, DeactivatedPluginIsListedButNotStarted) {
  write_plugin("sleepy", exec_manifest("sleepy"));
  // Written before start(), so the plugin is already deactivated when its folder is first loaded.
  testing::write_file(root_ / "config.json", R"({"pluginsDeactivated": ["sleepy"]})");
  start();
  ASSERT_TRUE(reaches("sleepy", PluginStatus::kDeactivated));
  auto s = snapshot_of("sleepy");
  EXPECT_EQ(s->folder, root_ / "plugins/sleepy");
  // The manifest is still read and shown; what a deactivated plugin lacks is a runner and its
  // entry in the command table.
  EXPECT_TRUE(s->manifest);
  EXPECT_FALSE(supervisor_->commands()->find("sleepy"));
  auto action = testing::block_on(
      rt_, [&] { return send_tile_action(*supervisor_, "sleepy", "main", "tile", std::nullopt); });
  // An action only learns that nothing is registered under the id, while a restart names the
  // deactivation and how to lift it.
  EXPECT_EQ(action.error().message(), "no plugin with id \"sleepy\" is registered");
  auto restarted = testing::block_on(rt_, [&] { return restart_plugin(*supervisor_, "sleepy"); });
  EXPECT_EQ(restarted.error().message(),
            "plugin \"sleepy\" is deactivated: remove it from \"pluginsDeactivated\" in "
            "config.json to run it again");
}

TEST_F(Supervision, TileActionsReachThePluginOrSayWhyNot) {
  write_plugin("clicky", exec_manifest("clicky"));
  write_plugin("deaf", exec_manifest("deaf", "no-ping"));
  start();
  ASSERT_TRUE(reaches("clicky", PluginStatus::kRunning));
  auto act = [&](std::string id, std::string tile) {
    return testing::block_on(rt_, [&] {
      return send_tile_action(*supervisor_, id, tile, "click", Json{{"n", 1}});
    });
  };
  EXPECT_TRUE(act("clicky", "main"));
  // The successful call is not proof that the plugin saw the event; the line in the plugin's log
  // is.
  EXPECT_TRUE(testing::wait_for_files(root_ / "logs", [&] {
    return testing::read_file(root_ / "logs/plugin-clicky.log").find("event click") !=
           std::string::npos;
  }));
  // Tiles are looked up by id and case counts: "main" is the declared id, "Main" merely the tile's
  // display name.
  EXPECT_EQ(act("clicky", "Main").error().message(),
            "plugin \"clicky\" has no tile \"Main\"; declared tiles: main");
  EXPECT_EQ(act("nobody", "main").error().message(), "no plugin with id \"nobody\" is registered");

  // A runner that has ended closes its queue: not running.
  auto entry = unregister_plugin(*supervisor_, "clicky");
  ASSERT_TRUE(entry);
  // Copies folder, manifest and control queue out of the entry, with an empty task, because the
  // next step moves the entry away to stop its runner.
  PluginInstance ended{entry->folder, entry->manifest, entry->control, {}};
  testing::block_on(rt_, [&] { return stop_lifecycle_task(std::move(*entry), 10s); });
  // Put back only after the runner has ended. The registry then holds a known plugin whose queue
  // is closed, which must read differently from an unknown id.
  supervisor_->state().registry.lock_ignoring_poison()->insert_or_assign("clicky",
                                                                         std::move(ended));
  EXPECT_EQ(act("clicky", "main").error().message(), "plugin \"clicky\" is not running");
}

TEST_F(Supervision, UnacknowledgedActionSaysTheOutcomeIsOpen) {
  // Also appears in the expected message, as "within 1s".
  timings_.action_timeout = 1s;
  start();
  // A registered plugin whose queue nobody reads: the action waits and is never taken.
  auto queue = base::make_queue<PluginControl>(1);
  LoadedPlugin loaded;
  loaded.manifest.id = "stuck";
  loaded.manifest.tiles = {PluginTileDef{.id = "main"}};
  {
    auto registry = supervisor_->state().registry.lock_ignoring_poison();
    registry->insert_or_assign(
        "stuck", PluginInstance{root_ / "plugins/stuck", loaded, queue.first, base::TaskHandle{}});
  }
  auto act = [&] {
    return testing::block_on(
        rt_, [&] { return send_tile_action(*supervisor_, "stuck", "main", "tile", std::nullopt); });
  };
  // The first action takes the only slot and then waits in vain for an answer; it could still be
  // carried out later, so its outcome is open.
  EXPECT_EQ(act().error().message(),
            "plugin \"stuck\" did not acknowledge the action within 1s; outcome unknown, query "
            "state before retrying");
  // The first action still fills the slot, so this one is never queued. The message can therefore
  // invite a plain retry, unlike the one before it.
  EXPECT_EQ(act().error().message(),
            "plugin \"stuck\" is busy and did not accept the action; try again");
  // Takes the handmade entry out again, so that the fixture's shutdown does not meet a plugin
  // without a runner.
  unregister_plugin(*supervisor_, "stuck");
}

TEST_F(Supervision, StatusesArePublishedInOrderBeforeTheCallReturns) {
  start();
  write_plugin("refused", Json{{"id", "x"}});
  // Valid JSON, but an array instead of an object, so the folder is refused at loading.
  testing::write_file(root_ / "plugins/refused/korvel.json", "[]");
  auto events = supervisor_->events().subscribe();
  load_and_start_plugin(*supervisor_, root_ / "plugins/refused");
  // The marker goes through the same channel right after the call returns. A status published late
  // would come after it or be missing from the drained queue.
  emit_plugin_event(supervisor_->events(), PluginRemoved{"marker"});
  std::vector<std::string> seen;
  while (auto e = events.try_recv()) {
    ASSERT_TRUE(*e);
    if (auto* s = std::get_if<PluginStatusChanged>(&***e)) seen.push_back("status " + s->plugin_id);
    if (auto* r = std::get_if<PluginRemoved>(&***e)) seen.push_back("removed " + r->plugin_id);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"status refused", "removed marker"}));
}

TEST_F(Supervision, RestartStartsANewInstanceAndAWatchSeesItSettle) {
  write_plugin("again", exec_manifest("again"));
  start();
  ASSERT_TRUE(reaches("again", PluginStatus::kRunning));
  const auto before = supervisor_->commands()->find("again")->generation;
  // Created before the restart, so no status change between the restart and the wait can be
  // missed.
  auto watch = watch_status(supervisor_->events(), "again");
  auto restarted = testing::block_on(rt_, [&] { return restart_plugin(*supervisor_, "again"); });
  ASSERT_TRUE(restarted) << restarted.error().message();
  auto outcome = testing::block_on(
      rt_, [&] { return await_terminal_status(std::move(watch), 10s, PluginStatus::kRunning); });
  EXPECT_TRUE(outcome.settled);
  EXPECT_EQ(outcome.status, PluginStatus::kRunning);
  // The running status could be the old instance's; the changed generation shows that a new one
  // was started.
  EXPECT_NE(supervisor_->commands()->find("again")->generation, before);

  auto missing = testing::block_on(rt_, [&] { return restart_plugin(*supervisor_, "ghost"); });
  EXPECT_EQ(missing.error().message(), "no plugin with id \"ghost\" is registered");
}

TEST_F(Supervision, ReplacementStartsTheNewVersionAndRestoresTheOldOnFailure) {
  write_plugin("swap", exec_manifest("swap"));
  timings_.folder_quiet = 1h;  // no folder reaction: the replacement alone must start it
  start();
  ASSERT_TRUE(reaches("swap", PluginStatus::kRunning));

  const fs::path staged = root_ / "store/staging/swap";
  fs::create_directories(staged);
  auto v2 = exec_manifest("swap");
  v2["version"] = "2.0";
  testing::write_file(staged / "korvel.json", v2.dump());
  const fs::path backup = root_ / "store/backups/swap";
  fs::create_directories(backup / "stale");  // a leftover backup is cleared first
  // The watch must exist before the replacement, which may start the new version before it
  // returns.
  auto watch = watch_status(supervisor_->events(), "swap");
  auto replaced = testing::block_on(
      rt_, [&] { return replace_plugin_folder(*supervisor_, "swap", staged, backup); });
  ASSERT_TRUE(replaced) << replaced.error().message();
  EXPECT_TRUE(replaced->backed_up);
  EXPECT_TRUE(replaced->was_running);
  // The staged folder is moved, not copied, and the old version now lies in the backup.
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_FALSE(fs::exists(backup / "stale"));
  EXPECT_TRUE(fs::exists(backup / "korvel.json"));
  auto outcome = testing::block_on(
      rt_, [&] { return await_terminal_status(std::move(watch), 10s, PluginStatus::kRunning); });
  EXPECT_EQ(outcome.status, PluginStatus::kRunning);
  EXPECT_EQ(snapshot_of("swap")->manifest->manifest.version, "2.0");

  // A staged folder that cannot be moved into place (here: it lies on no path rename can
  // take, inside the target itself) puts the previous folder back and runs it again.
  const fs::path inside = root_ / "plugins/swap/nested";
  fs::create_directories(inside);
  testing::write_file(inside / "korvel.json", v2.dump());
  // The previous folder is moved to the backup first and takes nested along, so the staged path no
  // longer exists when its turn comes. Moving the backup back restores both.
  auto failed = testing::block_on(
      rt_, [&] { return replace_plugin_folder(*supervisor_, "swap", inside, backup); });
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("cannot move into place " + inside.string()))
      << failed.error().message();
  EXPECT_TRUE(fs::exists(root_ / "plugins/swap/korvel.json"));
  EXPECT_TRUE(reaches("swap", PluginStatus::kRunning));

  using Kind = ReplaceFolderError::Kind;
  // The staged folder was already used up above, yet the error is about the id: the id is checked
  // before the paths are.
  for (std::string bad : {"", "Upper", "dot.ted"}) {
    auto refused = testing::block_on(
        rt_, [&] { return replace_plugin_folder(*supervisor_, bad, staged, backup); });
    EXPECT_EQ(refused.error().kind, Kind::kInvalidId) << bad;
    EXPECT_EQ(refused.error().message(),
              "plugin id \"" + bad + "\" must be non-empty and contain only [a-z0-9-]");
  }
  // With a valid id the missing staged folder is reported, although no plugin named fresh exists.
  auto missing = testing::block_on(
      rt_, [&] { return replace_plugin_folder(*supervisor_, "fresh", root_ / "nowhere", backup); });
  EXPECT_EQ(missing.error().message(),
            "the staged plugin folder " + (root_ / "nowhere").string() + " does not exist");
}

TEST_F(Supervision, MovingAwayRetriesWhileAnotherProgramHoldsTheFolder) {
  write_plugin("swap", exec_manifest("swap"));
  timings_.folder_quiet = 1h;  // only the replacement itself starts plugins here
  timings_.rename_retry = 10ms;
  start();
  ASSERT_TRUE(reaches("swap", PluginStatus::kRunning));
  const fs::path target = root_ / "plugins/swap";
  const fs::path backup = root_ / "store/backups/swap";

  // Fails the first `failures` moves of plugins/swap to the backup with `error`.
  struct Case {
    const char* note;
    // How many of the first moves to the backup fail; later ones go through to the real rename.
    int failures;
    std::errc error;
    bool replaced;
    // Moves to the backup that are expected: failures + 1 when the folder is released in time (3 +
    // 1 = 4), ten when it never is, and one for an error that is not retried.
    int attempts;
  };
  const Case cases[] = {
      {"released after three tries", 3, std::errc::permission_denied, true, 4},
      {"EPERM counts as held too", 1, std::errc::operation_not_permitted, true, 2},
      {"held for all ten attempts", 10, std::errc::permission_denied, false, 10},
      {"another error is not retried", 1, std::errc::cross_device_link, false, 1},
  };
  // The version in plugins/swap, raised only by a successful replacement: 1 at first, 2 and 3
  // after the first two cases, and still 3 after the two that fail.
  int version = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // Shared with the hook, which stays installed after this pass of the loop has ended.
    auto attempts = std::make_shared<std::atomic<int>>(0);
    supervisor_->state().rename_folder = [=, &c](const fs::path& from, const fs::path& to) {
      // The counter is last in the condition before the comparison, so only the move from
      // plugins/swap to the backup is counted. Moving the staged folder in is neither counted nor
      // made to fail.
      if (from == target && to == backup && ++*attempts <= c.failures)
        return std::make_error_code(c.error);
      return rename_path(from, to);
    };
    const fs::path staged = root_ / "store/staging/swap";
    fs::create_directories(staged);
    auto next = exec_manifest("swap");
    next["version"] = std::to_string(version + 1) + ".0";
    testing::write_file(staged / "korvel.json", next.dump());
    auto watch = watch_status(supervisor_->events(), "swap");
    auto replaced = testing::block_on(
        rt_, [&] { return replace_plugin_folder(*supervisor_, "swap", staged, backup); });
    EXPECT_EQ(attempts->load(), c.attempts);
    // Waited for in the failing cases too: a replacement that cannot move the folder away must
    // start the previous version again.
    auto outcome = testing::block_on(
        rt_, [&] { return await_terminal_status(std::move(watch), 10s, PluginStatus::kRunning); });
    EXPECT_EQ(outcome.status, PluginStatus::kRunning);
    if (c.replaced) {
      ASSERT_TRUE(replaced) << replaced.error().message();
      ++version;
      EXPECT_FALSE(fs::exists(staged));
    } else {
      ASSERT_FALSE(replaced);
      EXPECT_EQ(replaced.error().action, "move away");
      EXPECT_EQ(replaced.error().path, target);
      EXPECT_EQ(replaced.error().source, std::make_error_code(c.error));
      // A failed replacement leaves the staged folder where it was; it is cleared so that the next
      // case starts from a new one.
      fs::remove_all(staged);
    }
    // The version that runs is the one in plugins/swap.
    EXPECT_EQ(snapshot_of("swap")->manifest->manifest.version, std::to_string(version) + ".0");
    EXPECT_EQ(Json::parse(testing::read_file(target / "korvel.json"))["version"],
              std::to_string(version) + ".0");
  }

  // The staged folder cannot be moved in, and the previous one cannot be moved back either:
  // the error says so, the backup keeps the previous version and nothing runs.
  const fs::path staged = root_ / "store/staging/swap";
  fs::create_directories(staged);
  testing::write_file(staged / "korvel.json", exec_manifest("swap").dump());
  // Refuses every rename that ends in plugins/swap. That hits both the staged folder and the
  // backup on its way back, while the move to the backup still works.
  supervisor_->state().rename_folder = [&](const fs::path& from, const fs::path& to) {
    if (to == target) return std::make_error_code(std::errc::io_error);
    return rename_path(from, to);
  };
  testing::CaptureLogs logs;
  auto stuck = testing::block_on(
      rt_, [&] { return replace_plugin_folder(*supervisor_, "swap", staged, backup); });
  ASSERT_FALSE(stuck);
  // The caller gets the first failure. The failed restore is reported only in the log, with the
  // path of the backup.
  EXPECT_EQ(stuck.error().action, "move into place");
  EXPECT_EQ(stuck.error().path, staged);
  auto lost = logs.with_message(
      "could not move the previous version back; restore it by hand from the backup");
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].level, log::Level::kError);
  EXPECT_EQ(lost[0].field("backup"), backup.string());
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::exists(backup / "korvel.json"));
  EXPECT_FALSE(supervisor_->state().registry.lock_ignoring_poison()->contains("swap"));
  // The hook above refers to local variables of this test, which are gone by the time the fixture
  // shuts the supervisor down.
  supervisor_->state().rename_folder = rename_path;
}

TEST_F(Supervision, PluginFolderForAnIdPrefersTheKnownFolder) {
  write_plugin("a-first", exec_manifest("twin"));       // registered under another name
  write_plugin("moved-away", exec_manifest("moved"));   // registered, folder gone later
  write_plugin("off-folder", exec_manifest("sleepy"));  // deactivated
  write_plugin("rejected", Json{{"id", "x"}});
  testing::write_file(root_ / "plugins/rejected/korvel.json", "[]");  // known by status only
  write_plugin("rejected-gone", Json{{"id", "x"}});
  testing::write_file(root_ / "plugins/rejected-gone/korvel.json", "[]");
  fs::create_directories(root_ / "plugins/bare");                // nobody's, a folder
  testing::write_file(root_ / "plugins/notes", "a plain file");  // nobody's, a file
  fs::create_directories(root_ / "elsewhere/linked");
  fs::create_directory_symlink(root_ / "elsewhere/linked", root_ / "plugins/linked");
  fs::create_directories(root_ / "outside");
  testing::write_file(root_ / "config.json", R"({"pluginsDeactivated": ["sleepy"]})");
  timings_.folder_quiet = 1h;  // the removals below get no reaction
  start();
  ASSERT_TRUE(reaches("twin", PluginStatus::kRunning));
  ASSERT_TRUE(reaches("moved", PluginStatus::kRunning));
  ASSERT_TRUE(reaches("sleepy", PluginStatus::kDeactivated));
  ASSERT_TRUE(reaches("rejected", PluginStatus::kFailed));
  ASSERT_TRUE(reaches("rejected-gone", PluginStatus::kFailed));
  // Removed only after the statuses have settled; with a quiet time of one hour the supervisor
  // keeps what it recorded about both folders.
  fs::remove_all(root_ / "plugins/moved-away");
  fs::remove_all(root_ / "plugins/rejected-gone");

  const fs::path plugins = root_ / "plugins";
  struct Case {
    std::string id;
    std::optional<fs::path> folder;
  };
  // A folder recorded for a registered or deactivated plugin wins, even if it no longer exists, as
  // for moved. Otherwise plugins/<id> is the answer if it is a directory, and a link to one
  // counts. That is why rejected-gone has no folder while rejected has one.
  const Case cases[] = {
      {"twin", plugins / "a-first"},
      {"moved", plugins / "moved-away"},  // the recorded folder, though it is gone
      {"sleepy", plugins / "off-folder"},
      {"rejected", plugins / "rejected"},
      {"rejected-gone", std::nullopt},
      {"bare", plugins / "bare"},
      {"linked", plugins / "linked"},
      {"notes", std::nullopt},
      {"nobody", std::nullopt},
      {"a-first", plugins / "a-first"},  // a folder name is not an id, but the folder exists
      // Names that would lead out of the plugins folder.
      {"../outside", std::nullopt},
      {(root_ / "outside").string(), std::nullopt},
      {"..", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(plugin_dir_for_id(*supervisor_, c.id), c.folder) << "id \"" << c.id << "\"";
}

TEST_F(Supervision, ShutdownStopsHangingPluginsInParallel) {
  for (std::string id : {"hang-a", "hang-b", "hang-c"})
    write_plugin(id, exec_manifest(id, "ignore-stop"));
  // Replaces the short waits set by the fixture's constructor.
  timings_.runtime = RuntimeTimings{};  // the session's real shutdown sequence: 3 s + 3 s + 1 s
  start();
  for (std::string id : {"hang-a", "hang-b", "hang-c"})
    ASSERT_TRUE(reaches(id, PluginStatus::kRunning));
  const auto began = std::chrono::steady_clock::now();
  testing::block_on(
      rt_, [&] { return shutdown_supervisor(*supervisor_); }, 60s);
  // The limit of 14s lies halfway between the two expected times, so it tells parallel from serial
  // stops with about 7s to spare on either side.
  const auto took = std::chrono::steady_clock::now() - began;
  // One plugin alone takes about 7 s to end; one after the other would take about 21 s.
  EXPECT_LT(took, 14s);
  // The registry, the task set and the command table are separate, and the shutdown has to empty
  // each of them.
  EXPECT_TRUE(supervisor_->state().registry.lock_ignoring_poison()->empty());
  EXPECT_EQ(supervisor_->tasks()->size(), 0u);
  for (std::string id : {"hang-a", "hang-b", "hang-c"})
    EXPECT_FALSE(supervisor_->commands()->find(id));

  // Afterwards every lifecycle change is refused, and a second shutdown returns at once.
  auto refused = testing::block_on(rt_, [&] { return restart_plugin(*supervisor_, "hang-a"); });
  // A running supervisor would answer an unregistered id with "no plugin with id"; after a
  // shutdown the answer is "not running".
  EXPECT_EQ(refused.error().message(), "plugin \"hang-a\" is not running");
  auto guard = testing::block_on(rt_, [&] { return acquire_lifecycle_guard(*supervisor_, "x"); });
  EXPECT_FALSE(guard);
}

TEST_F(Supervision, ShutdownReturnsOnlyOnceThePluginsProcessGroupIsGone) {
  // The plugin ignores SIGTERM and keeps a grandchild in its group. Once with the session's
  // own shutdown sequence, once with a stop limit that aborts the runner in the middle of it.
  const fs::path pid_file = root_ / "grandchild.pid";
  // Set before start(), so that the plugin process inherits it and the file gets the grandchild's
  // pid.
  testing::ScopedEnv pid_env("KORVEL_FAKE_PID_FILE", pid_file.string());
  write_plugin("kids", exec_manifest("kids", "grandchild"));
  for (auto limit : {Clock::duration(10s), Clock::duration(100ms)}) {
    SCOPED_TRACE(limit.count());
    // Without this the second pass could read the pid left by the first one and check a group that
    // is long gone.
    fs::remove(pid_file);
    timings_.stop_limit = limit;
    // Longer than the 100ms limit, so the second pass aborts the runner while it still waits for
    // the plugin to exit. In the first pass the 10s limit leaves room for the whole sequence.
    timings_.runtime.exit_wait = 1s;
    start();
    ASSERT_TRUE(reaches("kids", PluginStatus::kRunning));
    // The closing newline shows that the pid is written in full; a partly written number would
    // name a different process.
    ASSERT_TRUE(testing::wait_for_files(root_.path(), [&] {
      return fs::exists(pid_file) && testing::read_file(pid_file).ends_with("\n");
    }));
    const pid_t grandchild = std::stoi(testing::read_file(pid_file));
    const pid_t group = ::getpgid(grandchild);
    ASSERT_GT(group, 0);
    // The plugin must have a process group of its own. In the test's group the probe below would
    // find the test itself.
    ASSERT_NE(group, ::getpgid(0));
    testing::block_on(
        rt_, [&] { return shutdown_supervisor(*supervisor_); }, 60s);
    errno = 0;
    // Signal 0 sends nothing and only asks whether the group can be signalled. ESRCH means that no
    // process is left in it; -1 alone could also mean a lack of permission.
    EXPECT_EQ(::kill(-group, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    // Drops the supervisor that was shut down before the next pass starts another on the same root
    // and runtime.
    supervisor_.reset();
  }
}

TEST_F(Supervision, StuckLifecycleTaskIsAbortedAtTheStopLimit) {
  timings_.stop_limit = 300ms;
  start();
  testing::CaptureLogs logs;
  // A runner that never reads its queue: the stop cannot be queued, the limit aborts it.
  auto queue = base::make_queue<PluginControl>(1);
  // Fills the only slot, so the stop message finds no room.
  ASSERT_TRUE(queue.first.try_send(SettingsChanged{Json::object()}));
  // The task holds the receiver, which keeps the queue open. A closed queue would be a different
  // case: a runner that has already ended.
  auto receiver = std::make_shared<ControlReceiver>(std::move(queue.second));
  auto task = base::spawn(rt_, "stuck runner",
                          [receiver]() -> asio::awaitable<void> { co_await base::sleep_for(1h); });
  testing::block_on(rt_, [&] {
    return stop_lifecycle_task(PluginInstance{{}, {}, queue.first, task}, 300ms);
  });
  // The stop returns only once the aborted task has really ended, not as soon as the abort is
  // requested.
  EXPECT_TRUE(task.finished());
  EXPECT_EQ(logs.with_message("plugin lifecycle task did not stop in time; aborting it").size(),
            1u);
}

}  // namespace
}  // namespace korvel::plugins
