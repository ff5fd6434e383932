#include "core/base/file_watch.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "tests/support/testing.hpp"
#include "tests/support/waits.hpp"

namespace korvel::base {
namespace {

namespace fs = std::filesystem;

struct Seen {
  std::mutex m;
  std::set<std::string> paths;
  testing::Changes changes;
  bool has(const fs::path& p) {
    std::lock_guard lock(m);
    return paths.contains(p.native());
  }
  // Waits until `p` was reported.
  bool reaches(const fs::path& p) {
    return changes.wait_for([&] { return has(p); }, std::chrono::seconds(10));
  }
};

TEST(FileWatchTree, ReportsChangesInFoldersCreatedLaterIncludingEarlyFiles) {
  testing::ScratchDir dir;
  fs::create_directories(dir / "plugins/old/lib");
  Seen seen;
  auto watch = FileWatch::watch_tree(dir / "plugins", [&](const auto& event) {
    if (!event) return;
    {
      std::lock_guard lock(seen.m);
      for (const auto& p : event->paths) seen.paths.insert(p.native());
    }
    seen.changes.notify();
  });
  ASSERT_TRUE(watch.has_value()) << watch.error().message();

  testing::write_file(dir / "plugins/old/lib/api.py", "x");  // a folder that existed at start
  // A folder tree appearing in one step (as a copy or a move does).
  testing::write_file(dir / "staging/new/sub/deep.py", "y");
  fs::rename(dir / "staging/new", dir / "plugins/new");
  EXPECT_TRUE(seen.reaches(dir / "plugins/old/lib/api.py"));
  EXPECT_TRUE(seen.reaches(dir / "plugins/new/sub/deep.py"));
  // The moved-in folder is watched from now on.
  testing::write_file(dir / "plugins/new/sub/later.py", "z");
  EXPECT_TRUE(seen.reaches(dir / "plugins/new/sub/later.py"));
}

}  // namespace
}  // namespace korvel::base
