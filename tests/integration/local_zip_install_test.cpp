// Plugin installs from a local ZIP file with the real plugin supervisor running the fake exec
// plugin: the two calls of the confirmation flow, the journaled swap, the start, the wait and
// the roll-back, on real files.
#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "core/base/folder_digest.hpp"
#include "core/base/runtime.hpp"
#include "core/base/sha256.hpp"
#include "core/legal/acceptance.hpp"
#include "core/legal/documents.hpp"
#include "core/plugins/session/context.hpp"
#include "core/plugins/supervisor.hpp"
#include "core/plugins/supervisor_state.hpp"
#include "core/store/client.hpp"
#include "core/store/journal.hpp"
#include "core/store/receipts.hpp"
#include "core/store/test_zip.hpp"
#include "core/store_install/local.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/plugin_fixture.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/testing.hpp"

namespace korvel::store_install::local {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using plugins::PluginStatus;
using store_install::InstallOutcome;

// An exec plugin running the fake plugin program; mode "crash" makes it exit at once.
std::string zip_exec_manifest(const std::string& version, const std::string& mode = "") {
  // The command is an array with the program first; a non-empty mode follows as its only argument.
  Json command = Json::array({testing::fake_plugin_program()});
  if (!mode.empty()) command.push_back(mode);
  return Json{{"id", "weather"},
              {"name", "Weather"},
              {"version", version},
              {"protocolVersion", 1},
              {"runtime", "exec"},
              {"command", command},
              {"tiles", {{{"id", "main"}, {"name", "Main"}}}}}
      .dump();
}

// The files of one version, as the ZIP holds them inside its enclosing folder.
std::map<std::string, std::string> version_files(const std::string& version,
                                                 const std::string& mode = "") {
  // Paths are relative to the plugin folder, so the same map serves as the ZIP's content and as
  // the expected result of testing::file_tree after the install.
  return {{"korvel.json", zip_exec_manifest(version, mode)},
          {"lib/notes.txt", "notes of " + version}};
}

// The enclosing folder is "weather-main" while the manifest's id is "weather". The tests expect
// the files in plugins/weather, so the install has to name the folder after the id and not after
// the archive.
std::string zip_of(const std::map<std::string, std::string>& files) {
  std::vector<store::testzip::Entry> entries;
  for (const auto& [name, data] : files) entries.push_back({"weather-main/" + name, data});
  return store::testzip::write(entries);
}

// A receipt as the store would leave it. Callers pass the digest of the folder as it stands at
// that moment, so the receipt describes an unedited copy.
store::PluginReceipt store_receipt(std::string version, std::string digest) {
  return {.repo_id = 7,
          .name_with_owner = "someone/weather",
          .path = "plugins/weather",
          .version = std::move(version),
          .commit = std::string(40, 'a'),
          .tree_oid = std::string(40, 'b'),
          .installed_digest = std::move(digest),
          .installed_at = 1};
}

// Holds a running supervisor and a store client on a scratch data root. The tests are plain
// synchronous code: each asynchronous call goes through testing::block_on on rt_, so it has
// finished, or failed, before the next line runs.
class LocalZipInstall : public ::testing::Test {
 public:
  LocalZipInstall() {
    testing::write_file(legal::acceptance_path(root()),
                        legal::acceptance_text(legal::terms_version(), 1));
    // These must be set before the supervisor starts, since they are handed over in that call. The
    // short waits keep a plugin that exits at once from slowing the tests.
    timings_.folder_quiet = 150ms;
    timings_.runtime.backoff_unit = 20ms;
    timings_.runtime.exit_wait = 300ms;
    timings_.runtime.term_wait = 200ms;
    auto started = testing::block_on(rt_, [&] {
      return plugins::start_plugin_supervisor(rt_, root(), plugins::SupervisorOptions{},
                                              providers::ProviderHub(rt_), timings_);
    });
    EXPECT_TRUE(started);
    supervisor_.emplace(started->supervisor);
    // The client takes its locks from the supervisor, so the supervisor has to exist first. One of
    // them is the install permit that a test below takes to play a second install.
    auto client =
        store::StoreClient::open(root(), started->settings, nullptr,
                                 {.endpoint = "https://store.test/",
                                  .app_version = "1.5.0",
                                  .catalog_key = *store::decode_catalog_key(signer_.public_key()),
                                  .locks = supervisor_->store_locks()});
    EXPECT_TRUE(client);
    client_ = *client;
  }
  // The client goes first because it was opened with the supervisor's locks; the supervisor is
  // then shut down while rt_, which has to run that shutdown, still exists.
  ~LocalZipInstall() override {
    client_.reset();
    testing::block_on(
        rt_, [&] { return plugins::shutdown_supervisor(*supervisor_); }, 60s);
  }

  const fs::path& root() const { return root_.path(); }
  fs::path plugin_dir() const { return root() / "plugins" / "weather"; }
  // The path is the same on each call, so a second write replaces the earlier ZIP. The refusal
  // cases use this to swap the archive behind a confirmed path.
  fs::path write_zip(const std::string& bytes) {
    auto path = files_.path() / "weather.zip";
    testing::write_file(path, bytes);
    return path;
  }

  // First call of the confirmation flow. Its result carries the archive's hash and the digest of
  // the installed copy, which install() hands back as what the user agreed to.
  std::expected<ZipInspection, store::StoreError> inspect(const fs::path& zip) {
    return testing::block_on(rt_, [&] { return inspect_local_zip(*client_, rt_, zip); });
  }
  // Second call of the flow. The hash and digest from the inspection go along with the path, so
  // the install can refuse if either the ZIP or the installed folder has changed in between. The
  // wait for the plugin's start defaults to 10s, well within the 60s that block_on allows for the
  // whole call.
  std::expected<InstallOutcome, store::StoreError> install(const fs::path& zip,
                                                           const ZipInspection& confirmed,
                                                           std::chrono::milliseconds wait = 10s) {
    // Clearing here makes reports_ hold the phases of the latest install only; a refused install
    // therefore leaves it empty.
    reports_.clear();
    return testing::block_on(
        rt_,
        [&] {
          return install_local_zip(
              *client_, *supervisor_, {zip, confirmed.archive_sha256, confirmed.previous_digest},
              [this](store::InstallProgress p) { reports_.push_back(p.phase); },
              {.start_wait = wait});
        },
        60s);
  }
  // Inspects and installs, as a page does after the user confirmed.
  InstallOutcome install_files(const std::map<std::string, std::string>& files) {
    // The checks are EXPECT because gtest's ASSERT macros cannot be used in a function that
    // returns a value. A failed install is recorded there, and the caller gets a default outcome.
    auto zip = write_zip(zip_of(files));
    auto inspection = inspect(zip);
    EXPECT_TRUE(inspection) << inspection.error().message();
    auto outcome = install(zip, *inspection);
    EXPECT_TRUE(outcome) << outcome.error().message();
    return outcome ? *outcome : InstallOutcome{};
  }
  // Reads the receipts from disk on each call. No entry means that the store does not count the
  // plugin as its own, which is the expected state after a local install.
  std::optional<store::PluginReceipt> receipt() const {
    auto receipts = store::receipts::load_receipts(root());
    auto it = receipts.plugins.find("weather");
    if (it == receipts.plugins.end()) return std::nullopt;
    return it->second;
  }
  // No journal, and nothing of the install left in store/staging.
  void expect_clean_store() const {
    EXPECT_FALSE(store::journal::recovery_pending(root()));
    auto staging = store::journal::staging_dir(root());
    // The staging folder may stay behind as long as it is empty, so a missing folder and an empty
    // one both pass.
    if (fs::exists(staging)) EXPECT_TRUE(fs::is_empty(staging)) << "staging is not empty";
  }

  // Members are destroyed in reverse order, so the runtime declared first outlives the client, the
  // supervisor and the scratch directories.
  base::Runtime rt_;
  testing::ScratchDir root_, files_;
  testing::CatalogSigner signer_;
  plugins::SupervisorTimings timings_;
  std::optional<plugins::PluginSupervisor> supervisor_;
  std::shared_ptr<store::StoreClient> client_;
  std::vector<store::InstallPhase> reports_;
};

TEST_F(LocalZipInstall, InstallsThenReplacesAStoreCopyKeepingItsBackup) {
  // Subscribed before the install, so that the change it announces is already waiting when the
  // test looks for it further down.
  auto changes = client_->subscribe();
  testing::CaptureLogs logs;
  // Nothing is installed yet, so both the replaced version and the backup must be empty; the
  // update further down checks the opposite.
  auto first = install_files(version_files("1.0.0"));
  EXPECT_EQ(first.id, "weather");
  EXPECT_EQ(first.version, "1.0.0");
  EXPECT_EQ(first.replaced_version, std::nullopt);
  EXPECT_EQ(first.status, PluginStatus::kRunning);
  EXPECT_TRUE(first.settled);
  EXPECT_EQ(first.backup, std::nullopt);
  // kDone closes a successful install. The roll-back test expects the same list without it.
  EXPECT_EQ(reports_, (std::vector{store::InstallPhase::kInstalling, store::InstallPhase::kStarting,
                                   store::InstallPhase::kDone}));
  EXPECT_EQ(testing::file_tree(plugin_dir()), version_files("1.0.0"));
  EXPECT_FALSE(client_->state().pending) << "a local install leaves the store's record alone";
  expect_clean_store();
  auto line = logs.with_message("installed local plugin ZIP");
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0].level, log::Level::kInfo);
  EXPECT_EQ(line[0].target, "korvel_core::store::local");
  EXPECT_EQ(line[0].field("plugin"), "weather");
  EXPECT_EQ(line[0].field("version"), "1.0.0");
  auto change = changes.try_recv();
  ASSERT_TRUE(change && *change);
  EXPECT_EQ((*change)->reason, store::StoreChangeReason::kInstall);

  // As if the store had installed this copy: the inspection says so, the install makes the
  // plugin the user's own and keeps the old folder.
  const auto old_tree = testing::file_tree(plugin_dir());
  store::Receipts receipts;
  // The receipt is written straight to disk for the copy that is already there. That is enough for
  // the next inspection to report the plugin as a community one, with no download involved.
  receipts.plugins["weather"] = store_receipt("1.0.0", base::folder_digest(plugin_dir()).value());
  ASSERT_TRUE(store::receipts::write_receipts(root(), receipts));
  auto zip = write_zip(zip_of(version_files("2.0.0")));
  auto inspection = inspect(zip);
  ASSERT_TRUE(inspection) << inspection.error().message();
  EXPECT_TRUE(inspection->community);
  EXPECT_EQ(inspection->previous_version, "1.0.0");
  // The digest is that of the folder on disk; the install compares against it to notice edits made
  // after the inspection.
  EXPECT_EQ(inspection->previous_digest, base::folder_digest(plugin_dir()).value());
  auto update = install(zip, *inspection);
  ASSERT_TRUE(update) << update.error().message();
  EXPECT_EQ(update->replaced_version, "1.0.0");
  EXPECT_EQ(update->status, PluginStatus::kRunning);
  // Only a replacing install has a folder to keep. The backup must hold the 1.0.0 files as they
  // were, while plugins/weather already has those of 2.0.0.
  EXPECT_EQ(update->backup, store::journal::backup_dir(root(), "weather"));
  EXPECT_EQ(testing::file_tree(store::journal::backup_dir(root(), "weather")), old_tree);
  EXPECT_EQ(testing::file_tree(plugin_dir()), version_files("2.0.0"));
  // The receipt written above is gone: a local install takes the plugin out of the store's hands.
  EXPECT_EQ(receipt(), std::nullopt);
  expect_clean_store();
}

TEST_F(LocalZipInstall, RefusalsBeforeTheSwapLeavePluginsUntouched) {
  // One message serves three cases: a replaced ZIP, an edited installed file and a deleted plugin
  // folder.
  const std::string changed =
      "The ZIP or installed plugin changed since confirmation; select the ZIP again";
  // One refusal: what happens between the two calls, the exact message expected, and two switches
  // for the state around the install.
  struct Case {
    std::string name;
    // Runs between the inspection and the install; returns the path the install is given.
    std::function<fs::path(LocalZipInstall&, const fs::path& zip)> between;
    std::string error;
    // terms = false removes the acceptance file before the install; permit_taken = true holds the
    // install permit during it.
    bool terms = true, permit_taken = false;
  };
  // Some cases also fix the order of the checks. The oversized file is kMaxZipBytes + 1 times 'z',
  // neither a ZIP nor the confirmed archive, yet the size is what gets reported. The last case has
  // both missing terms and a taken permit, and the terms are named, so they are checked before the
  // permit.
  const Case cases[] = {
      {.name = "the ZIP was replaced",
       .between = [](LocalZipInstall& t,
                     const fs::path&) { return t.write_zip(zip_of(version_files("2.0.1"))); },
       .error = changed},
      {.name = "an installed file was edited",
       .between =
           [](LocalZipInstall& t, const fs::path& zip) {
             // The edit changes the folder's digest, which then no longer equals the one in the
             // inspection.
             testing::write_file(t.plugin_dir() / "lib" / "notes.txt", "edited");
             return zip;
           },
       .error = changed},
      {.name = "the installed plugin was deleted",
       .between =
           [](LocalZipInstall& t, const fs::path& zip) {
             // The inspection recorded a digest for the old copy, so a missing folder counts as a
             // change and is not treated as a first install.
             fs::remove_all(t.plugin_dir());
             return zip;
           },
       .error = changed},
      {.name = "a folder in the ZIP's place",
       .between = [](LocalZipInstall& t, const fs::path&) { return t.files_.path(); },
       .error = "Choose a regular ZIP file"},
      {.name = "the ZIP grew past 50 MiB",
       .between = [](LocalZipInstall& t,
                     const fs::path&) { return t.write_zip(std::string(kMaxZipBytes + 1, 'z')); },
       .error = "Plugin ZIP exceeds 50 MiB; select a smaller archive"},
      {.name = "another install holds the permit",
       .between = [](LocalZipInstall&, const fs::path& zip) { return zip; },
       .error = "another install is running; wait for it to finish",
       .permit_taken = true},
      {.name = "terms not accepted, before the permit",
       .between = [](LocalZipInstall&, const fs::path& zip) { return zip; },
       .error = "the terms of use are not accepted yet; accept them under Settings › Legal, then "
                "install again",
       .terms = false,
       .permit_taken = true},
  };
  install_files(version_files("1.0.0"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case that deletes the plugin leaves no folder behind, so the next one needs a new copy.
    // An edited file may stay, because each case inspects the folder afresh.
    if (!fs::exists(plugin_dir())) install_files(version_files("1.0.0"));
    // Written anew for each case, since some of them overwrite this very path; after the size
    // case, for example, it holds no archive at all.
    auto zip = write_zip(zip_of(version_files("2.0.0")));
    auto inspection = inspect(zip);
    ASSERT_TRUE(inspection) << inspection.error().message();
    auto given = c.between(*this, zip);
    // Taken after the case's own change, so that the comparison below shows only what the install
    // did and not the edit or deletion made on purpose.
    const auto before = testing::file_tree(plugin_dir());
    if (!c.terms) fs::remove(legal::acceptance_path(root()));
    // The guard lives in the loop body, so the permit is released at the end of the case, before
    // the next one may install again.
    std::optional<base::AsyncMutex::Guard> permit;
    if (c.permit_taken) permit = client_->locks().install.try_lock();

    auto got = install(given, *inspection);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.error);
    EXPECT_EQ(testing::file_tree(plugin_dir()), before);
    // Not even kInstalling was reported, so the refusal came before the install began its visible
    // work.
    EXPECT_TRUE(reports_.empty());
    expect_clean_store();
    // The data root is shared by the cases, so the acceptance goes back for whatever runs after
    // this one.
    if (!c.terms)
      testing::write_file(legal::acceptance_path(root()),
                          legal::acceptance_text(legal::terms_version(), 1));
  }
}

TEST_F(LocalZipInstall, AVersionThatExitsAtStartIsRolledBack) {
  install_files(version_files("1.0.0"));
  const auto old_tree = testing::file_tree(plugin_dir());
  store::Receipts receipts;
  // With a store receipt in place, the roll-back has two things to bring back, the folder and the
  // receipt, since a successful local install would have dropped the latter.
  receipts.plugins["weather"] = store_receipt("1.0.0", base::folder_digest(plugin_dir()).value());
  ASSERT_TRUE(store::receipts::write_receipts(root(), receipts));
  // Kept as raw text: the receipts file must match byte for byte afterwards, not just hold an
  // equal entry.
  const auto old_receipts = testing::read_file(store::receipts::receipts_path(root()));

  // Capturing starts only now, so the check at the end sees the log of the failing update and not
  // that of the first install.
  testing::CaptureLogs logs;
  auto zip = write_zip(zip_of(version_files("2.0.0", "crash")));
  auto inspection = inspect(zip);
  ASSERT_TRUE(inspection) << inspection.error().message();
  auto failed = install(zip, *inspection);
  ASSERT_FALSE(failed);
  // get returns a pointer that is null for any other kind of error, so the assertion below also
  // checks that the install failed at the start and not earlier.
  auto* start_failed = failed.error().get<store::StoreError::StartFailed>();
  ASSERT_TRUE(start_failed) << failed.error().message();
  EXPECT_TRUE(start_failed->rolled_back);
  // The text in the parentheses gives the reason of the failed start and is not fixed here, so
  // only the beginning and the end of the message are compared.
  EXPECT_TRUE(
      failed.error().message().starts_with("\"weather\" failed to start after the install ("))
      << failed.error().message();
  EXPECT_TRUE(failed.error().message().ends_with("); the previous state was restored"))
      << failed.error().message();
  // The list ends at kStarting: the swap had been made and the start tried, but kDone is never
  // reported for a version that is rolled back.
  EXPECT_EQ(reports_,
            (std::vector{store::InstallPhase::kInstalling, store::InstallPhase::kStarting}));
  EXPECT_EQ(testing::file_tree(plugin_dir()), old_tree);
  EXPECT_EQ(testing::read_file(store::receipts::receipts_path(root())), old_receipts);
  EXPECT_FALSE(fs::exists(store::journal::staging_dir(root()) / "weather.failed"));
  expect_clean_store();
  EXPECT_TRUE(
      logs.with_message("local update recovery failed; preserve the backup and journal").empty());
}

TEST_F(LocalZipInstall, AFirstInstallThatExitsAtStartLeavesNothing) {
  // With no earlier copy, the inspection has no previous version to confirm, and restoring the
  // previous state means removing the plugin.
  auto zip = write_zip(zip_of(version_files("1.0.0", "crash")));
  auto inspection = inspect(zip);
  ASSERT_TRUE(inspection) << inspection.error().message();
  auto failed = install(zip, *inspection);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().ends_with("the previous state was restored"))
      << failed.error().message();
  // The failed version was started before it was removed, so the check goes beyond its own folder:
  // its data folder, log file and backup must not exist either.
  EXPECT_FALSE(fs::exists(plugin_dir()));
  EXPECT_FALSE(fs::exists(root() / "data" / "weather"));
  EXPECT_FALSE(fs::exists(root() / "logs" / "plugin-weather.log"));
  EXPECT_FALSE(fs::exists(store::journal::backup_dir(root(), "weather")));
  EXPECT_EQ(receipt(), std::nullopt);
  expect_clean_store();
}

}  // namespace
}  // namespace korvel::store_install::local
