/*
 * Runs the install journal and its recovery against real scratch directories. A test lays out a
 * data root (plugin folder, backup, receipts, journal, staging leftovers), calls recover, and then
 * compares the plugin's code, its receipt version, the journal and the staging area with what
 * should be left. Old and new code differ only in the text of main.py, and old and new receipts
 * are told apart by their version, so a mixed result shows at once. The last test replays an
 * install and stops it at one step after another by means of the fault hook of the atomic writes.
 */
#include "core/store/journal.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/base/atomic_file.hpp"
#include "tests/support/testing.hpp"

namespace korvel::store::journal {
namespace {

namespace fs = std::filesystem;

// Compared in full, both as the whole message of ensure_no_pending_recovery and as the tail of the
// error begin gives when a journal is already there. A change of wording has to be made here too.
const std::string kPendingText =
    "store recovery is pending; preserve store/transaction.json and backups, resolve the "
    "recovery error in the log and restart korvel before installing or removing plugins";

// Only version and digest vary between receipts; the fixed fields have no bearing on which receipt
// a test finds, so the checks compare the version alone.
PluginReceipt receipt_for(std::string version, std::string digest) {
  return PluginReceipt{.repo_id = 1,
                       .name_with_owner = "acme/widgets",
                       .path = "clock",
                       .version = std::move(version),
                       .commit = "c",
                       .tree_oid = "t",
                       .installed_digest = std::move(digest),
                       .installed_at = 9};
}

// A plugin folder holding one file; returns its digest.
std::string make_code(const fs::path& folder, std::string_view content) {
  testing::write_file(folder / "main.py", content);
  return receipts::folder_digest(folder).value();
}

// The version in the saved receipt, or nothing when the id has none. An unreadable receipts file
// is no quiet "nothing": value() throws and the test fails.
std::optional<std::string> receipt_version(const fs::path& root, const std::string& id) {
  auto r = receipts::read_receipts(root).value();
  auto it = r.plugins.find(id);
  if (it == r.plugins.end()) return std::nullopt;
  return it->second.version;
}

// Gives "none" for everything that is not a directory, so a missing folder, a plain file and a
// dangling link in the plugin's place all read the same. The error_code form keeps the check from
// throwing.
std::string code_of(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return "none";
  return testing::read_file(folder / "main.py");
}

TEST(StoreJournal, FileFormAndAcceptedReadForms) {
  // The last two optional members are left empty on purpose: the text must still carry them as
  // null, in declared order and with no line feed after the closing brace.
  Journal journal{.id = "clock",
                  .had_previous = true,
                  .receipt = receipt_for("2.0.0", "d2"),
                  .installed_digest = std::nullopt,
                  .previous_receipt = std::nullopt};
  auto text = encode_journal(journal).value();
  EXPECT_TRUE(
      text.starts_with("{\n  \"id\": \"clock\",\n  \"hadPrevious\": true,\n  \"receipt\": {\n"
                       "    \"repoId\": 1,\n"))
      << text;
  EXPECT_TRUE(text.ends_with("  },\n  \"installedDigest\": null,\n  \"previousReceipt\": null\n}"))
      << text;

  testing::ScratchDir root;
  ASSERT_TRUE(begin(root.path(), journal));
  // begin must write exactly what encode_journal returns, so the checks on the text above hold for
  // the file as well.
  EXPECT_EQ(testing::read_file(journal_path(root.path())), text);
  EXPECT_TRUE(recovery_pending(root.path()));
  EXPECT_EQ(ensure_no_pending_recovery(root.path()).error().message(), kPendingText);

  // A second journal is refused and the first stays as it was.
  auto again = begin(root.path(), Journal{.id = "other"});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "cannot begin a store transaction " +
                                         journal_path(root.path()).string() + ": " + kPendingText);
  EXPECT_EQ(testing::read_file(journal_path(root.path())), text);

  ASSERT_TRUE(clear(root.path()));
  EXPECT_FALSE(recovery_pending(root.path()));
  EXPECT_TRUE(ensure_no_pending_recovery(root.path()));
  // Clearing twice has to fail: a journal that is already gone is reported and not taken as
  // success.
  auto twice = clear(root.path());
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(), "cannot clear the completed install journal " +
                                         journal_path(root.path()).string() +
                                         ": No such file or directory");

  // Read back in the array form, and with the optional members missing.
  for (const char* form : {R"(["clock", false, null, "d", null])", R"({"hadPrevious": false,
       "installedDigest": "d", "id": "clock", "later": 1})"}) {
    // The array form goes by position, in the order of the declared fields, so "d" in fourth place
    // is installedDigest. The object form has its keys in another order, leaves out both receipts
    // and carries the unknown key "later", which is skipped.
    auto read = json::read_text<Journal>(form);
    ASSERT_TRUE(read) << form << ": " << read.error();
    EXPECT_EQ(read->id, "clock");
    EXPECT_EQ(read->expected_digest(), "d");
  }
  // With neither a receipt nor a digest of its own the journal yields the empty string, which no
  // folder's digest can equal.
  EXPECT_EQ(Journal{.id = "x"}.expected_digest(), "");
}

TEST(StoreJournal, AnythingNamedTransactionJsonIsPending) {
  testing::ScratchDir root;
  EXPECT_FALSE(recovery_pending(root.path()));
  fs::create_directories(root / "store");
  // The link leads nowhere, so a check that follows links would find nothing. The name itself must
  // count.
  fs::create_symlink("nowhere", root / "store/transaction.json");
  EXPECT_TRUE(recovery_pending(root.path()));
  fs::remove(root / "store/transaction.json");
  // An empty file cannot be decoded as a journal, yet it is pending all the same: the check goes
  // by existence and not by content.
  testing::write_file(root / "store/transaction.json", "");
  EXPECT_TRUE(recovery_pending(root.path()));
  // `store` being a file: existence cannot be determined.
  testing::ScratchDir other;
  // Looking up a name below a plain file fails with "not a directory" and not with "not found",
  // and such a doubt must count as pending.
  testing::write_file(other / "store", "x");
  EXPECT_TRUE(recovery_pending(other.path()));
}

// The state of the data root that recovery meets, and what it should leave.
struct Scene {
  // What stands at plugins/clock when recovery starts. The last three are obstructions: something
  // has the name but is not a directory.
  enum class Folder { kNew, kOld, kMissing, kFile, kDanglingLink, kLinkToFile };
  Folder folder;
  bool backup;  // store/backups/clock holds the old code
  // What the journal claims, set apart from `backup` so that a scene can promise a previous
  // version whose backup is gone.
  bool had_previous;
  bool local;  // a local ZIP journal: digest outside the receipt, no new receipt
};

// When an error is expected, code and receipt describe the state that must be left untouched,
// which is why those cases still name version 1.0.0.
struct Expect {
  std::string code;                    // what plugins/clock holds afterwards
  std::optional<std::string> receipt;  // the version of its receipt afterwards
  std::string error;                   // empty: recovery succeeds
};

// Returns void because ASSERT_TRUE can only be used in such a function; the digest goes out
// through the reference instead.
void build(const fs::path& root, const Scene& scene, std::string& new_digest) {
  // The new code is made in a side folder only to learn its digest, since most scenes do not have
  // it on disk. This relies on equal content giving an equal digest wherever the folder is.
  new_digest = make_code(root / "new-code", "new");
  fs::remove_all(root / "new-code");
  const fs::path folder = root / "plugins/clock";
  // Needed for the link scenes, as create_symlink does not make parent folders.
  fs::create_directories(root / "plugins");
  switch (scene.folder) {
    case Scene::Folder::kNew: make_code(folder, "new"); break;
    case Scene::Folder::kOld: make_code(folder, "old"); break;
    case Scene::Folder::kMissing: break;
    case Scene::Folder::kFile: testing::write_file(folder, "x"); break;
    case Scene::Folder::kDanglingLink: fs::create_symlink("nowhere", folder); break;
    case Scene::Folder::kLinkToFile:
      testing::write_file(root / "plugins/target", "x");
      // A relative link target is resolved from the link's own folder, so this one leads to
      // plugins/target.
      fs::create_symlink("target", folder);
      break;
  }
  if (scene.backup) make_code(backup_dir(root, "clock"), "old");
  Receipts receipts;
  // "old-digest" is not the real digest of the old code. The scenes that keep or restore that code
  // still expect success, so recovery must decide by the new code's digest alone. The receipt of
  // "weather" is a bystander that has to survive each scene.
  receipts.plugins["clock"] = receipt_for("1.0.0", "old-digest");
  receipts.plugins["weather"] = receipt_for("5.0.0", "w");
  ASSERT_TRUE(receipts::write_receipts(root, receipts));
  Journal journal{.id = "clock",
                  .had_previous = scene.had_previous,
                  .receipt = receipt_for("2.0.0", new_digest),
                  .previous_receipt = receipt_for("1.0.0", "old-digest")};
  if (scene.local) {
    // Without a receipt, expected_digest has to take the value of installed_digest, the way a
    // local ZIP install records it.
    journal.receipt.reset();
    journal.installed_digest = new_digest;
  }
  ASSERT_TRUE(begin(root, journal));
  // A leftover in the staging area: success must remove it, failure must keep it.
  testing::write_file(staging_dir(root) / "clock/main.py", "staged");
}

TEST(StoreRecovery, CompletesOrUndoesAnInterruptedInstall) {
  using F = Scene::Folder;
  const std::string obstruction =
      "recover the plugin; preserve the journal, resolve the non-directory obstruction and "
      "restart korvel";
  struct Case {
    const char* why;
    Scene scene;
    Expect expect;
  };
  // A scene reads folder, backup, had_previous, local; an expectation reads code, receipt version,
  // error. build saves receipt 1.0.0 in each scene, so an expected nullopt means recovery removed
  // it: for the local install because its journal has no new receipt, for the first install
  // because no code is there.
  const Case cases[] = {
      {"new code in place: the install completes", {F::kNew, true, true, false}, {"new", "2.0.0"}},
      {"a local install completes without a store receipt",
       {F::kNew, true, true, true},
       {"new", std::nullopt}},
      {"journal written before the swap: the old code stays",
       {F::kOld, false, true, false},
       {"old", "1.0.0"}},
      {"folder moved away: the backup comes back",
       {F::kMissing, true, true, false},
       {"old", "1.0.0"}},
      {"a first install that never arrived",
       {F::kMissing, false, false, false},
       {"none", std::nullopt}},
      {"the backup is gone",
       {F::kMissing, false, true, false},
       {"none", "1.0.0",
        "cannot restore the previous plugin; preserve the journal and recover its backup "
        "directory before restarting korvel {root}/store/backups/clock: the backup directory is "
        "missing or unreadable"}},
      {"a file in the plugin's place",
       {F::kFile, true, true, false},
       {"none", "1.0.0",
        "cannot " + obstruction +
            " {root}/plugins/clock: the plugin path is not a readable directory"}},
      {"a dangling link in the plugin's place",
       {F::kDanglingLink, true, true, false},
       {"none", "1.0.0",
        "cannot " + obstruction +
            " {root}/plugins/clock: the plugin path is not a readable directory"}},
      {"a link to a file in the plugin's place",
       {F::kLinkToFile, true, true, false},
       {"none", "1.0.0",
        "cannot " + obstruction +
            " {root}/plugins/clock: the plugin path is not a readable directory"}},
  };
  for (const auto& c : cases) {
    testing::ScratchDir scratch;
    const fs::path root = scratch.path();
    std::string new_digest;
    build(root, c.scene, new_digest);
    auto recovered = recover(root);
    std::string error = c.expect.error;
    // Replaces the one placeholder a message holds; 6 is the length of "{root}". The path is known
    // only once the scratch directory exists.
    if (auto at = error.find("{root}"); at != std::string::npos)
      error.replace(at, 6, root.string());
    if (error.empty()) {
      ASSERT_TRUE(recovered) << c.why << ": " << recovered.error().message();
      EXPECT_EQ(recovered->value_or(""), "clock") << c.why;
      EXPECT_FALSE(recovery_pending(root)) << c.why;
      EXPECT_FALSE(fs::exists(staging_dir(root))) << c.why;
    } else {
      ASSERT_FALSE(recovered) << c.why;
      EXPECT_EQ(recovered.error().message(), error) << c.why;
      // Nothing moves: journal, backup, staging stay.
      EXPECT_TRUE(recovery_pending(root)) << c.why;
      // Compared with the scene and not with true, because in the scene with the lost backup there
      // was none to begin with.
      EXPECT_EQ(fs::exists(backup_dir(root, "clock")), c.scene.backup) << c.why;
      EXPECT_TRUE(fs::exists(staging_dir(root) / "clock/main.py")) << c.why;
    }
    EXPECT_EQ(code_of(root / "plugins/clock"), c.expect.code) << c.why;
    EXPECT_EQ(receipt_version(root, "clock"), c.expect.receipt) << c.why;
    EXPECT_EQ(receipt_version(root, "weather"), "5.0.0") << c.why;
  }
}

TEST(StoreRecovery, TheBackupComesBackEvenWithoutAPluginsFolder) {
  testing::ScratchDir scratch;
  const fs::path root = scratch.path();
  std::string digest;
  build(root, {Scene::Folder::kMissing, true, true, false}, digest);
  // Removed after build, which creates it. A rename into a missing parent folder fails, so
  // recovery has to make plugins/ again before it moves the backup.
  fs::remove_all(root / "plugins");
  // Capturing starts only after the scene is built, so the count of one covers what recovery logs.
  testing::CaptureLogs logs;
  ASSERT_TRUE(recover(root));
  EXPECT_EQ(code_of(root / "plugins/clock"), "old");
  EXPECT_EQ(
      logs.with_message("restored the previous version after an interrupted store install").size(),
      1u);
}

TEST(StoreRecovery, AJournalItCannotReadChangesNothing) {
  struct Case {
    std::string journal;
    std::string error;  // {journal} stands for the journal's path
  };
  const std::string decode =
      "cannot decode the pending install journal; preserve it and its backup for recovery "
      "{journal}: ";
  // Column 38 in the second case: the first object takes 36 characters, a space is the 37th, and
  // the second object's brace is the 38th. The last two cases are valid JSON and fail on the id,
  // hence without the decode prefix.
  const Case cases[] = {
      {"", decode + "EOF while parsing a value at line 1 column 0"},
      {R"({"id": "clock", "hadPrevious": true} {"id": "x", "hadPrevious": true})",
       decode + "trailing characters at line 1 column 38"},
      {R"({"id": "Clock", "hadPrevious": true})",
       "\"Clock\" is not a valid id; ids contain only [a-z0-9-]"},
      {R"({"id": "../x", "hadPrevious": true})",
       "\"../x\" is not a valid id; ids contain only [a-z0-9-]"},
  };
  for (const auto& c : cases) {
    testing::ScratchDir scratch;
    const fs::path root = scratch.path();
    make_code(root / "plugins/clock", "old");
    make_code(root / "store/backups/x", "old");
    // This is where plugins/../x leads, so the file would be touched if the id "../x" were ever
    // joined to a path.
    testing::write_file(root / "x/main.py", "outside");
    testing::write_file(staging_dir(root) / "kept", "x");
    testing::write_file(journal_path(root), c.journal);
    testing::write_file(root / "store/installed.json", "{}");
    auto recovered = recover(root);
    ASSERT_FALSE(recovered) << c.journal;
    std::string error = c.error;
    if (auto at = error.find("{journal}"); at != std::string::npos)
      error.replace(at, 9, journal_path(root).string());
    EXPECT_EQ(recovered.error().message(), error) << c.journal;
    EXPECT_EQ(testing::read_file(journal_path(root)), c.journal);
    EXPECT_TRUE(fs::exists(staging_dir(root) / "kept"));
    EXPECT_TRUE(fs::exists(root / "store/backups/x"));
    EXPECT_TRUE(fs::exists(root / "x/main.py"));
    EXPECT_EQ(testing::read_file(root / "store/installed.json"), "{}");
  }
}

TEST(StoreRecovery, WithoutAJournalOnlyTheStagingAreaGoesAndALinkLosesOnlyItself) {
  testing::ScratchDir scratch;
  const fs::path root = scratch.path();
  // Neither name matches a plugin id; the whole area goes, whatever the entries are called.
  testing::write_file(staging_dir(root) / ".local-import/korvel.json", "{}");
  testing::write_file(staging_dir(root) / "clock.failed/main.py", "x");
  auto none = recover(root);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(fs::exists(staging_dir(root)));

  testing::write_file(root / "elsewhere/precious", "x");
  // Works only because the recovery above removed store/staging itself and not just its content;
  // otherwise the name would be taken.
  fs::create_symlink(root / "elsewhere", staging_dir(root));
  ASSERT_TRUE(recover(root));
  // symlink_status looks at the link and not at its target, so this proves the link is gone, while
  // the next check proves its target was not emptied.
  EXPECT_FALSE(fs::exists(fs::symlink_status(staging_dir(root))));
  EXPECT_EQ(testing::read_file(root / "elsewhere/precious"), "x");
}

// The install's own steps, crashing inside each atomic write, then the next start's recovery:
// the plugin ends either fully old or fully new, its receipt matching, no journal left.
TEST(StoreRecovery, ACrashAtAnyStepOfAnInstallRecoversToOneConsistentState) {
  // Static, so that the hook can use them without a capture. Steps are numbered from 0, so a
  // crash_at of -1 matches none and turns crashing off.
  static int crash_at = -1;
  static int step_count = 0;
  base::set_atomic_fault_hook_for_testing([](base::AtomicStep) {
    return step_count++ == crash_at ? base::FaultAction::kCrash : base::FaultAction::kProceed;
  });
  // Each round crashes one step later on a fresh data root. The loop ends with the first round in
  // which the install runs through.
  for (crash_at = 0;; ++crash_at) {
    step_count = 0;
    testing::ScratchDir scratch;
    const fs::path root = scratch.path();
    std::string old_digest = make_code(root / "plugins/clock", "old");
    std::string new_digest = make_code(staging_dir(root) / "clock", "new");
    Receipts receipts;
    receipts.plugins["clock"] = receipt_for("1.0.0", old_digest);
    {
      // Before the install: write the receipts with no crash.
      int saved = std::exchange(crash_at, -1);
      // Setup goes through the same atomic write and so through the hook. Crashing is off
      // meanwhile, and the counter goes back to 0 afterwards so that step 0 is the first step of
      // begin.
      ASSERT_TRUE(receipts::write_receipts(root, receipts));
      crash_at = saved;
      step_count = 0;
    }
    // The install, stopping at the first crash.
    bool crashed = [&] {
      Journal journal{.id = "clock",
                      .had_previous = true,
                      .receipt = receipt_for("2.0.0", new_digest),
                      .previous_receipt = receipts.plugins["clock"]};
      if (!begin(root, journal)) return true;
      // A crash may come so late in the write that begin still succeeds. The counter tells: once
      // step crash_at has been reached, step_count is at least crash_at + 1.
      if (step_count > crash_at) return true;
      fs::create_directories(root / "store/backups");
      fs::rename(root / "plugins/clock", backup_dir(root, "clock"));
      // The renames do not pass through the hook, so they are counted by hand. If begin took n
      // steps, crash_at n stops here, with the old folder moved away and the new one not yet in
      // place, and n + 1 stops after the second rename.
      if (++step_count > crash_at) return true;
      fs::rename(staging_dir(root) / "clock", root / "plugins/clock");
      if (++step_count > crash_at) return true;
      Receipts updated = receipts;
      updated.plugins["clock"] = *journal.receipt;
      if (!receipts::write_receipts(root, updated)) return true;
      if (step_count > crash_at) return true;
      if (!clear(root)) return true;
      return false;
    }();
    // A theme write killed before its rename, and files that only look like temporaries.
    testing::write_file(root / "themes/dusk.json", "{}");
    // Only a name of the form <name>.json.<16 hex digits>.tmp may be removed. The two files below
    // each miss a part of it: one has no hex part, the other no ".json" before it.
    testing::write_file(root / "themes/dusk.json.0123456789abcdef.tmp", "{");
    testing::write_file(root / "store/notes.tmp", "mine");
    testing::write_file(root / "themes/readme.0123456789abcdef.tmp", "mine");
    // recover writes through the same hook, so crashing is off while it runs; the value comes back
    // afterwards for the messages and the loop.
    int saved = std::exchange(crash_at, -1);
    auto recovered = recover(root);
    crash_at = saved;
    ASSERT_TRUE(recovered) << "crash at " << crash_at << ": " << recovered.error().message();
    EXPECT_FALSE(recovery_pending(root));
    std::vector<std::string> temporaries;
    for (const auto& folder : {root / "store", root / "themes"})
      for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".tmp") temporaries.push_back(e.path().filename());
    // Directory order is unspecified, so the names are sorted before they are compared with the
    // fixed list.
    std::sort(temporaries.begin(), temporaries.end());
    EXPECT_EQ(temporaries, (std::vector<std::string>{"notes.tmp", "readme.0123456789abcdef.tmp"}))
        << "crash at " << crash_at;
    EXPECT_TRUE(fs::exists(root / "themes/dusk.json"));
    std::string code = code_of(root / "plugins/clock");
    auto version = receipt_version(root, "clock");
    // Old code with the new receipt, or the reverse, is the mixed state the journal exists to
    // prevent.
    EXPECT_TRUE((code == "old" && version == "1.0.0") || (code == "new" && version == "2.0.0"))
        << "crash at " << crash_at << ": code " << code << ", receipt " << version.value_or("-");
    if (!crashed) break;
  }
  // The hook is shared by the whole process and would otherwise still count steps in later tests.
  base::set_atomic_fault_hook_for_testing(nullptr);
  // crash_at ends as the first number the install never reaches, which equals its count of steps:
  // at least nine, the two renames among them.
  EXPECT_GT(crash_at, 8);  // every step of the journal and the receipts write was tried
}

}  // namespace
}  // namespace korvel::store::journal
