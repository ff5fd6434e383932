/*
 * Exercises remove_tree, list_dirs and lossy_utf8 on real files and links in scratch folders. The
 * link targets lie outside the removed tree, so following a link would show as lost content.
 */
#include "core/base/fs_tree.hpp"

#include <gtest/gtest.h>

#include "tests/support/testing.hpp"

namespace korvel::base {
namespace {

namespace fs = std::filesystem;

TEST(RemoveTree, RemovesLinksAsLinksAndNeverWalksThroughThem) {
  testing::ScratchDir dir;
  testing::write_file(dir / "outside/keep.txt", "precious");
  testing::write_file(dir / "plugin/a/b.txt", "x");
  // Sits one folder down, so the recursion meets it, while file-link below is met at the top
  // level.
  fs::create_directory_symlink(dir / "outside", dir / "plugin/a/link-to-outside");
  fs::create_symlink(dir / "outside/keep.txt", dir / "plugin/file-link");
  fs::create_directory_symlink(dir / "outside", dir / "linked-plugin");

  ASSERT_TRUE(remove_tree(dir / "plugin").has_value());
  // symlink_status looks at the entry itself; a plain exists would call a leftover dangling link
  // absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "plugin")));
  // A linked folder given as the target itself: the link goes, the target stays.
  ASSERT_TRUE(remove_tree(dir / "linked-plugin").has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "linked-plugin")));
  // Checked after both removals, so it covers all three links at once.
  EXPECT_EQ(testing::read_file(dir / "outside/keep.txt"), "precious");
  EXPECT_TRUE(remove_tree(dir / "never-existed").has_value());
}

TEST(ListDirs, FoldersOnlyNotLinksToFolders) {
  testing::ScratchDir dir;
  fs::create_directories(dir / "alpha");
  fs::create_directories(dir / "beta");
  testing::write_file(dir / "file", "");
  fs::create_directory_symlink(dir / "alpha", dir / "link");
  auto names = list_dirs(dir.path());
  ASSERT_TRUE(names.has_value());
  // Listing order is up to the file system, so sort before comparing.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_FALSE(list_dirs(dir / "missing").has_value());
  EXPECT_EQ(lossy_utf8("a\xffz"), "a\xEF\xBF\xBDz");
}

}  // namespace
}  // namespace korvel::base
