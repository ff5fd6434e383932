/*
 * Runs write_atomic and the start-up sweep in real scratch folders and judges them by what lies on
 * disk afterwards. Two tests interrupt a write at step 0, then 1, then 2 and so on through
 * counting_hook, ending with the first number the write never reaches, so no step count is written
 * down here. The hook works on globals: g_fault_at, g_step and g_action must be set before it is
 * installed, and it is taken out right after the write so that no other write is counted.
 */
#include "core/base/atomic_file.hpp"

#include <gtest/gtest.h>

#include "tests/support/testing.hpp"

namespace korvel::base {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Sorted, because directory_iterator gives entries in no fixed order and the tests compare whole
// lists.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().native());
  std::sort(out.begin(), out.end());
  return out;
}

// Fails or "crashes" the n-th step of one write; counts the steps.
int g_fault_at = -1;
int g_step = 0;
FaultAction g_action = FaultAction::kCrash;
FaultAction counting_hook(AtomicStep) {
  // The count goes up whether or not the step is hit. With g_fault_at = 2, steps 0 and 1 proceed
  // and step 2 gets g_action, leaving g_step at 3; a write with only two steps leaves it at 2.
  return g_step++ == g_fault_at ? g_action : FaultAction::kProceed;
}

// A crash at any step of a write, in either naming form, leaves at most one temporary file;
// the start-up sweep removes exactly that and none of the look-alikes beside it.
TEST(WriteTemporaries, TheSweepRemovesWhatACrashLeftAndNothingElse) {
  const std::vector<std::string> keep = {
      "installed.json",
      ".other.json.tmp",                       // no unique part: not a crash leftover
      ".installed.json.0123456789ABCDEF.tmp",  // upper-case digits: not ours
      ".installed.json.0123456789abcde.tmp",   // 15 digits
      "notes.0123456789abcdef.tmp.txt",
      ".other.json.0123456789abcdef.tmp",  // a target the caller does not claim
  };
  for (auto form : {TempName::kHidden, TempName::kSibling}) {
    // No upper bound here: the loop ends at the break below, once n is past the last step and the
    // write succeeds.
    for (int n = 0;; ++n) {
      SCOPED_TRACE("form " + std::to_string(static_cast<int>(form)) + " crash at step " +
                   std::to_string(n));
      testing::ScratchDir dir;
      for (const auto& name : keep) write_file(dir / name, "keep");
      // A folder and a link whose names fit the pattern and whose targets the predicate below
      // claims, so only their file type can save them from the sweep.
      fs::create_directory(dir / ".folder.json.0123456789abcdef.tmp");
      fs::create_symlink(dir / "installed.json", dir / ".installed.json.fedcba9876543210.tmp");
      g_fault_at = n;
      g_step = 0;
      g_action = FaultAction::kCrash;
      set_atomic_fault_hook_for_testing(&counting_hook);
      auto r = write_atomic(dir / "installed.json", "new", {.temp_name = form});
      set_atomic_fault_hook_for_testing(nullptr);
      // g_step goes past n only if step n was asked for, which is when the hook answered kCrash.
      bool crashed = g_step > n;
      auto before = names_in(dir.path());
      std::size_t removed = remove_write_temporaries(dir.path(), [](std::string_view target) {
        return target == "installed.json" || target == "folder.json";
      });
      // installed.json is in `keep` from the start, so the expected names are the same whether the
      // crash came before or after the rename. That makes 6 + 2 = 8 names; a crash that left its
      // temporary file shows 9 in `before`, and the sweep must then report 1.
      auto expected = keep;
      expected.push_back(".folder.json.0123456789abcdef.tmp");
      expected.push_back(".installed.json.fedcba9876543210.tmp");
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(names_in(dir.path()), expected);
      // Exactly the crash's own temporary went, when the crash had made one.
      EXPECT_EQ(before.size() - expected.size(), removed);
      if (!crashed) {
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(removed, 0u);
        break;
      }
    }
  }
}

TEST(AtomicWrite, AnInterruptionAtAnyStepLeavesTheOldOrTheNewContent) {
  // The two texts differ in both letter and length, so a truncated, empty or mixed file equals
  // neither.
  const std::string old_text(5000, 'o');
  const std::string new_text(7000, 'n');
  for (auto action : {FaultAction::kCrash, FaultAction::kFail}) {
    for (int n = 0;; ++n) {
      SCOPED_TRACE("action " + std::to_string(static_cast<int>(action)) + " at step " +
                   std::to_string(n));
      testing::ScratchDir dir;
      auto target = dir / "store/installed.json";
      write_file(target, old_text);
      g_fault_at = n;
      g_step = 0;
      g_action = action;
      set_atomic_fault_hook_for_testing(&counting_hook);
      auto r = write_atomic(target, new_text);
      set_atomic_fault_hook_for_testing(nullptr);
      auto now = read_file(target);
      EXPECT_TRUE(now == old_text || now == new_text)
          << "mixed or empty content, size " << now.size();
      // Only kFail is held to this: after kCrash nothing is cleaned up, so a leftover is allowed
      // there.
      if (action == FaultAction::kFail && !r) {
        // A reported failure leaves no temporary file behind.
        EXPECT_EQ(names_in(dir / "store"), (std::vector<std::string>{"installed.json"}));
      }
      if (g_step <= n) {  // the fault was never reached: the write went through
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(now, new_text);
        break;
      }
    }
  }
}

TEST(AtomicWrite, CreatesFoldersReplacesContentAndLeavesNoTemporaryFile) {
  testing::ScratchDir dir;
  auto target = dir / "a/b/legal.json";
  // A leftover under the old fixed name, which a successful write to legal.json has to clear away;
  // the list of names below would show it otherwise.
  write_file(dir / "a/b/.legal.json.tmp", "stale from an old crash");
  ASSERT_TRUE(write_atomic(target, "first").has_value());
  ASSERT_TRUE(write_atomic(target, "second").has_value());
  EXPECT_EQ(read_file(target), "second");
  EXPECT_EQ(names_in(dir / "a/b"), (std::vector<std::string>{"legal.json"}));

  ASSERT_TRUE(
      write_atomic(dir / "config.json", "{}", {.temp_name = TempName::kSibling}).has_value());
  EXPECT_EQ(read_file(dir / "config.json"), "{}");
}

TEST(AtomicWrite, RefusedTargetsKeepWhatWasThere) {
  testing::ScratchDir dir;
  // A file cannot be renamed over a folder, so this write is refused late, and the check of the
  // parent's names shows that its temporary file went too.
  fs::create_directories(dir / "folder/inner");
  auto r = write_atomic(dir / "folder", "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(fs::is_directory(dir / "folder/inner"));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"folder"}));

  auto root = write_atomic("/", "x");
  ASSERT_FALSE(root.has_value());
  EXPECT_TRUE(root.error().message().ends_with(" has no parent directory"))
      << root.error().message();
}

TEST(AtomicWrite, TwoWritersNeverShareATemporaryFile) {
  testing::ScratchDir dir;
  auto target = dir / "receipts.json";
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int w = 0; w < 4; ++w) {
    // `w` is captured by value because the loop changes it while the threads start. The rest is
    // shared by reference, which holds because the threads are joined before those variables go
    // away.
    writers.emplace_back([&, w] {
      std::string text(10000, static_cast<char>('a' + w));
      for (int i = 0; i < 50; ++i)
        if (!write_atomic(target, text)) ++failures;
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
  auto final_text = read_file(target);
  ASSERT_EQ(final_text.size(), 10000u);
  // Each writer uses a single letter, 'a' to 'd', so a file made of one repeated letter at full
  // length came whole from one write.
  EXPECT_EQ(final_text.find_first_not_of(final_text[0]), std::string::npos);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"receipts.json"}));
}

}  // namespace
}  // namespace korvel::base
