/*
 * Checks the watcher at three levels: path mapping as a plain table, batching on a manual clock,
 * and the whole chain on a real scratch folder. The batching test steps the clock only after the
 * coroutine has drained the queue and armed its alarm, so the deadlines it checks do not depend on
 * the speed of the machine. The last test uses real time and real file events.
 */
#include "core/plugins/watcher.hpp"

#include <gtest/gtest.h>

#include "core/base/clock.hpp"
#include "core/base/runtime.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/testing.hpp"

namespace korvel::plugins::watcher {
namespace {

namespace fs = std::filesystem;
using Kind = base::FileEvent::Kind;
using namespace std::chrono_literals;

TEST(PluginWatcher, MapsPathsToPluginFolders) {
  // The root itself lies below a hidden folder, which must not matter: only components under the
  // root are tested for a leading dot.
  const fs::path root = "/home/u/.korvel/plugins";
  struct Case {
    const char* path;
    Kind kind;
    bool is_dir;
    std::optional<std::string> folder;
  };
  std::vector<Case> cases = {
      {"/home/u/.korvel/plugins/weather/lib/api.py", Kind::kModify, false, "weather"},
      {"/home/u/.korvel/plugins/weather", Kind::kRemove, true, "weather"},
      {"/home/u/.korvel/plugins/weather", Kind::kRename, true, "weather"},
      {"/home/u/.korvel/plugins/notes.txt", Kind::kCreate, false, "notes.txt"},
      {"/home/u/.korvel/plugins/weather/lib", Kind::kModify, true,
       std::nullopt},  // folder attributes
      {"/home/u/.korvel/plugins/weather/plugin.py", Kind::kAccess, false, std::nullopt},
      {"/home/u/.korvel/plugins/x/__pycache__/a.pyc", Kind::kCreate, false, std::nullopt},
      {"/home/u/.korvel/plugins/x/.hidden", Kind::kModify, false, std::nullopt},
      {"/home/u/.korvel/plugins/.DS_Store", Kind::kModify, false, std::nullopt},
      {"/home/u/.korvel/plugins", Kind::kModify, true, std::nullopt},
      {"/home/u/.korvel/pluginsx/a", Kind::kCreate, false, std::nullopt},  // component match only
      {"/home/u/.korvel/data/a", Kind::kCreate, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(folder_of(root, c.path, c.kind, c.is_dir), c.folder);
  }
}

TEST(PluginWatcher, BatchesSettleAfterAQuietPeriodInByteOrder) {
  base::ManualClock clock;
  base::Runtime rt;
  auto [tx, rx] = make_name_queue();
  // The repeated weather shows that a batch drops duplicates, and clock must come out before it
  // although it was sent later.
  for (auto n : {"weather", "clock", "weather"}) ASSERT_TRUE(tx.try_send(n).has_value());
  std::optional<Batch> batch;
  auto task = base::spawn(rt, "batching", [&]() -> boost::asio::awaitable<void> {
    batch = co_await next_batch(rx, clock, 1s);
  });
  // Every name taken, the batching waits on the clock for the quiet period.
  // Polls: a queue drained and an alarm set on the manual clock announce themselves to no
  // waiter.
  auto waiting = [&] { return rx.size() == 0 && clock.pending_alarms() == 1; };
  ASSERT_TRUE(testing::eventually(waiting));
  // The clock is now at 999 ms and the first deadline at 1000 ms; the next name moves the deadline
  // to 1999 ms.
  clock.advance(999ms);
  ASSERT_TRUE(tx.try_send("alpha").has_value());  // inside the quiet period: it starts again
  ASSERT_TRUE(testing::eventually(waiting));
  // This reaches 1998 ms, past the first deadline but 1 ms short of the second, so the task must
  // still be running.
  clock.advance(999ms);
  EXPECT_FALSE(task.finished());
  clock.advance(1ms);
  ASSERT_EQ(task.wait_blocking(5s), base::TaskOutcome::kCompleted);
  ASSERT_TRUE(batch.has_value());
  EXPECT_EQ(*batch, (Batch{"alpha", "clock", "weather"}));
  { auto gone = std::move(tx); }
  // With the only sender destroyed the queue is closed and empty, so the wait for a first name
  // ends with nothing.
  EXPECT_FALSE(testing::block_on(rt, [&] { return next_batch(rx, clock, 50ms); }).has_value());
}

TEST(PluginWatcher, RealFolderChangesAndALostEventRescanArriveAsNames) {
  testing::ScratchDir dir;
  fs::create_directories(dir / "plugins/clock");
  base::Runtime rt;
  auto [tx, rx] = make_name_queue();
  auto watch = start_watch(dir / "plugins", tx);
  ASSERT_NE(watch, nullptr);
  // One save may raise several events; those for this file map to clock and collapse in the set.
  testing::write_file(dir / "plugins/clock/plugin.py", "x");
  testing::write_file(dir / "plugins/clock/__pycache__/plugin.pyc", "x");
  auto batch = testing::block_on(rt, [&] { return next_batch(rx, *base::real_clock(), 100ms); });
  ASSERT_TRUE(batch.has_value());
  EXPECT_EQ(*batch, (Batch{"clock"}));

  fs::create_directories(dir / "plugins/news");
  // Calling a second handler directly with an error stands in for an overflow inside the watch.
  EventHandler handler(dir / "plugins", tx);
  testing::CaptureLogs logs;
  handler(std::unexpected(std::string("file event queue overflowed; events were lost")));
  EXPECT_EQ(logs.with_message("plugins directory watcher error").size(), 1u);
  batch = testing::block_on(rt, [&] { return next_batch(rx, *base::real_clock(), 100ms); });
  ASSERT_TRUE(batch.has_value());
  // The live watch is still running and may queue news as well, and the set merges that with the
  // names from the rescan.
  EXPECT_TRUE(batch->contains("clock") && batch->contains("news"));

  testing::CaptureLogs failing;
  // A missing folder must yield null and one log line, not an exception.
  EXPECT_EQ(start_watch(dir / "missing", tx), nullptr);
  EXPECT_EQ(failing.with_message("cannot watch plugins directory; hot reload disabled").size(), 1u);
}

}  // namespace
}  // namespace korvel::plugins::watcher
