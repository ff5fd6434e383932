/*
 * Tests saving receipts against a real file in a scratch folder. The first test walks one entry
 * through set, replace and remove, then provokes a failed read and a failed write and checks what
 * is left on disk. The second lets eight threads change the same file through the coroutine and
 * the blocking functions, and checks that no change undid another.
 */
#include "core/store/receipt_save.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/base/atomic_file.hpp"
#include "core/base/runtime.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/testing.hpp"

namespace korvel::store {
namespace {

namespace fs = std::filesystem;

// Only the version varies, which is how the tests tell which save an entry came from.
PluginReceipt receipt(std::string version) {
  return PluginReceipt{.repo_id = 1,
                       .name_with_owner = "o/r",
                       .path = "p",
                       .version = std::move(version),
                       .commit = "c",
                       .tree_oid = "t",
                       .installed_digest = "d",
                       .installed_at = 1};
}

std::shared_ptr<StoreClient> client_at(const fs::path& root) {
  return StoreClient::open(root, nullptr, nullptr,
                           {.endpoint = "https://store.test/", .app_version = "1.0.0"})
      .value();
}

TEST(ReceiptSave, SetsReplacesAndRemovesOneEntry) {
  testing::ScratchDir root;
  base::Runtime rt;
  auto client = client_at(root.path());
  // Runs the coroutine to its end before returning, so the file can be inspected right after each
  // call.
  auto save = [&](std::string id, std::optional<PluginReceipt> r) {
    return testing::block_on(rt, [&] { return save_receipt(*client, id, r); });
  };
  ASSERT_TRUE(save("clock", receipt("1")));
  ASSERT_TRUE(save("clock", receipt("2")));
  EXPECT_EQ(receipts::read_receipts(root.path())->plugins.at("clock").version, "2");
  ASSERT_TRUE(save("clock", std::nullopt));
  // Taken after the entry is already gone, so the next removal finds nothing and must write the
  // very same bytes.
  auto once = testing::read_file(root / "store/installed.json");
  ASSERT_TRUE(save("clock", std::nullopt));  // nothing to remove: written unchanged
  EXPECT_EQ(testing::read_file(root / "store/installed.json"), once);

  // An unreadable file has to make the save fail before it writes; otherwise the other receipts in
  // it would be replaced by a single new one.
  testing::write_file(root / "store/installed.json", "{broken");
  auto refused = save("clock", receipt("3"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "cannot read receipts before saving the store transaction " +
                                           (root / "store/installed.json").string() +
                                           ": key must be a string at line 1 column 2");
  EXPECT_EQ(testing::read_file(root / "store/installed.json"), "{broken");

  // The broken file has to go first, or the save would stop at the read again and never reach the
  // write that is made to fail.
  fs::remove(root / "store/installed.json");
  // Fails the rename step alone and lets the steps before it run, so no file may appear under the
  // final name.
  base::set_atomic_fault_hook_for_testing([](base::AtomicStep step) {
    return step == base::AtomicStep::kRename ? base::FaultAction::kFail
                                             : base::FaultAction::kProceed;
  });
  auto unwritten = save("clock", receipt("3"));
  // Reset before the assertions, because a failing ASSERT leaves the test at once and the hook
  // would stay set for later tests.
  base::set_atomic_fault_hook_for_testing(nullptr);
  ASSERT_FALSE(unwritten);
  EXPECT_TRUE(unwritten.error().message().starts_with(
      "cannot save the store receipt; resolve the write error and restart korvel " +
      (root / "store/installed.json").string() + ": "));
  EXPECT_FALSE(fs::exists(root / "store/installed.json"));
}

// Saves on the runtime and drops on blocking threads, all under the one receipts lock:
// every change survives.
TEST(ReceiptSave, ConcurrentChangesUnderTheReceiptsLockAreAllKept) {
  testing::ScratchDir root;
  base::Runtime rt;
  auto client = client_at(root.path());
  constexpr int kTasks = 8;
  // Under AddressSanitizer every rewrite of the file takes several times as long; a quarter of
  // the changes still has the eight threads contend for the lock throughout.
#if defined(__SANITIZE_ADDRESS__)
  constexpr int kChanges = 25;
#else
  constexpr int kChanges = 100;
#endif
  // One plugin and one theme entry for every pair of task and change: 8 * 100 = 800 of each, or
  // 200 with the smaller count. Each pair later touches at most one of its two.
  Receipts seeded;
  for (int t = 0; t < kTasks; ++t)
    for (int i = 0; i < kChanges; ++i) {
      seeded.plugins["gone-" + std::to_string(t) + "-" + std::to_string(i)] = receipt("0");
      seeded.themes["gone-" + std::to_string(t) + "-" + std::to_string(i)] = ThemeReceipt{};
    }
  ASSERT_TRUE(receipts::write_receipts(root.path(), seeded));

  std::vector<std::thread> threads;
  for (int t = 0; t < kTasks; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kChanges; ++i) {
        std::string key = std::to_string(t) + "-" + std::to_string(i);
        // Spreads the three kinds of change over the threads: thread 0 saves at i = 0, drops a
        // plugin at i = 1 and a theme at i = 2, while thread 1 starts with a plugin drop.
        switch ((t + i) % 3) {
          case 0: {
            auto saved = testing::block_on(
                rt, [&] { return save_receipt(*client, "kept-" + key, receipt(key)); });
            ASSERT_TRUE(saved) << saved.error().message();
            break;
          }
          case 1: {
            // The drop rewrites the file too, so it must hold the same lock as save_receipt; the
            // guard is released at the end of the case.
            auto guard = client->locks().receipts.lock_blocking();
            receipts::drop_plugin_receipt(root.path(), "gone-" + key);
            break;
          }
          default: {
            auto guard = client->locks().receipts.lock_blocking();
            receipts::drop_theme_receipt(root.path(), "gone-" + key);
          }
        }
      }
    });
  }
  for (auto& t : threads) t.join();

  auto after = receipts::read_receipts(root.path()).value();
  for (int t = 0; t < kTasks; ++t)
    for (int i = 0; i < kChanges; ++i) {
      std::string key = std::to_string(t) + "-" + std::to_string(i);
      // The same formula as in the threads tells which change each key had. For "0-1" the kind is
      // 1, so its plugin entry must be gone, its theme entry still there, and no "kept-0-1"
      // present. A write based on an old read would bring back a dropped entry or lose a saved
      // one.
      int kind = (t + i) % 3;
      EXPECT_EQ(after.plugins.contains("kept-" + key), kind == 0) << key;
      EXPECT_EQ(after.plugins.contains("gone-" + key), kind != 1) << key;
      EXPECT_EQ(after.themes.contains("gone-" + key), kind != 2) << key;
    }
}

}  // namespace
}  // namespace korvel::store
