/*
 * Checks write_via_part_file() against real files in scratch folders: replacement of existing
 * targets, the error for a missing folder, and two threads replacing one file while the test
 * thread reads it. Folder listings show whether a temporary file stayed behind.
 */
#include "core/base/part_file.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/testing.hpp"

namespace korvel::base {
namespace {

namespace fs = std::filesystem;

// Sorted because directory iteration has no defined order.
std::vector<std::string> listed_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WriteViaPartFile, ReplacesTheTargetAndLeavesNothingElse) {
  testing::ScratchDir dir;
  // The names cover a single extension, several dots and no extension, which replace_extension
  // treats differently.
  for (std::string name : {"manifest.json", "font-003.woff2", "example.com.png", "noext"}) {
    SCOPED_TRACE(name);
    fs::path target = dir / name;
    // Longer than the new content, so an overwrite in place without truncation would leave a
    // visible tail.
    testing::write_file(target, "old content that is longer");
    ASSERT_TRUE(write_via_part_file(target, "new"));
    EXPECT_EQ(testing::read_file(target), "new");
  }
  EXPECT_EQ(listed_names(dir.path()), (std::vector<std::string>{"example.com.png", "font-003.woff2",
                                                                "manifest.json", "noext"}));
}

TEST(WriteViaPartFile, AMissingFolderIsTheErrorOfTheWrite) {
  testing::ScratchDir dir;
  auto result = write_via_part_file(dir / "absent" / "icon.png", "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, std::errc::no_such_file_or_directory);
}

// Two writers of one file at the same time: every state a reader can see is one whole
// version, never a mix of both.
TEST(WriteViaPartFile, ConcurrentWritersOfOneFileNeverMixTheirBytes) {
  testing::ScratchDir dir;
  const fs::path target = dir / "manifest.json";
  // Length and letter both differ, so a truncated or mixed file equals neither string.
  const std::string a(256 * 1024, 'a');
  const std::string b(128 * 1024, 'b');
  testing::write_file(target, a);
  std::atomic<bool> failed_write{false};
  // Each writer counts itself down when finished; the reading loop below runs until both have.
  std::atomic<int> writers{2};
  std::atomic<int> mixed_reads{0};
  auto writer = [&](const std::string& content) {
    for (int i = 0; i < 200; ++i)
      if (!write_via_part_file(target, content)) failed_write = true;
    --writers;
  };
  std::thread first(writer, a);
  std::thread second(writer, b);
  while (writers > 0) {
    std::string seen = testing::read_file(target);
    if (seen != a && seen != b) ++mixed_reads;
  }
  first.join();
  second.join();
  EXPECT_FALSE(failed_write);
  EXPECT_EQ(mixed_reads, 0);
  std::string final_content = testing::read_file(target);
  EXPECT_TRUE(final_content == a || final_content == b)
      << "the file holds " << final_content.size() << " bytes of mixed writes";
  // After 400 writes only the target may remain, with no .part file beside it.
  EXPECT_EQ(listed_names(dir.path()), std::vector<std::string>{"manifest.json"});
}

}  // namespace
}  // namespace korvel::base
