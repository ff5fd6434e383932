#include "core/store/receipts.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/testing.hpp"

namespace korvel::store::receipts {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr std::string_view kReceipts = R"({
  "schema": 1,
  "plugins": {
    "clock": {"version": "1.0.0", "deactivatedByStore": false},
    "weather": {"version": "2.1.0", "deactivatedByStore": false}
  },
  "themes": {}
})";

TEST(StoreReceipts, DroppingARemovesItsReceiptAndBackupAndKeepsTheRest) {
  testing::ScratchDir root;
  testing::write_file(root / "store/installed.json", kReceipts);
  testing::write_file(root / "store/backups/clock/korvel.json", "{}");
  testing::write_file(root / "store/backups/weather/korvel.json", "{}");

  EXPECT_TRUE(drop_plugin_receipt(root.path(), "clock"));
  auto kept = json::parse(testing::read_file(root / "store/installed.json"));
  EXPECT_FALSE(kept["plugins"].contains("clock"));
  EXPECT_EQ(kept["plugins"]["weather"]["version"], "2.1.0");
  EXPECT_EQ(kept["schema"], 1);
  EXPECT_FALSE(fs::exists(root / "store/backups/clock"));
  EXPECT_TRUE(fs::exists(root / "store/backups/weather"));

  // No receipt left: nothing to drop, the file stays as it is.
  auto before = testing::read_file(root / "store/installed.json");
  EXPECT_FALSE(drop_plugin_receipt(root.path(), "clock"));
  EXPECT_EQ(testing::read_file(root / "store/installed.json"), before);
}

TEST(StoreReceipts, APendingRecoveryOrAnUnreadableFileChangesNothing) {
  testing::ScratchDir root;
  testing::write_file(root / "store/installed.json", kReceipts);
  testing::write_file(root / "store/backups/clock/korvel.json", "{}");
  testing::write_file(root / "store/transaction.json", "{}");
  testing::CaptureLogs logs;

  EXPECT_EQ(ensure_no_pending_recovery(root.path()).error(),
            "store recovery is pending; preserve store/transaction.json and backups, resolve the "
            "recovery error in the log and restart korvel before installing or removing plugins");
  EXPECT_FALSE(drop_plugin_receipt(root.path(), "clock"));
  EXPECT_EQ(testing::read_file(root / "store/installed.json"), kReceipts);
  EXPECT_TRUE(fs::exists(root / "store/backups/clock"));
  EXPECT_EQ(logs.with_message("store recovery is pending; retaining the receipt and backup until "
                              "recovery succeeds")
                .size(),
            1u);

  fs::remove(root / "store/transaction.json");
  EXPECT_TRUE(ensure_no_pending_recovery(root.path()));
  testing::write_file(root / "store/installed.json", "{not json");
  EXPECT_FALSE(drop_plugin_receipt(root.path(), "clock"));
  EXPECT_EQ(testing::read_file(root / "store/installed.json"), "{not json");
  EXPECT_EQ(logs.with_message("ignoring unreadable store receipts; installed community plugins "
                              "count as the user's own until reinstalled")
                .size(),
            1u);
}

}  // namespace
}  // namespace korvel::store::receipts
