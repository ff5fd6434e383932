#include "core/config/watcher.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/base/clock.hpp"
#include "core/base/runtime.hpp"
#include "tests/support/testing.hpp"

namespace korvel::config {
namespace {

using testing::CaptureLogs;
using testing::eventually;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

constexpr std::string_view kReloaded = "config file changed on disk; reloaded";

// The watch task runs on a clock that stands still until a test lets the quiet period pass,
// so an edit is only reloaded when the test says so.
struct Fixture {
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  base::Runtime rt;
  ScratchDir dir;
  std::shared_ptr<ConfigWatcher> watcher;
  Fixture() {
    auto w = ConfigWatcher::spawn(&rt, dir.path(), {.clock = clock});
    if (!w) throw std::runtime_error(w.error().message());
    watcher = std::move(*w);
  }
  std::filesystem::path file() const { return dir / "config.json"; }
  // Wakes of the settings file the test has caused so far with edit() and counted_update():
  // each is one rename onto it, which the file watch reports once.
  std::uint64_t caused_wakes = 0;
  // An outside edit as an editor saves it: the whole text renamed onto the settings file.
  void edit(const std::string& text) {
    write_file(dir / "edit.json.part", text);
    std::filesystem::rename(dir / "edit.json.part", file());
    ++caused_wakes;
  }
  template <class F>
  auto counted_update(F&& change) {
    auto result = watcher->update(std::forward<F>(change));
    ++caused_wakes;
    return result;
  }
  // Lets the quiet period pass each time the watch task waits on it, until `done` holds. The
  // clock moves only once every wake the test caused has reached the task, so that a burst
  // is never cut in two by a clock that runs ahead of the file watch.
  bool pass_quiet_periods_until(const std::function<bool()>& done) {
    // Polls: the test drives the clock itself each time round.
    return eventually([&] {
      if (clock->pending_alarms() > 0 && watcher->taken_wakes_for_testing() >= caused_wakes)
        clock->advance(ConfigWatcherOptions{}.quiet_period);
      return done();
    });
  }
  // Waits until the watch task has settled `n` bursts in total.
  bool settled(std::uint64_t n) {
    return pass_quiet_periods_until([&] { return watcher->settled_reloads_for_testing() >= n; });
  }
  bool logged(const CaptureLogs& logs, std::string_view message) {
    return pass_quiet_periods_until([&] { return !logs.with_message(message).empty(); });
  }
  std::optional<ConfigChange> next_change(base::BroadcastReceiver<ConfigChange>& rx) {
    std::optional<ConfigChange> got;
    pass_quiet_periods_until([&] {
      auto r = rx.try_recv();
      if (r && *r) got = std::move(**r);
      return got.has_value();
    });
    return got;
  }
};

TEST(ConfigWatcher, UpdatesWriteValidateAndBroadcastOnlyRealChanges) {
  Fixture f;
  auto rx = f.watcher->subscribe();
  const auto before = read_file(f.file());

  auto same = f.watcher->update([](KorvelConfig& c) {
    c.theme = "default";
    return 7;
  });
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, 7);
  EXPECT_FALSE(rx.try_recv());

  auto invalid = f.watcher->update([](KorvelConfig& c) { c.mcp.port = 80; });
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message(),
            "config contains an invalid value: mcp.port must be between 1024 and 65535");
  EXPECT_EQ(f.watcher->current().mcp.port, 7627);
  EXPECT_EQ(read_file(f.file()), before);

  ASSERT_TRUE(f.watcher->update([](KorvelConfig& c) { c.theme = "ocean"; }));
  auto change = rx.try_recv();
  ASSERT_TRUE(change && *change);
  EXPECT_EQ((*change)->previous.theme, "default");
  EXPECT_EQ((*change)->current.theme, "ocean");
  EXPECT_EQ(read_file(f.file()), *serialize_config(f.watcher->current()));
}

TEST(ConfigWatcher, DoesNotReapplyItsOwnWrites) {
  CaptureLogs logs;
  Fixture f;
  auto rx = f.watcher->subscribe();
  ASSERT_TRUE(f.watcher->update([](KorvelConfig& c) { c.language = "de"; }));
  ASSERT_TRUE(f.settled(1));  // the rename onto config.json woke the task
  auto first = rx.try_recv();
  ASSERT_TRUE(first && *first);
  EXPECT_FALSE(rx.try_recv());  // nothing more than the update itself
  EXPECT_TRUE(logs.with_message(kReloaded).empty());
}

TEST(ConfigWatcher, AppliesAnOutsideEditOnceAfterItSettles) {
  CaptureLogs logs;
  Fixture f;
  auto rx = f.watcher->subscribe();
  // A burst of edits: one reload after the last.
  for (int i = 0; i < 10; ++i) f.edit(R"({"layout": {"margin": )" + std::to_string(i) + "}}");
  auto change = f.next_change(rx);
  ASSERT_TRUE(change);
  EXPECT_EQ(change->current.layout.margin, 9u);
  EXPECT_EQ(change->previous.layout.margin, 10u);
  EXPECT_EQ(f.watcher->current().layout.margin, 9u);
  ASSERT_TRUE(f.settled(1));
  EXPECT_EQ(f.watcher->settled_reloads_for_testing(), 1u);
  auto info = logs.with_message(kReloaded);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].field("layout_changed"), "true");
  EXPECT_EQ(info[0].field("language_changed"), "false");

  // White space alone changes nothing that is broadcast.
  f.edit(R"({"layout": {"margin": 9}}   )");
  ASSERT_TRUE(f.settled(2));
  EXPECT_FALSE(rx.try_recv());
  EXPECT_EQ(logs.with_message(kReloaded).size(), 1u);
  // Other files in the data root never wake the task: their events come before the update's,
  // so by the time the update has settled they would have been taken too.
  write_file(f.dir / "config.json.tmp", "{}");
  write_file(f.dir / "other.json", "{}");
  ASSERT_TRUE(f.counted_update([](KorvelConfig& c) { c.theme = "x"; }));
  ASSERT_TRUE(f.settled(3));
  EXPECT_EQ(f.watcher->settled_reloads_for_testing(), 3u);
  EXPECT_EQ(f.watcher->taken_wakes_for_testing(), f.caused_wakes);
}

TEST(ConfigWatcher, KeepsTheSettingsWhenAnOutsideEditIsInvalid) {
  CaptureLogs logs;
  Fixture f;
  auto rx = f.watcher->subscribe();
  const auto written = read_file(f.file());
  write_file(f.file(), R"({"audio": {"volume": 250}})");
  ASSERT_TRUE(f.logged(logs, "config file changed to invalid values; keeping previous config"));
  auto warn = logs.with_message("config file changed to invalid values; keeping previous config");
  EXPECT_EQ(warn[0].level, log::Level::kWarn);
  EXPECT_EQ(warn[0].target, "korvel_core::config::watcher");
  EXPECT_EQ(warn[0].field("error"), "audio volumes must be integers from 0 to 100");
  EXPECT_EQ(f.watcher->current().audio.volume, 100);

  write_file(f.file(), "{");
  ASSERT_TRUE(f.logged(logs, "config file changed to invalid JSON; keeping previous config"));
  // Restoring the exact text the service wrote is recognised and applies nothing.
  write_file(f.file(), written);
  ASSERT_TRUE(f.settled(3));
  EXPECT_FALSE(rx.try_recv());
  EXPECT_TRUE(logs.with_message(kReloaded).empty());

  std::filesystem::remove(f.file());
  ASSERT_TRUE(f.logged(logs, "cannot read changed config file"));
  EXPECT_FALSE(std::filesystem::exists(f.file()));
  // The next update writes it anew.
  ASSERT_TRUE(f.watcher->update([](KorvelConfig& c) { c.theme = "ocean"; }));
  EXPECT_EQ(read_file(f.file()), *serialize_config(f.watcher->current()));
}

// In the next two tests the clock never moves, so the watch task never reloads and only the
// update can see the outside edit.

TEST(ConfigWatcher, AnUpdateKeepsAnOutsideEditNotReloadedYet) {
  CaptureLogs logs;
  Fixture f;
  auto rx = f.watcher->subscribe();
  write_file(f.file(), R"({"language": "de"})");
  ASSERT_TRUE(f.watcher->update([](KorvelConfig& c) { c.theme = "ocean"; }));

  auto reread = parse_config(read_file(f.file()));
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->language, "de");
  EXPECT_EQ(reread->theme, "ocean");
  EXPECT_TRUE(config_equals(*reread, f.watcher->current()));
  // The edit is broadcast first, then the update on top of it.
  auto edit = rx.try_recv();
  ASSERT_TRUE(edit && *edit);
  EXPECT_EQ((*edit)->previous.language, "en");
  EXPECT_EQ((*edit)->current.language, "de");
  EXPECT_EQ((*edit)->current.theme, "default");
  auto update = rx.try_recv();
  ASSERT_TRUE(update && *update);
  EXPECT_EQ((*update)->previous.language, "de");
  EXPECT_EQ((*update)->current.theme, "ocean");
  auto info = logs.with_message(kReloaded);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].field("language_changed"), "true");
}

TEST(ConfigWatcher, AnUpdateRefusesToOverwriteAnInvalidOutsideEdit) {
  struct Case {
    const char* text;
    ConfigError::Kind kind;
    const char* warning;
  };
  const std::vector<Case> cases = {
      {"{", ConfigError::Kind::kParse,
       "config file changed to invalid JSON; keeping previous config"},
      {R"({"audio": {"volume": 250}})", ConfigError::Kind::kValidation,
       "config file changed to invalid values; keeping previous config"},
      {"{\"theme\": \"\xff\"}", ConfigError::Kind::kIo, "cannot read changed config file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CaptureLogs logs;
    Fixture f;
    auto rx = f.watcher->subscribe();
    write_file(f.file(), c.text);
    auto refused = f.watcher->update([](KorvelConfig& cfg) { cfg.theme = "ocean"; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, c.kind);
    EXPECT_EQ(read_file(f.file()), c.text);
    EXPECT_EQ(f.watcher->current().theme, "default");
    EXPECT_FALSE(rx.try_recv());
    auto warn = logs.with_message(c.warning);
    ASSERT_EQ(warn.size(), 1u);
    EXPECT_EQ(warn[0].level, log::Level::kWarn);
    EXPECT_EQ(warn[0].target, "korvel_core::config::watcher");
  }
}

TEST(ConfigWatcher, TellsASlowSubscriberHowManyChangesItMissed) {
  Fixture f;
  auto rx = f.watcher->subscribe();
  for (std::uint32_t i = 0; i < 20; ++i) {
    ASSERT_TRUE(f.watcher->update([&](KorvelConfig& c) { c.layout.margin = i; }));
  }
  auto lagged = rx.try_recv();
  ASSERT_TRUE(lagged);
  ASSERT_FALSE(*lagged);
  EXPECT_EQ(lagged->error().kind, base::ChannelError::kLagged);
  EXPECT_EQ(lagged->error().missed, 4u);
  auto oldest = rx.try_recv();
  ASSERT_TRUE(oldest && *oldest);
  EXPECT_EQ((*oldest)->current.layout.margin, 4u);
}

TEST(ConfigWatcher, ChangesThePluginListAndBlocks) {
  Fixture f;
  ASSERT_TRUE(f.watcher->update([](KorvelConfig& c) { c.plugins_deactivated = {"a", "b", "a"}; }));
  using Change = ConfigWatcher::ListChange;
  EXPECT_EQ(f.watcher->set_plugin_active("a", false).value(), Change::kUnchanged);
  EXPECT_EQ(f.watcher->set_plugin_active("c", true).value(), Change::kUnchanged);
  EXPECT_EQ(f.watcher->set_plugin_active("a", true).value(), Change::kChanged);
  EXPECT_EQ(f.watcher->current().plugins_deactivated, (std::vector<std::string>{"b"}));
  EXPECT_EQ(f.watcher->set_plugin_active("c", false).value(), Change::kChanged);
  EXPECT_EQ(f.watcher->current().plugins_deactivated, (std::vector<std::string>{"b", "c"}));
  ASSERT_TRUE(f.watcher->set_plugin_settings("p", json::Value(nlohmann::json{{"k", 1}})));
  auto reread = parse_config(read_file(f.file()));
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->plugins.at("p").tree(), (nlohmann::json{{"k", 1}}));
}

// A kill during a settings write leaves config.json's temporary; the next start removes it,
// and nothing else of the data root.
TEST(ConfigWatcher, StartingRemovesTheTemporariesACrashLeft) {
  base::Runtime rt;
  ScratchDir dir;
  write_file(dir / "config.json", "{}\n");
  write_file(dir / "config.json.0123456789abcdef.tmp", "{\"theme\":");
  write_file(dir / ".legal.json.fedcba9876543210.tmp", "{");
  write_file(dir / "notes.0123456789abcdef.tmp", "mine");
  write_file(dir / "config.json.tmp", "mine");
  auto watcher = ConfigWatcher::spawn(&rt, dir.path(), {});
  ASSERT_TRUE(watcher);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"config.json", "config.json.tmp",
                                             "notes.0123456789abcdef.tmp"}));
}

TEST(ConfigWatcher, NeedsARuntime) {
  ScratchDir dir;
  auto w = ConfigWatcher::spawn(nullptr, dir / "root");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().kind, ConfigError::Kind::kNoRuntime);
  EXPECT_FALSE(std::filesystem::exists(dir / "root"));
}

}  // namespace
}  // namespace korvel::config
