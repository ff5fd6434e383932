// The real korvel at start-up with an interrupted store install left on disk.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/korvel_process.hpp"
#include "tests/support/page_driver.hpp"
#include "tests/support/plugin_fixture.hpp"
#include "tests/support/session_bus.hpp"
#include "tests/support/testing.hpp"
#include "tests/support/xvfb.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts the real korvel process on a data root prepared the way an interrupted store install
// leaves it, then checks its log and the files. A readable journal must vanish along with its
// plugin's receipt; an unreadable one must stay, and with it staging, receipts, plugin data and
// installed plugins. Files are written before KorvelProcess is constructed, because the recovery
// runs at start-up. The two receipts below let a test tell an edited receipts file from an
// untouched one.
constexpr std::string_view kReceipts =
    R"({"plugins": {"gizmo": [1, "o/r", "gizmo", "1.0.0", "c", "t", "d", 5],)"
    R"( "weather": [1, "o/r", "weather", "2.0.0", "c", "t", "d", 5]}})";

TEST(StoreRecoveryAtStart, APendingJournalIsReplayedBeforeTheBarComesUp) {
  testing::VirtualDisplay display;
  testing::ScratchDir home;
  const fs::path root = home / ".korvel";
  // A first install that died before its folder arrived: undone, its receipt goes.
  testing::write_file(root / "store/transaction.json",
                      R"({"id": "gizmo", "hadPrevious": false, "receipt": null,)"
                      R"( "installedDigest": "x", "previousReceipt": null})");
  // The journal names gizmo alone, so weather is the control: the recovery has to drop one entry
  // and keep the other.
  testing::write_file(root / "store/installed.json", kReceipts);
  testing::write_file(root / "store/staging/gizmo/korvel.json", "{}");

  testing::KorvelProcess korvel(home.path(), {.display = &display});
  ASSERT_TRUE(korvel.wait_ready()) << korvel.log() << korvel.stderr_text();
  EXPECT_TRUE(
      korvel.wait_for_log("replayed the store's install journal", 1s, "\"plugin_id\":\"gizmo\""))
      << korvel.log();
  EXPECT_FALSE(fs::exists(root / "store/transaction.json"));
  // The whole staging folder goes, not just the gizmo folder inside it.
  EXPECT_FALSE(fs::exists(root / "store/staging"));
  auto receipts = testing::read_file(root / "store/installed.json");
  EXPECT_EQ(receipts.find("\"gizmo\""), std::string::npos) << receipts;
  EXPECT_NE(receipts.find("\"weather\""), std::string::npos) << receipts;
}

TEST(StoreRecoveryAtStart, ABrokenJournalIsLoggedKeptAndStillBlocksRemovals) {
  testing::VirtualDisplay display;
  testing::ScratchDir home;
  const fs::path root = home / ".korvel";
  // Text that does not parse cannot say which plugin it concerns, so nothing on disk may be undone
  // or cleaned up on its account.
  testing::write_file(root / "store/transaction.json", "{broken");
  testing::write_file(root / "store/installed.json", kReceipts);
  testing::write_file(root / "store/staging/gizmo/korvel.json", "{}");
  // The data of a plugin removed earlier: kept while a recovery is pending.
  testing::write_file(root / "data/ghost/state.json", "{}");

  testing::KorvelProcess korvel(home.path(), {.display = &display});
  ASSERT_TRUE(korvel.wait_ready()) << korvel.log() << korvel.stderr_text();
  EXPECT_TRUE(korvel.wait_for_log(
      "store recovery is pending; plugin data, backups and journal are retained; resolve the "
      "error and restart korvel",
      1s, "\"level\":\"ERROR\""))
      << korvel.log();
  EXPECT_EQ(testing::read_file(root / "store/transaction.json"), "{broken");
  EXPECT_TRUE(fs::exists(root / "store/staging/gizmo/korvel.json"));
  EXPECT_EQ(testing::read_file(root / "store/installed.json"), kReceipts);
  // There is no plugins/ghost folder and no receipt for ghost, so this data belongs to nothing
  // installed; the pending recovery alone keeps it.
  EXPECT_TRUE(fs::exists(root / "data/ghost/state.json"));
}

// Deleting a plugin from its tile's menu while a broken journal waits for its recovery: the
// deletion is refused and the plugin stays.
TEST(StoreRecoveryAtStart, APluginCannotBeDeletedWhileARecoveryIsPending) {
  testing::VirtualDisplay display;
  testing::ScratchDir home;
  const testing::SessionBus& bus = display.bus();
  const fs::path root = home / ".korvel";
  auto config = nlohmann::json::parse(
      testing::read_file(testing::source_dir() / "core/config/testdata/default_config.json"));
  config["mcp"]["enabled"] = false;
  testing::write_file(root / "config.json", config.dump(2) + "\n");
  nlohmann::json manifest = {{"id", "gadget"},
                             {"name", "Gadget"},
                             {"version", "1.0.0"},
                             {"protocolVersion", 1},
                             {"runtime", "exec"},
                             {"command", {testing::fake_plugin_program()}},
                             {"tiles", {{{"id", "main"}, {"name", "Gadget"}}}}};
  // No receipts file is written here, so the refusal can only come from the journal.
  testing::write_file(root / "plugins/gadget/korvel.json", manifest.dump());
  testing::write_file(root / "store/transaction.json", "{broken");

  testing::KorvelProcess korvel(home.path(), {.display = &display, .env = {bus.env()}});
  ASSERT_TRUE(korvel.wait_ready()) << korvel.log() << korvel.stderr_text();
  // Each press needs the window or menu the one before it opened: terms, tile menu, Delete,
  // confirmation. ASSERT stops at the first that fails, with the tree it saw.
  auto accepted =
      testing::press_button(bus, display.env(), "Settings", "Accept license and terms", 60s);
  ASSERT_TRUE(accepted.ok) << accepted.tree;
  // The fake plugin's tile reads "fake".
  auto menu = testing::context_click(bus, display.env(), "fake", 60s);
  ASSERT_TRUE(menu.ok) << menu.tree << korvel.log();
  auto opened = testing::press_button(bus, display.env(), "", "Delete…", 30s);
  ASSERT_TRUE(opened.ok) << opened.tree;
  auto confirmed = testing::press_button(bus, display.env(), "", "Delete permanently", 30s);
  ASSERT_TRUE(confirmed.ok) << confirmed.tree;

  // The search for transaction.json starts at the deletion message, so a mention of the journal
  // that start-up logged earlier does not count as the refusal.
  auto refused = [&] {
    auto log = korvel.log();
    auto at = log.find("\"message\":\"cannot delete ");
    return at != std::string::npos && log.find("transaction.json", at) != std::string::npos;
  };
  ASSERT_TRUE(korvel.log_shows(refused, 30s)) << korvel.log();
  // Checked only after the refusal is in the log; before that, the folder would also exist because
  // the deletion had not been handled yet.
  EXPECT_TRUE(fs::exists(root / "plugins/gadget/korvel.json"));
  EXPECT_EQ(testing::read_file(root / "store/transaction.json"), "{broken");
}

}  // namespace
}  // namespace korvel
