// Where korvel may replace itself, and the two-rename swap with a failure at each step.
#include "app/updater/package.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "tests/support/testing.hpp"

namespace korvel::app {
namespace {

namespace fs = std::filesystem;

// Builds the whole expected message, so the test pins the wording and the folder named in it. The
// folder is the one handed to the check, even when its parent is what blocks the update.
std::string refusal(const fs::path& folder) {
  return "korvel runs from a read-only or package-managed folder (" + folder.string() +
         "); update it with its package manager or move it to a folder you can write";
}

// Each row runs one folder and one writability answer through the check. The refused layouts get a
// probe that says yes to everything, so only the layout or the /usr rule can refuse them; the
// read-only rows reuse the accepted folder, so only the probe can.
TEST(InstallFolder, OnlyAWritableFolderHoldingKorvelAndItsResourcesMayBeReplaced) {
  testing::ScratchDir dir;
  const fs::path home = dir / "home" / "korvel";
  fs::create_directories(home / "resources");
  const fs::path prefix = dir / "prefix" / "bin";  // resources live elsewhere in a prefix
  fs::create_directories(prefix);
  // A plain file named `resources` exists but is no folder, so a check for mere existence would
  // wrongly accept this one.
  const fs::path file_resources = dir / "odd" / "korvel";
  fs::create_directories(file_resources);
  testing::write_file(file_resources / "resources", "not a folder");
  const fs::path linked = dir / "build" / "app";  // a build tree links its resources in
  fs::create_directories(linked);
  fs::create_directory_symlink(home / "resources", linked / "resources");
  auto all_writable = [](const fs::path&) { return true; };
  // Answers no for exactly one path and yes for the rest. The path is captured by value because
  // the returned probe outlives this call's parameter.
  auto unwritable = [](fs::path blocked) {
    return [blocked](const fs::path& p) { return p != blocked; };
  };
  struct Case {
    std::string name;
    fs::path folder;
    WritableProbe writable;
    bool allowed;
  };
  const Case cases[] = {
      {"a folder of the user's", home, all_writable, true},
      {"the same with the real checks", home, folder_writable, true},
      {"an installed prefix", prefix, all_writable, false},
      {"resources is a file", file_resources, all_writable, false},
      {"resources is a link", linked, all_writable, false},
      {"under /usr", "/usr/lib/korvel", all_writable, false},
      {"/usr itself", "/usr", all_writable, false},
      {"the folder is read-only", home, unwritable(home), false},
      {"its parent is read-only", home, unwritable(home.parent_path()), false},
  };
  for (const auto& c : cases) {
    auto checked = check_install_folder(c.folder, c.writable);
    EXPECT_EQ(checked.has_value(), c.allowed) << c.name;
    // For the row with the read-only parent the message still names `home`, not the parent.
    if (!checked) {
      EXPECT_EQ(checked.error().message(), refusal(c.folder)) << c.name;
    }
  }
}

// The swap with its rename failing at each step: the install folder holds the old korvel
// or the new one, never nothing, and the staging folder never stays behind.
TEST(SwapIn, TheInstallFolderHoldsTheOldOrTheNewKorvelWhicheverStepFails) {
  // `failing` is the zero-based number of the rename call that fails: 0 is the move aside, 1 the
  // move into place. A working swap makes just two calls, so 2 and 3 are never reached and both
  // runs must succeed.
  for (int failing = 0; failing <= 3; ++failing) {
    SCOPED_TRACE(failing);
    testing::ScratchDir dir;
    const fs::path folder = dir / "korvel";
    const fs::path staging = dir / ".korvel.staging-1";
    testing::write_file(folder / "korvel", "old");
    testing::write_file(staging / "korvel", "new");
    // A non-empty folder already at the target would make a plain rename fail, so the swap has to
    // clear this one before its first step.
    testing::write_file(dir / "korvel.previous" / "korvel", "older");  // an earlier update
    int step = 0;
    auto rename = [&](const fs::path& from, const fs::path& to) {
      // The counter goes up on every call, failed ones included. The failing call returns EXDEV
      // without touching the disk, and that code gives the "Invalid cross-device link" text
      // expected below.
      return step++ == failing ? EXDEV : rename_path(from, to);
    };
    auto swapped = swap_in(staging, folder, rename);
    // Holds for both outcomes: a successful swap renames the staging folder away, a failed one
    // deletes it.
    EXPECT_FALSE(fs::exists(staging));
    switch (failing) {
      case 0:
        ASSERT_FALSE(swapped);
        EXPECT_EQ(swapped.error().message(), "the install folder could not be moved aside: " +
                                                 folder.string() + ": Invalid cross-device link");
        EXPECT_EQ(testing::read_file(folder / "korvel"), "old");
        break;
      case 1:
        ASSERT_FALSE(swapped);
        EXPECT_EQ(swapped.error().message(), "the new korvel could not be moved into place: " +
                                                 folder.string() + ": Invalid cross-device link");
        EXPECT_EQ(testing::read_file(folder / "korvel"), "old");
        // Call 1 failed and call 2, the undo, went through, so the kept folder has moved back. The
        // "older" one was deleted before the first rename, which leaves nothing under this name.
        EXPECT_FALSE(fs::exists(dir / "korvel.previous"));
        break;
      default:  // the third rename is the undo, which a working swap never needs
        ASSERT_TRUE(swapped) << swapped.error().message();
        EXPECT_EQ(testing::read_file(folder / "korvel"), "new");
        // Reading "old" rather than "older" shows that the replaced korvel took the place of the
        // earlier kept copy.
        EXPECT_EQ(testing::read_file(dir / "korvel.previous" / "korvel"), "old");
    }
  }

  // When even the undo fails, the error says where the old korvel is.
  testing::ScratchDir dir;
  testing::write_file(dir / "korvel" / "korvel", "old");
  testing::write_file(dir / "new" / "korvel", "new");
  int step = 0;
  auto rename = [&](const fs::path& from, const fs::path& to) {
    // Only call 0 works, so both the move into place (call 1) and its undo (call 2) fail.
    return step++ == 0 ? rename_path(from, to) : EXDEV;
  };
  auto swapped = swap_in(dir / "new", dir / "korvel", rename);
  ASSERT_FALSE(swapped);
  EXPECT_TRUE(swapped.error().message().ends_with("; the old korvel was left at " +
                                                  (dir / "korvel.previous").string()))
      << swapped.error().message();
  EXPECT_EQ(testing::read_file(dir / "korvel.previous" / "korvel"), "old");
}

}  // namespace
}  // namespace korvel::app
