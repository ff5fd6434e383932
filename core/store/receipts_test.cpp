/*
 * Checks the receipts functions against real files in a scratch folder, from the exact bytes
 * written to the messages and log lines on failure. The first two tests fix the JSON format: one
 * compares the encoder's output with a full golden text, the other reads hand-written JSON and
 * compares either the re-encoded result or the error. The rest lay out plugin, theme, backup and
 * journal files by hand, call the tolerant load, the drops or the on-disk comparisons, and then
 * look at return values, logs and what is left on disk.
 */
#include "core/store/receipts.hpp"

#include <gtest/gtest.h>

#include "core/base/atomic_file.hpp"
#include "core/store/journal.hpp"
#include "tests/support/testing.hpp"

namespace korvel::store::receipts {
namespace {

namespace fs = std::filesystem;

// The filler strings need no real content: 't' is no hex digit, which works because the records
// hold these values as plain strings and check no format.
PluginReceipt plugin_receipt(std::string version, std::string digest = std::string(64, 'a')) {
  return PluginReceipt{.repo_id = 42,
                       .name_with_owner = "acme/widgets",
                       .path = "plugins/clock",
                       .version = std::move(version),
                       .commit = std::string(40, 'c'),
                       .tree_oid = std::string(40, 't'),
                       .installed_digest = std::move(digest),
                       .installed_at = 1700000000000};
}

// A small plugin receipt as JSON, with `extra` members appended.
std::string plugin_json(std::string_view version, std::string_view extra = "") {
  // The extra text lands between the last member and the closing brace, so it must bring its own
  // leading comma. deactivatedByStore is left out, so reading the result relies on the default
  // false.
  return R"({"repoId": 42, "nameWithOwner": "acme/widgets", "path": "plugins/clock", "version": ")" +
         std::string(version) + R"(", "commit": "c", "treeOid": "t", "installedDigest": "d", )" +
         R"("installedAt": 5)" + std::string(extra) + "}";
}

// clock has a block and the other two plugins have none, so the golden text covers both the
// written and the omitted form. Inserted as clock, b, a, the plugins must come out as a, b, clock.
TEST(StoreReceipts, WritesTheExactForm) {
  Receipts receipts;
  auto clock = plugin_receipt("1.0.0");
  clock.repo_id = -7;
  // The reason mixes a quote, a line feed, a control character and UTF-8 text to show that the
  // first three are escaped and the last is written as it is. The space after \x01 ends the hex
  // escape.
  clock.blocked = BlockedState{"bad \"x\"\n\x01 ünï", std::nullopt, "2024-01-01T00:00:00Z"};
  clock.deactivated_by_store = true;
  receipts.plugins["clock"] = clock;
  receipts.plugins["b"] = plugin_receipt("2.0.0");
  receipts.plugins["a"] = plugin_receipt("3.0.0");
  auto a = std::string(64, 'a');
  auto golden = [&](std::string_view themes) {
    auto entry = [&](std::string_view version) {
      // No blocked member appears here, as its field is declared with Omit::kWhenUnset, while
      // deactivatedByStore has no such option and is written even when false.
      return std::string(R"({
      "repoId": 42,
      "nameWithOwner": "acme/widgets",
      "path": "plugins/clock",
      "version": ")") +
             std::string(version) + R"(",
      "commit": ")" +
             std::string(40, 'c') + R"(",
      "treeOid": ")" +
             std::string(40, 't') + R"(",
      "installedDigest": ")" +
             a + R"(",
      "installedAt": 1700000000000,
      "deactivatedByStore": false
    })";
    };
    // Inside the block, an unset version is written as null rather than left out, so a block on
    // every version stays visible in the file.
    return R"({
  "schema": 1,
  "plugins": {
    "a": )" +
           entry("3.0.0") + ",\n    \"b\": " + entry("2.0.0") + R"(,
    "clock": {
      "repoId": -7,
      "nameWithOwner": "acme/widgets",
      "path": "plugins/clock",
      "version": "1.0.0",
      "commit": ")" +
           std::string(40, 'c') + R"(",
      "treeOid": ")" +
           std::string(40, 't') + R"(",
      "installedDigest": ")" +
           a + R"(",
      "installedAt": 1700000000000,
      "blocked": {
        "reason": "bad \"x\"\n\u0001 ünï",
        "version": null,
        "catalogGeneratedAt": "2024-01-01T00:00:00Z"
      },
      "deactivatedByStore": true
    }
  },
  "themes": )" +
           std::string(themes) + "\n}\n";
  };
  EXPECT_EQ(encode_receipts(receipts).value(), golden("{}"));

  receipts.themes["paperish"] = ThemeReceipt{.repo_id = 1,
                                             .name_with_owner = "o/t",
                                             .path = "p.json",
                                             .version = "1",
                                             .commit = "c",
                                             .source_sha256 = "s",
                                             .written_sha256 = "w",
                                             .installed_at = 2};
  EXPECT_EQ(encode_receipts(receipts).value(), golden(R"({
    "paperish": {
      "repoId": 1,
      "nameWithOwner": "o/t",
      "path": "p.json",
      "version": "1",
      "commit": "c",
      "sourceSha256": "s",
      "writtenSha256": "w",
      "installedAt": 2
    }
  })"));

  // What is written reads back as the same receipts.
  testing::ScratchDir root;
  ASSERT_TRUE(write_receipts(root.path(), receipts));
  auto back = read_receipts(root.path());
  ASSERT_TRUE(back) << back.error().message();
  // PluginReceipt and ThemeReceipt declare no operator==, hence the comparison through their JSON
  // records.
  EXPECT_TRUE(json::equal(*back, receipts));
}

// Accepted input is judged by encoding it again, so defaults filled in for absent fields are
// compared too; refused input is judged by the full message with its position.
TEST(StoreReceipts, ReadsTheAcceptedFormsAndRefusesTheRestWithPosition) {
  struct Case {
    std::string text;
    std::string written_or_error;  // the receipts written back, or the reader's message
    bool ok;
  };
  // The extra text goes in between installedAt and deactivatedByStore, where blocked belongs, and
  // has to carry its own indent, trailing comma and line feed.
  auto only_clock = [](std::string_view version, std::string_view extra = "") {
    return "{\n  \"schema\": 1,\n  \"plugins\": {\n    \"clock\": {\n      \"repoId\": 42,\n"
           "      \"nameWithOwner\": \"acme/widgets\",\n      \"path\": \"plugins/clock\",\n"
           "      \"version\": \"" +
           std::string(version) +
           "\",\n      \"commit\": \"c\",\n      \"treeOid\": \"t\",\n"
           "      \"installedDigest\": \"d\",\n      \"installedAt\": 5,\n" +
           std::string(extra) +
           "      \"deactivatedByStore\": false\n    }\n  },\n"
           "  \"themes\": {}\n}\n";
  };
  // Both {} and [] must end up here: the three members of Receipts are optional, so an object or
  // an array with none of them takes the defaults.
  const std::string empty = "{\n  \"schema\": 1,\n  \"plugins\": {},\n  \"themes\": {}\n}\n";
  // The schema cases sit on either side of the 32-bit limit: 4294967295 fits, 4294967296 is one
  // too many. Its column 21 is the last digit, as 11 characters come before the 10-digit number. A
  // plugin array needs the first 8 of its 10 values, so 7 fail; a theme array needs 8 of 9, so 6
  // fail.
  const Case cases[] = {
      {"{}", empty, true},
      {" \t\r\n[] \n", empty, true},
      {R"({"schema": 7})", "{\n  \"schema\": 7,\n  \"plugins\": {},\n  \"themes\": {}\n}\n", true},
      {R"({"schema": 4294967295})",
       "{\n  \"schema\": 4294967295,\n  \"plugins\": {},\n  \"themes\": {}\n}\n", true},
      // Unknown members at every level are skipped and dropped by the next write; a null
      // block counts as no block.
      {R"({"x": [1, {"y": 2}], "plugins": {"clock": )" +
           plugin_json("1.0.0", R"(, "blocked": null, "future": {"a": 1})") + "}}",
       only_clock("1.0.0"), true},
      // The same id twice: the later entry wins.
      {R"({"plugins": {"clock": )" + plugin_json("1.0.0") + R"(, "clock": )" +
           plugin_json("2.0.0") + "}}",
       only_clock("2.0.0"), true},
      // Records as arrays of their values, trailing optional ones left off.
      {R"([1, {"clock": [42, "acme/widgets", "plugins/clock", "1.0.0", "c", "t", "d", 5,)"
       R"( ["r", "1.0.0", "g"]]}])",
       only_clock("1.0.0",
                  "      \"blocked\": {\n        \"reason\": \"r\",\n        \"version\": "
                  "\"1.0.0\",\n        \"catalogGeneratedAt\": \"g\"\n      },\n"),
       true},
      {R"({"plugins": {"clock": )" + plugin_json("1.0.0", R"(, "version": "2")") + "}}",
       "duplicate field `version` at line 1 column 197", false},
      {R"({"plugins": {"clock": {"nameWithOwner": "a/b"}}})",
       "missing field `repoId` at line 1 column 45", false},
      {R"({"plugins": {"clock": [42, "a/b", "p", "1", "c", "t", "d"]}})",
       "invalid length 7, expected struct PluginReceipt with 10 elements at line 1 column 57",
       false},
      {R"({"themes": {"t": [1, "a/b", "p", "1", "c", "s"]}})",
       "invalid length 6, expected struct ThemeReceipt with 9 elements at line 1 column 46", false},
      {R"({"plugins": {"clock": )" + plugin_json("1.0.0", R"(, "blocked": ["r"])") + "}}",
       "invalid length 1, expected struct BlockedState with 3 elements at line 1 column 203",
       false},
      {R"({"schema": 4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 21", false},
      {R"({"schema": "1"})", "invalid type: string \"1\", expected u32 at line 1 column 14", false},
      {R"({"schema": 1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 14",
       false},
      {"5", "invalid type: integer `5`, expected struct Receipts at line 1 column 1", false},
      {R"({"plugins": {"clock": 5}})",
       "invalid type: integer `5`, expected struct PluginReceipt at line 1 column 23", false},
      {"{} x", "trailing characters at line 1 column 4", false},
  };
  testing::ScratchDir root;
  for (const auto& c : cases) {
    testing::write_file(root / "store/installed.json", c.text);
    auto read = read_receipts(root.path());
    if (!c.ok) {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error().message(), c.written_or_error) << c.text;
      continue;
    }
    ASSERT_TRUE(read) << c.text << ": " << read.error().message();
    EXPECT_EQ(encode_receipts(*read).value(), c.written_or_error) << c.text;
  }
}

TEST(StoreReceipts, TheTolerantLoadWarnsAndNeverTouchesABrokenFile) {
  testing::ScratchDir root;
  testing::CaptureLogs logs;
  const std::string_view warning =
      "ignoring unreadable store receipts; installed community plugins count as the user's own "
      "until reinstalled";
  // No file: empty receipts, nothing logged, nothing written.
  EXPECT_TRUE(load_receipts(root.path()).plugins.empty());
  EXPECT_TRUE(logs.with_message(warning).empty());
  EXPECT_FALSE(fs::exists(root / "store"));

  const std::string broken = R"({"plugins": {"clock": {"nameWithOwner": "a/b"}}})";
  testing::write_file(root / "store/installed.json", broken);
  auto loaded = load_receipts(root.path());
  EXPECT_TRUE(loaded.plugins.empty());
  EXPECT_EQ(loaded.schema, 1u);
  auto warned = logs.with_message(warning);
  ASSERT_EQ(warned.size(), 1u);
  // The reader's own message reaches the log unchanged. Column 45 is the closing quote of "a/b",
  // the last value before the object ends without a repoId.
  EXPECT_EQ(warned[0].field("error"), "missing field `repoId` at line 1 column 45");
  EXPECT_EQ(warned[0].field("path"), (root / "store/installed.json").string());

  // The drops find nothing to drop and leave the file alone.
  EXPECT_FALSE(drop_plugin_receipt(root.path(), "clock"));
  drop_theme_receipt(root.path(), "clock");
  // Compared byte for byte: writing back the empty receipts from the failed load would have
  // destroyed text the user could still repair.
  EXPECT_EQ(testing::read_file(root / "store/installed.json"), broken);

  // A folder in the file's place is a read error for the strict read.
  fs::remove(root / "store/installed.json");
  fs::create_directories(root / "store/installed.json");
  EXPECT_FALSE(read_receipts(root.path()));
}

// One set of files goes through several situations in turn: a pending journal, a normal drop, a
// plugin with a backup but no receipt, an invalid id and a theme. The order matters, as each step
// starts from what the one before left behind.
TEST(StoreReceipts, DroppingAPluginTakesItsReceiptAndBackupUnlessARecoveryIsPending) {
  testing::ScratchDir root;
  testing::CaptureLogs logs;
  Receipts receipts;
  receipts.plugins["clock"] = plugin_receipt("1.0.0");
  receipts.plugins["weather"] = plugin_receipt("2.0.0");
  receipts.themes["paperish"] = ThemeReceipt{.name_with_owner = "o/t"};
  ASSERT_TRUE(write_receipts(root.path(), receipts));
  for (const char* id : {"clock", "weather", "other"})
    testing::write_file(root / "store/backups" / id / "korvel.json", "{}");

  // Pending: receipt and backup stay for the recovery.
  testing::write_file(root / "store/transaction.json", "");
  auto before = testing::read_file(root / "store/installed.json");
  EXPECT_FALSE(drop_plugin_receipt(root.path(), "clock"));
  EXPECT_EQ(testing::read_file(root / "store/installed.json"), before);
  EXPECT_TRUE(fs::exists(root / "store/backups/clock"));
  auto retained = logs.with_message(
      "store recovery is pending; retaining the receipt and backup until recovery succeeds");
  ASSERT_EQ(retained.size(), 1u);
  EXPECT_EQ(retained[0].field("plugin_id"), "clock");
  fs::remove(root / "store/transaction.json");

  EXPECT_TRUE(drop_plugin_receipt(root.path(), "clock"));
  // The other entries must survive, because a drop rewrites the whole file and not just one entry.
  auto after = read_receipts(root.path()).value();
  EXPECT_FALSE(after.plugins.contains("clock"));
  EXPECT_TRUE(after.plugins.contains("weather"));
  EXPECT_TRUE(after.themes.contains("paperish"));
  EXPECT_FALSE(fs::exists(root / "store/backups/clock"));
  EXPECT_TRUE(fs::exists(root / "store/backups/weather"));

  // No receipt: the backup still goes, the file is not rewritten.
  auto unchanged = fs::last_write_time(root / "store/installed.json");
  // False although the backup is deleted: the result speaks of the receipt alone.
  EXPECT_FALSE(drop_plugin_receipt(root.path(), "other"));
  EXPECT_FALSE(fs::exists(root / "store/backups/other"));
  EXPECT_EQ(fs::last_write_time(root / "store/installed.json"), unchanged);

  // An id that is no id never becomes a path.
  testing::write_file(root / "store/escape/korvel.json", "{}");
  // Joined to the backups folder, this id would lead to store/escape, which exists, so using it as
  // a path would show up as a deleted folder.
  EXPECT_FALSE(drop_plugin_receipt(root.path(), "../escape"));
  EXPECT_TRUE(fs::exists(root / "store/escape/korvel.json"));

  drop_theme_receipt(root.path(), "paperish");
  EXPECT_TRUE(read_receipts(root.path()).value().themes.empty());
}

// Shows what the return value means: true says that the receipt was found and taken out of the
// loaded copy, not that the file changed.
TEST(StoreReceipts, AFailedWriteAfterADropIsLoggedAndStillCountsAsDropped) {
  testing::ScratchDir root;
  testing::CaptureLogs logs;
  Receipts receipts;
  receipts.plugins["clock"] = plugin_receipt("1.0.0");
  receipts.themes["paperish"] = ThemeReceipt{};
  ASSERT_TRUE(write_receipts(root.path(), receipts));
  // Failing only the rename lets the other steps of the atomic write proceed, and stops the new
  // text from taking the place of the old file.
  base::set_atomic_fault_hook_for_testing([](base::AtomicStep step) {
    return step == base::AtomicStep::kRename ? base::FaultAction::kFail
                                             : base::FaultAction::kProceed;
  });
  EXPECT_TRUE(drop_plugin_receipt(root.path(), "clock"));
  drop_theme_receipt(root.path(), "paperish");
  // Cleared right after the two drops so that later atomic writes in the same process do not fail
  // as well.
  base::set_atomic_fault_hook_for_testing(nullptr);
  auto kept = read_receipts(root.path()).value();
  EXPECT_TRUE(kept.plugins.contains("clock"));
  EXPECT_TRUE(kept.themes.contains("paperish"));
  auto plugin_warning = logs.with_message(
      "removed the plugin but could not drop its store receipt; delete the entry from "
      "store/installed.json by hand");
  ASSERT_EQ(plugin_warning.size(), 1u);
  EXPECT_EQ(plugin_warning[0].field("plugin_id"), "clock");
  auto theme_warning = logs.with_message("could not drop a theme's store receipt");
  ASSERT_EQ(theme_warning.size(), 1u);
  EXPECT_EQ(theme_warning[0].field("theme"), "paperish");
}

// The keys pair each outcome with a cause: here and kept are in place, gone has nothing on disk,
// file and folder exist as the wrong kind, and the keys with a dot, slash or capital letter are
// not valid.
TEST(StoreReceipts, VanishedItemsAndModifiedFolders) {
  testing::ScratchDir root;
  Receipts receipts;
  for (const char* id : {"here", "gone", "file", "a.b", "x/y", "Upper"})
    receipts.plugins[id] = plugin_receipt("1");
  for (const char* name : {"kept", "gone", "folder", "a.b"}) receipts.themes[name] = {};
  testing::write_file(root / "plugins/here/main.py", "print()");
  testing::write_file(root / "plugins/file", "x");
  testing::write_file(root / "themes/kept.json", "{}");
  fs::create_directories(root / "themes/folder.json");
  // Keys that are not ids are never tested: a.b exists as neither.
  EXPECT_EQ(refresh::vanished_plugins(root.path(), receipts),
            (std::vector<std::string>{"file", "gone"}));
  EXPECT_EQ(refresh::vanished_themes(root.path(), receipts),
            (std::vector<std::string>{"folder", "gone"}));

  auto digest = folder_digest(root / "plugins/here").value();
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  testing::CaptureLogs logs;
  EXPECT_FALSE(plugin_folder_modified(root.path(), "here", digest));
  // Differs from the digest in letter case alone, which counts as modified; the check needs at
  // least one letter in the digest.
  EXPECT_TRUE(plugin_folder_modified(root.path(), "here", upper));
  EXPECT_TRUE(plugin_folder_modified(root.path(), "here", digest.substr(1)));
  // A folder that cannot be digested counts as unmodified.
  EXPECT_FALSE(plugin_folder_modified(root.path(), "gone", digest));
  // Exactly one line, from the missing folder: the three comparisons before it could digest theirs
  // and logged nothing.
  EXPECT_EQ(logs.with_message("cannot digest the installed plugin folder").size(), 1u);
}

}  // namespace
}  // namespace korvel::store::receipts
