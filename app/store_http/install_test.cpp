// Plugin installs from the store over the real network access: a scratch git repository
// whose `git archive` is served through the github.com → codeload redirect, catalogs signed at
// test time, and the real plugin supervisor running the fake exec plugin.
#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "app/store_http/client.hpp"
#include "core/base/fs_tree.hpp"
#include "core/base/runtime.hpp"
#include "core/base/sha256.hpp"
#include "core/config/watcher.hpp"
#include "core/legal/acceptance.hpp"
#include "core/legal/documents.hpp"
#include "core/plugins/session/context.hpp"
#include "core/plugins/supervisor.hpp"
#include "core/plugins/supervisor_state.hpp"
#include "core/store/client.hpp"
#include "core/store/journal.hpp"
#include "core/store/receipts.hpp"
#include "core/store_install/install.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/shell_command.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/testing.hpp"

namespace korvel::store_http {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using plugins::PluginStatus;
using store::InstallPhase;
using store::StoreError;
using store_install::InstallOutcome;

using testing::quoted;
using testing::run;

// One commit of the scratch repository, as the catalog lists it.
struct Release {
  // Commit id as `git rev-parse HEAD` prints it. It becomes part of both served paths and of the
  // listing's archiveUrl, and is what the receipt must repeat.
  std::string commit;
  std::string tree;  // of the item's folder
  // Taken over the exact korvel.json text handed to commit(), so a listing built from this release
  // matches the manifest in the archive unless a patch changes it.
  std::string manifest_sha256;
  // The bytes themselves, not a path, so a release stays usable after the repository has moved on
  // to its next commit.
  std::string zip;  // what GitHub's archive of the commit holds
};

// A repository "someone/<id>" with the plugin in plugins/<id>.
class GitRepo {
 public:
  // Members are initialised in declaration order, so dir_ exists by the time the body runs git in
  // it.
  explicit GitRepo(std::string id) : id_(std::move(id)) {
    run("git init -q " + quoted(dir_.path()));
  }
  // Replaces the plugin folder's files with `files` and commits.
  Release commit(const std::map<std::string, std::string>& files) {
    // The folder is emptied first, so a file left out of `files` is gone from the new commit too;
    // `add -A` below records the deletion.
    const fs::path folder = dir_.path() / "plugins" / id_;
    fs::remove_all(folder);
    for (const auto& [name, content] : files) testing::write_file(folder / name, content);
    // The counter gives every commit a change. Without it, committing the same files twice
    // running, as the first two download failure cases do, would make `git commit` fail with
    // nothing to commit. The README lies outside plugins/<id>, so the folder's tree id doesn't
    // move with it.
    testing::write_file(dir_.path() / "README.md", "# " + id_ + " " + std::to_string(++count_));
    const std::string git = "git -C " + quoted(dir_.path()) + " ";
    run(git + "add -A");
    // Name and email are passed for this one command, so the commit works on a machine with no git
    // identity configured.
    run(git + "-c user.name=t -c user.email=t@t.test commit -q -m release");
    Release r;
    r.commit = run(git + "rev-parse HEAD");
    // `HEAD:<path>` names the tree object of that folder, not the commit's root tree. Two commits
    // with the same plugin files have different commit ids but the same tree id here.
    r.tree = run(git + "rev-parse HEAD:plugins/" + id_);
    // at() throws when `files` has no korvel.json, so every commit made through this class must
    // include one.
    r.manifest_sha256 = base::sha256_hex(files.at("korvel.json"));
    // Inside the repository's own folder: the same files committed in the same second give
    // the same commit id in another test process, which must not share the file.
    const fs::path zip = dir_.path() / ".git" / (id_ + "-" + r.commit + ".zip");
    // The whole repository goes into the archive, README included, under one top folder. For
    // "clock" the plugin ends up at clock-<commit>/plugins/clock/. Writing the zip below .git
    // keeps it out of the next `add -A`.
    run(git + "archive --format=zip --prefix=" + id_ + "-" + r.commit + "/ -o " + quoted(zip) +
        " HEAD");
    // The bytes are read before the file is removed; the release carries them from here on.
    r.zip = testing::read_file(zip);
    fs::remove(zip);
    return r;
  }

 private:
  std::string id_;
  testing::ScratchDir dir_;
  // Number of commits so far, written into the README to keep each commit different from the last.
  int count_ = 0;
};

// An exec plugin running the fake plugin program in `mode` ("" runs normally, "crash" exits
// at once, "hang-init" never answers its start).
std::string exec_manifest(const std::string& id, const std::string& version,
                          const std::string& mode = "") {
  // An empty mode adds no argument at all: the command is [program] for a normal run and [program,
  // "crash"] for a crashing one.
  Json command = Json::array({KORVEL_FAKE_PLUGIN});
  if (!mode.empty()) command.push_back(mode);
  // The indented dump is the manifest text as committed, and its digest is taken over these
  // characters, indentation included.
  return Json{{"id", id},
              {"name", "Fake " + id},
              {"version", version},
              {"protocolVersion", 1},
              {"runtime", "exec"},
              {"command", command},
              {"tiles", {{{"id", "main"}, {"name", "Main"}}}}}
      .dump(2);
}

// The catalog entry of `release`, with `patch` merged over it.
Json plugin_item(const std::string& id, const std::string& version, const Release& release,
                 const Json& patch = Json::object()) {
  // `id` serves as repository name, folder name and plugin id at once, and archiveUrl is spelled
  // exactly like the first route serve_release() sets up. Change one and the other must follow.
  Json item = {
      {"kind", "plugin"},
      {"id", id},
      {"name", id + " name"},
      {"version", version},
      {"author", {{"login", "someone"}, {"url", "https://github.com/someone"}}},
      {"repo",
       {{"id", 7},
        {"url", "https://github.com/someone/" + id},
        {"nameWithOwner", "someone/" + id}}},
      {"path", "plugins/" + id},
      {"updatedAt", "2026-01-01T00:00:00Z"},
      {"detailSha256", std::string(64, '0')},
      {"runtime", "exec"},
      {"source",
       {{"commit", release.commit},
        {"ref", "main"},
        {"archiveUrl", "https://github.com/someone/" + id + "/archive/" + release.commit + ".zip"},
        {"treeOid", release.tree},
        {"manifestSha256", release.manifest_sha256}}}};
  // A JSON merge patch goes into nested objects key by key but replaces arrays whole. For example
  // {"source": {"treeOid": "cc…"}} swaps the tree id and keeps commit, archiveUrl and
  // manifestSha256.
  item.merge_patch(patch);
  return item;
}

// Whether the journal was on disk at each step the install passed, in order.
std::vector<std::pair<store_install::SwapStep, bool>> journal_at_step;
// record_journal() receives just the step, so it finds the data root here. A test must set this,
// and clear the vector above, before it installs the hook.
fs::path journal_root;
void record_journal(store_install::SwapStep step) {
  // The journal is looked up at the moment of the step, so the pairs show when the file appeared
  // and went, not just how things ended.
  journal_at_step.emplace_back(step, store::journal::recovery_pending(journal_root));
}

// Shared setup for the install tests: a local HTTPS server posing as the store and GitHub's hosts,
// a supervisor on the data root, and a store client that shares the supervisor's settings and
// locks. A test commits a release, serves its archive, publishes a signed catalog that lists it,
// then installs and inspects the disk, the receipts, the progress reports and the plugin status.
// Teardown drops the client first and then shuts the supervisor down while the runtime is still
// alive.
class StoreInstall : public ::testing::Test {
 protected:
  StoreInstall()
      : server_(server_dir_.path(), {"store.test", "github.com", "codeload.github.com"}) {
    // Short waits keep the tests quick. They have to be set before the supervisor starts below,
    // because they are handed to it there.
    timings_.folder_quiet = 150ms;
    timings_.runtime.backoff_unit = 20ms;
    timings_.runtime.exit_wait = 300ms;
    timings_.runtime.term_wait = 200ms;
    auto started = testing::block_on(rt_, [&] {
      return plugins::start_plugin_supervisor(rt_, root_.path(), plugins::SupervisorOptions{},
                                              providers::ProviderHub(rt_), timings_);
    });
    EXPECT_TRUE(started);
    supervisor_.emplace(started->supervisor);
    // The client opened next gets this same settings object, so a plugin deactivated through
    // settings_ is deactivated for the supervisor and the store alike.
    settings_ = started->settings;
    // Opened last, since open() needs settings_ and the supervisor's locks.
    client_ = open(root_.path());
  }
  // Writes an acceptance of the current terms version. An install on a root without this file is
  // refused before any other check.
  static void accept_terms(const fs::path& root) {
    testing::write_file(legal::acceptance_path(root),
                        legal::acceptance_text(legal::terms_version(), 1));
  }
  ~StoreInstall() override {
    // The client was opened with the supervisor's locks, so the fixture lets go of it before the
    // supervisor shuts down.
    client_.reset();
    testing::block_on(
        rt_, [&] { return plugins::shutdown_supervisor(*supervisor_); }, 60s);
  }

  // A client on `root`, where the terms of use are accepted.
  std::shared_ptr<store::StoreClient> open(const fs::path& root) {
    // Done for every root opened here, so a test on a fresh folder gets past the terms gate; a
    // test of the gate has to remove the file afterwards.
    accept_terms(root);
    // Takes the program's own client configuration and changes just the trusted CA file and where
    // the three hosts connect to. URLs, host names and redirect handling therefore stay as in real
    // use while the traffic reaches the local server.
    auto aimed = [&](http::ClientOptions o) {
      o.ca_file = server_.ca_file();
      for (auto host : {"store.test", "github.com", "codeload.github.com"})
        o.connect_to.push_back(server_.connect_to(host));
      return *http::Client::build(std::move(o));
    };
    // The host of a URL selects the client: "store.test" uses the first one, GitHub's hosts use
    // the download one.
    auto http = std::make_shared<StoreHttpClient>("store.test", aimed(store_client_config()),
                                                  aimed(download_client_config()));
    // The admission tests depend on these values: 1.5.0 is the version that listings' minimums are
    // compared with, "base-one" is the id that counts as bundled, and the catalog key belongs to
    // the signer publish() uses.
    auto client =
        store::StoreClient::open(root, settings_, http,
                                 {.endpoint = "https://store.test/",
                                  .app_version = "1.5.0",
                                  .catalog_key = *store::decode_catalog_key(signer_.public_key()),
                                  .base_plugin_ids = {"base-one"},
                                  .locks = supervisor_->store_locks()});
    EXPECT_TRUE(client);
    // A failed open is recorded as a test failure and gives a null pointer, as an ASSERT can't be
    // used in a function that returns a value.
    return client ? *client : nullptr;
  }

  // Lists `items` in the signed catalog and serves every release's archive on GitHub's
  // hosts, the web host redirecting to the archive host.
  void publish(const std::vector<Json>& items, const std::vector<std::string>& blocklist = {}) {
    // The support helper supplies a catalog document with the blocklist, and the items are put in
    // afterwards. Each call replaces the listing as a whole, so an item left out is no longer
    // listed.
    Json doc = Json::parse(testing::catalog_json({}, blocklist));
    doc["items"] = items;
    // Dumped once: the signature covers these exact bytes, so the same string must be both signed
    // and served.
    const std::string bytes = doc.dump();
    testing::serve_catalog(server_, bytes, signer_.sign(bytes));
  }
  // Sets up the two steps of a download: the archive path answers with a 302 to the codeload path,
  // which returns the zip. publish() touches neither route, so a test that calls repo.commit()
  // itself must call this as well.
  void serve_release(const std::string& id, const Release& release) {
    const std::string codeload = "/someone/" + id + "/zip/" + release.commit;
    server_.route("/someone/" + id + "/archive/" + release.commit + ".zip",
                  testing::HttpsReply::redirect(302, "https://codeload.github.com" + codeload));
    server_.route(codeload, testing::HttpsReply::text(200, "application/zip", release.zip));
  }
  // Commits and serves a version but doesn't list it; the returned release still has to go through
  // plugin_item() and publish() before it can be installed.
  Release release(GitRepo& repo, const std::string& id, const std::string& version,
                  const std::string& mode = "") {
    // The helper file names its version, which lets a test tell an old tree from a new one by
    // content.
    auto r = repo.commit({{"korvel.json", exec_manifest(id, version, mode)},
                          {"lib/helper.txt", "helper of " + version}});
    serve_release(id, r);
    return r;
  }

  // Runs one install to its end and returns the outcome. `wait` limits how long the install waits
  // for the plugin to start; a null `client` means the fixture's own. Reports pile up in reports_
  // over several calls, so a test that checks the reports of a later install clears it first.
  std::expected<InstallOutcome, StoreError> install(const std::string& id,
                                                    const std::string& version,
                                                    bool confirm = false,
                                                    std::chrono::milliseconds wait = 10s,
                                                    store::StoreClient* client = nullptr) {
    // A different client brings its own data root, while the supervisor remains the fixture's.
    auto* c = client ? client : client_.get();
    return testing::block_on(
        rt_,
        [&] {
          return store_install::install_plugin(
              *c, *supervisor_, id, version, confirm,
              [this](store::InstallProgress p) { reports_.push_back(std::move(p)); },
              {.start_wait = wait});
        },
        60s);
  }
  // Reads the receipts from disk on each call, so it shows what was saved rather than what the
  // client remembers. An empty `root` means the fixture's data root.
  std::optional<store::PluginReceipt> receipt_of(const std::string& id, const fs::path& root = {}) {
    auto receipts = store::receipts::load_receipts(root.empty() ? root_.path() : root);
    auto it = receipts.plugins.find(id);
    if (it == receipts.plugins.end()) return std::nullopt;
    return it->second;
  }
  // No value means that the supervisor doesn't list the plugin at all, which is different from a
  // plugin that is listed but not running.
  std::optional<PluginStatus> status_of(const std::string& id) {
    for (auto& s : plugins::snapshot_plugins(*supervisor_))
      if (s.id == id) return s.status;
    return std::nullopt;
  }
  // Nothing of an install is left in store/staging and no journal exists.
  void expect_clean_store(const fs::path& root = {}) {
    const fs::path r = root.empty() ? root_.path() : root;
    EXPECT_FALSE(store::journal::recovery_pending(r));
    // A staging folder that was never created counts as clean, and so does one that exists but is
    // empty.
    auto staging = store_install::staging_dir(r);
    EXPECT_TRUE(!fs::exists(staging) || fs::is_empty(staging)) << "staging is not empty";
  }

  // Declaration order matters. The runtime comes first and is destroyed last, and server_dir_ must
  // precede server_, which is constructed with its path.
  base::Runtime rt_;
  testing::ScratchDir root_;
  testing::ScratchDir server_dir_;
  testing::HttpsServer server_;
  testing::CatalogSigner signer_;
  plugins::SupervisorTimings timings_;
  // Optional because it can be filled only in the constructor's body, after the timings are set.
  std::optional<plugins::PluginSupervisor> supervisor_;
  std::shared_ptr<config::ConfigWatcher> settings_;
  std::shared_ptr<store::StoreClient> client_;
  // Filled by the callback in install(), in the order the reports arrive.
  std::vector<store::InstallProgress> reports_;
};

// Follows one plugin through a first install and an update. The first half checks the order of
// journal steps, reports and change notices; the second checks that the old folder survives
// unchanged as the backup.
TEST_F(StoreInstall, FirstInstallRunsThenAnUpdateKeepsTheOldFolderAsBackup) {
  GitRepo repo("clock");
  auto v1 = release(repo, "clock", "1.0.0");
  publish({plugin_item("clock", "1.0.0", v1)});
  auto changes = client_->subscribe();
  // Each report is made before any install change goes out.
  std::vector<bool> change_before_report;
  // Empties the subscription and tells whether an install change was among what it held. As it
  // drains, a later call sees just what came after this one.
  auto drain_install_changes = [&] {
    bool seen = false;
    // Two checks per item: the outer value says something was received, the inner one whether it
    // holds a change. An item without a change is passed over.
    while (auto c = changes.try_recv())
      if (*c && (*c)->reason == store::StoreChangeReason::kInstall) seen = true;
    return seen;
  };

  journal_root = root_.path();
  journal_at_step.clear();
  store_install::set_swap_step_hook_for_testing(record_journal);
  // Calls install_plugin directly, because the callback has to look at the client's state and the
  // subscription at the moment of each report.
  auto first = testing::block_on(
      rt_,
      [&] {
        return store_install::install_plugin(
            *client_, *supervisor_, "clock", "1.0.0", false, [&](store::InstallProgress p) {
              // The client's state already holds the report when the callback gets it, so a reader
              // of the state is never behind the callback.
              EXPECT_EQ(client_->state().pending, p);
              change_before_report.push_back(drain_install_changes());
              reports_.push_back(std::move(p));
            });
      },
      60s);
  // Taken out before the first ASSERT, so a failed install can't leave the hook in place for the
  // tests that follow in this process.
  store_install::set_swap_step_hook_for_testing(nullptr);
  ASSERT_TRUE(first) << first.error().message();
  // The journal covers the swap, the receipt and the whole wait for the start.
  using store_install::SwapStep;
  // The flag is false just at the two ends: before the journal is written and after it is cleared.
  // A stop at any step between them would find a journal to recover from.
  EXPECT_EQ(journal_at_step,
            (std::vector<std::pair<SwapStep, bool>>{{SwapStep::kBeginning, false},
                                                    {SwapStep::kJournalWritten, true},
                                                    {SwapStep::kSwapped, true},
                                                    {SwapStep::kReceiptSaved, true},
                                                    {SwapStep::kWaiting, true},
                                                    {SwapStep::kJournalCleared, false}}));
  // A first install has nothing to replace, so replacedVersion and backup are written as null
  // rather than left out.
  EXPECT_EQ(store_install::install_outcome_json(*first).dump(),
            R"({"id":"clock","version":"1.0.0","replacedVersion":null,"status":"running",)"
            R"("error":null,"settled":true,"backup":null})");
  // The install change does go out, but after the last report: here it is found, while the check
  // below proves that no report came after one.
  EXPECT_TRUE(drain_install_changes());
  EXPECT_EQ(std::ranges::count(change_before_report, true), 0);
  EXPECT_FALSE(client_->state().pending);

  // downloading (0) first, then the download's own reports, then one of each phase.
  ASSERT_GE(reports_.size(), 6u);
  // Made before any byte has arrived, hence 0 received and no total.
  EXPECT_EQ(reports_.front(),
            (store::InstallProgress{store::ItemKind::kPlugin, "clock", InstallPhase::kDownloading,
                                    0, std::nullopt}));
  // Gathers the phases after the download. Those reports carry no byte counts, so a count left
  // over from the download would show up here.
  std::vector<InstallPhase> tail;
  for (auto& r : reports_)
    if (r.phase != InstallPhase::kDownloading) {
      tail.push_back(r.phase);
      EXPECT_EQ(r.received, 0u);
      EXPECT_FALSE(r.total);
    }
  EXPECT_EQ(tail, (std::vector<InstallPhase>{InstallPhase::kVerifying, InstallPhase::kInstalling,
                                             InstallPhase::kStarting, InstallPhase::kDone}));
  // The last four reports are the phases checked above, so the fifth from the end is the
  // download's final one. With the minimum of 6 reports that is index 1; the ASSERT_GE above keeps
  // the index in range. Its count must be the full size of the zip.
  EXPECT_EQ(reports_[reports_.size() - 5].received, v1.zip.size());

  auto receipt = receipt_of("clock");
  ASSERT_TRUE(receipt);
  // Repository, id and path must be those of the listing: 7 is the repo id that plugin_item() puts
  // there.
  EXPECT_EQ(receipt->name_with_owner, "someone/clock");
  EXPECT_EQ(receipt->repo_id, 7);
  EXPECT_EQ(receipt->path, "plugins/clock");
  EXPECT_EQ(receipt->version, "1.0.0");
  EXPECT_EQ(receipt->commit, v1.commit);
  EXPECT_EQ(receipt->tree_oid, v1.tree);
  // The digest is computed again from the installed folder after the start, so it also shows that
  // the folder still matches its receipt. A folder that doesn't match is treated as edited locally
  // by the next install.
  EXPECT_EQ(receipt->installed_digest, *store::receipts::folder_digest(root_ / "plugins/clock"));
  EXPECT_GT(receipt->installed_at, 0u);
  EXPECT_FALSE(receipt->blocked);
  // With no earlier version there is nothing to back up, and no empty backup folder is made
  // either.
  EXPECT_FALSE(fs::exists(store::journal::backup_dir(root_.path(), "clock")));
  // The install waited on the bus; the snapshot's status map follows the same event through
  // the supervisor's status tracker, a moment later.
  EXPECT_TRUE(testing::eventually([&] { return status_of("clock") == PluginStatus::kRunning; }));
  expect_clean_store();
  // Taken before the update, to compare with the backup afterwards.
  const auto old_tree = testing::file_tree(root_ / "plugins/clock");

  auto v2 = release(repo, "clock", "2.0.0");
  publish({plugin_item("clock", "2.0.0", v2)});
  reports_.clear();
  // Must exist before the install runs, or the line looked for below would not be captured.
  testing::CaptureLogs logs;
  auto second = install("clock", "2.0.0");
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->replaced_version, "1.0.0");
  EXPECT_EQ(second->backup, store::journal::backup_dir(root_.path(), "clock"));
  // The backup is the old folder file for file, not just its manifest.
  EXPECT_EQ(testing::file_tree(*second->backup), old_tree);
  EXPECT_EQ(testing::file_tree(root_ / "plugins/clock").at("lib/helper.txt"), "helper of 2.0.0");
  EXPECT_EQ(receipt_of("clock")->version, "2.0.0");
  auto line = logs.with_message("installed from the Zorevovar Uvevu");
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0].level, log::Level::kInfo);
  EXPECT_EQ(line[0].target, "korvel_core::store::install");
  // The replaced version is logged in its optional form, with Some(...) and quotes, unlike the
  // plain version field below.
  EXPECT_EQ(line[0].field("replaced"), "Some(\"1.0.0\")");
  EXPECT_EQ(line[0].field("version"), "2.0.0");
  expect_clean_store();
}

// The new version passes every check and is swapped in, then exits at its start. The install must
// fail and put back the old folder and the old receipts.
TEST_F(StoreInstall, AnUpdateThatExitsAtStartRestoresThePreviousState) {
  GitRepo repo("clock");
  auto v1 = release(repo, "clock", "1.0.0");
  publish({plugin_item("clock", "1.0.0", v1)});
  ASSERT_TRUE(install("clock", "1.0.0"));
  const auto old_tree = testing::file_tree(root_ / "plugins/clock");
  // Kept as raw text: the receipts must come back byte for byte, including the time of the first
  // install.
  const auto old_receipts = testing::read_file(store::receipts::receipts_path(root_.path()));

  // "crash" is just an argument in the manifest's command. Digest, tree and version all match the
  // listing, so nothing refuses this release before it runs.
  auto broken = release(repo, "clock", "2.0.0", "crash");
  publish({plugin_item("clock", "2.0.0", broken)});
  auto changes = client_->subscribe();
  testing::CaptureLogs logs;
  reports_.clear();
  auto failed = install("clock", "2.0.0");
  ASSERT_FALSE(failed);
  // get() gives a null pointer for any other kind of error, so the ASSERT below also checks the
  // error's type.
  auto* start_failed = failed.error().get<StoreError::StartFailed>();
  ASSERT_TRUE(start_failed) << failed.error().message();
  // Says that the restore itself succeeded; the message's ending must agree with it.
  EXPECT_TRUE(start_failed->rolled_back);
  EXPECT_TRUE(failed.error().message().ends_with("the previous state was restored"))
      << failed.error().message();

  EXPECT_EQ(testing::file_tree(root_ / "plugins/clock"), old_tree);
  EXPECT_EQ(testing::read_file(store::receipts::receipts_path(root_.path())), old_receipts);
  // Checked by name, so that a failed folder left in staging is reported as such and not just as a
  // staging folder that isn't empty.
  EXPECT_FALSE(fs::exists(store_install::staging_dir(root_.path()) / "clock.failed"));
  expect_clean_store();
  EXPECT_FALSE(client_->state().pending);
  bool install_change = false;
  // Reads until nothing is left, keeping an earlier hit. A rolled back install must still send an
  // install change.
  while (auto c = changes.try_recv())
    install_change = install_change || (*c && (*c)->reason == store::StoreChangeReason::kInstall);
  EXPECT_TRUE(install_change);
  // "Done" is reserved for success, so a failed start must end the reports without it.
  EXPECT_TRUE(
      std::ranges::none_of(reports_, [](auto& r) { return r.phase == InstallPhase::kDone; }));
  auto restored = logs.with_message("the new version failed to start; restored the previous one");
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(restored[0].level, log::Level::kWarn);
  EXPECT_EQ(restored[0].target, "korvel_core::store::install::rollback");
  // Polls here and below: a plugin snapshot takes its status from a tracker whose update
  // announces nothing.
  EXPECT_TRUE(testing::eventually([&] { return status_of("clock") == PluginStatus::kRunning; }));
}

// Without a previous version, rolling back means removing everything, and the plugin must drop out
// of the supervisor's list as well.
TEST_F(StoreInstall, AFirstInstallThatFailsToStartLeavesNothing) {
  GitRepo repo("clock");
  auto broken = release(repo, "clock", "1.0.0", "crash");
  publish({plugin_item("clock", "1.0.0", broken)});
  auto failed = install("clock", "1.0.0");
  ASSERT_FALSE(failed);
  auto* start_failed = failed.error().get<StoreError::StartFailed>();
  ASSERT_TRUE(start_failed) << failed.error().message();
  EXPECT_TRUE(start_failed->rolled_back);
  // More than the plugin folder has to go: its data folder, its log file and any backup are
  // checked too.
  for (auto path : {"plugins/clock", "data/clock", "logs/plugin-clock.log", "store/backups/clock"})
    EXPECT_FALSE(fs::exists(root_ / path)) << path;
  EXPECT_FALSE(receipt_of("clock"));
  expect_clean_store();
  EXPECT_TRUE(testing::eventually([&] { return !status_of("clock"); }));
}

TEST_F(StoreInstall, ADeactivatedPluginSettlesAtOnceEvenWhenItsStartIsRefused) {
  GitRepo repo("clock");
  publish({plugin_item("clock", "1.0.0", release(repo, "clock", "1.0.0"))});
  // Set before the plugin exists; the setting goes by id and applies once the folder appears.
  ASSERT_TRUE(settings_->set_plugin_active("clock", false));
  // Without a folder watcher the install asks for the start itself; the supervisor refuses
  // a deactivated plugin, which is only worth a debug line.
  supervisor_->state().watcher.lock_ignoring_poison()->reset();
  // The explicit start, and with it the refusal looked for below, depends on the folder watcher
  // being off, so this is made sure of first.
  ASSERT_FALSE(plugins::plugin_folder_watcher_running(*supervisor_));
  testing::CaptureLogs logs;
  auto outcome = install("clock", "1.0.0");
  ASSERT_TRUE(outcome) << outcome.error().message();
  // Deactivated counts as a final state: the install has nothing to wait for and succeeds, though
  // the plugin never ran.
  EXPECT_TRUE(outcome->settled);
  EXPECT_EQ(outcome->status, PluginStatus::kDeactivated);
  auto refused = logs.with_message("explicit start after the swap was refused");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].level, log::Level::kDebug);
  EXPECT_EQ(refused[0].field("plugin"), "clock");
  EXPECT_TRUE(receipt_of("clock"));
  expect_clean_store();
}

// A start that is merely slow is no failure. When the wait runs out the install returns success
// with settled false and the plugin still starting, and rolls nothing back.
TEST_F(StoreInstall, ASlowStartStaysInstalledUnsettled) {
  GitRepo repo("clock");
  publish({plugin_item("clock", "1.0.0", release(repo, "clock", "1.0.0", "hang-init"))});
  // 300 ms is the whole wait for the start; the plugin never answers, so it runs out.
  auto outcome = install("clock", "1.0.0", false, 300ms);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_FALSE(outcome->settled);
  EXPECT_EQ(outcome->status, PluginStatus::kStarting);
  EXPECT_FALSE(outcome->error);
  EXPECT_TRUE(fs::is_directory(root_ / "plugins/clock"));
  EXPECT_TRUE(receipt_of("clock"));
  // The journal is cleared even though the start is undecided, so a restart would not undo this
  // install.
  expect_clean_store();
}

// The terms gate comes first: without an acceptance an install is refused with its text, even
// while another install holds the permit, and asks the store for nothing.
TEST_F(StoreInstall, WithoutTheTermsAcceptedAnInstallIsRefusedBeforeTheBusyCheck) {
  // The fixture's client is already open at this point, so the refusal shows that the acceptance
  // is looked up at install time.
  fs::remove(legal::acceptance_path(root_.path()));
  // Holding the permit stands for another install in progress. If the busy check came first, its
  // text would be returned instead of the one about the terms.
  auto permit = client_->locks().install.try_lock();
  ASSERT_TRUE(permit);
  auto refused = install("clock", "1.0.0");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "the terms of use are not accepted yet; accept them under Settings › Legal, then "
            "install again");
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_FALSE(client_->state().pending);
}

// A refused second install must neither overwrite nor clear the progress record of the one that is
// running.
TEST_F(StoreInstall, ASecondInstallIsBusyAndLeavesTheFirstOnesRecord) {
  const store::InstallProgress first{store::ItemKind::kPlugin, "first", InstallPhase::kVerifying, 0,
                                     std::nullopt};
  auto permit = client_->locks().install.try_lock();
  ASSERT_TRUE(permit);
  // Puts the first install's record straight into the state, as no real install runs here.
  client_->with_state([&](store::StoreState& s) { s.pending = first; });
  auto busy = install("clock", "1.0.0");
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message(), "another install is running; wait for it to finish");
  EXPECT_EQ(client_->state().pending, first);
  EXPECT_TRUE(reports_.empty());
  EXPECT_TRUE(server_.requests().empty());
}

// Each admission rule in its order, on a data root of its own; a refusal writes nothing.
TEST_F(StoreInstall, AdmissionRulesRefuseWithTheirTexts) {
  // One release serves all the cases. Each is refused before a download, so its archive is never
  // fetched.
  GitRepo repo("clock");
  auto r = release(repo, "clock", "1.0.0");
  // An entry without a version blocks every version of the id, one with a version blocks just that
  // version. The first entry in the list that applies supplies the reason.
  const std::string block_all = R"({"kind":"plugin","id":"clock","reason":"all versions"})";
  const std::string block_one =
      R"({"kind":"plugin","id":"clock","version":"1.0.0","reason":"this one"})";
  const std::string other_block =
      R"({"kind":"plugin","id":"clock","version":"2.0.0","reason":"not this"})";
  // The same commit id in capitals. The cast to unsigned char is needed because toupper is
  // undefined for negative char values.
  const std::string upper = [&] {
    std::string c = r.commit;
    for (auto& ch : c) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return c;
  }();
  // The one spelling of archiveUrl that is accepted for this commit; a single added slash is
  // enough for a refusal.
  const std::string url = "https://github.com/someone/clock/archive/" + r.commit + ".zip";
  // The defaults describe a request that would be admitted, so a case names just what differs.
  // `{root}` in a message stands for the case's data root, which isn't known until the case runs.
  struct Case {
    std::string name;
    std::string id = "clock";
    Json patch = Json::object();
    std::vector<std::string> blocklist = {};
    std::function<void(const fs::path&)> setup = {};
    std::string expected_version = "1.0.0";
    std::string message;
  };
  // A case must pass the rules before its own. Minimum " 1.4.0 " is met despite its spaces and
  // 1.5.0-rc.1 is below 1.5.0, so those two cases get as far as the archiveUrl check. 1.6.0-beta.1
  // is above 1.5.0 and refused, and so is "1.5", which isn't a full version. An empty os list
  // allows no system rather than every one. The capital commit is refused even though its URL
  // matches it, so the message shows the same URL twice.
  const std::vector<Case> cases = {
      {.name = "empty id",
       .id = "",
       .message = R"("" is not a valid id; ids contain only [a-z0-9-])"},
      {.name = "upper case",
       .id = "Clock",
       .message = R"("Clock" is not a valid id; ids contain only [a-z0-9-])"},
      {.name = "underscore",
       .id = "clock_2",
       .message = R"("clock_2" is not a valid id; ids contain only [a-z0-9-])"},
      {.name = "non-ASCII",
       .id = "clöck",
       .message = R"("clöck" is not a valid id; ids contain only [a-z0-9-])"},
      {.name = "blank",
       .id = "clock 2",
       .message = R"("clock 2" is not a valid id; ids contain only [a-z0-9-])"},
      {.name = "pending journal",
       .setup =
           [](const fs::path& root) { testing::write_file(root / "store/transaction.json", ""); },
       .message =
           "cannot install a plugin {root}/store/transaction.json: store recovery is pending; "
           "preserve store/transaction.json and backups, resolve the recovery error in the "
           "log and restart korvel before installing or removing plugins"},
      {.name = "not listed",
       .id = "news",
       .message = R"("news" is not listed in the catalog; refresh the store)"},
      {.name = "listing moved",
       .expected_version = "0.9.0",
       .message =
           R"(the listing of "clock" changed since you looked (expected 0.9.0, now 1.0.0); refresh and try again)"},
      {.name = "base plugin",
       .id = "base-one",
       .message = R"("base-one" ships with korvel; bundled plugins cannot be replaced)"},
      {.name = "blocked, first matching entry",
       .blocklist = {other_block, block_all, block_one},
       .message = R"("clock" 1.0.0 is blocked by the store: all versions)"},
      {.name = "blocked, version entry first",
       .blocklist = {block_one, block_all},
       .message = R"("clock" 1.0.0 is blocked by the store: this one)"},
      {.name = "os and version both unmet",
       .patch = {{"requires", {{"os", {"windows", "macos"}}, {"korvel", "9.0.0"}}}},
       .message = R"("clock" needs one of: windows, macos; this korvel is 1.5.0 on linux)"},
      {.name = "empty os list",
       .patch = {{"requires", {{"os", Json::array()}}}},
       .message = R"("clock" needs one of: ; this korvel is 1.5.0 on linux)"},
      {.name = "pre-release above",
       .patch = {{"requires", {{"korvel", "1.6.0-beta.1"}}}},
       .message = R"("clock" needs korvel 1.6.0-beta.1 or newer; this korvel is 1.5.0 on linux)"},
      {.name = "minimum not SemVer",
       .patch = {{"requires", {{"os", {"linux"}}, {"korvel", "1.5"}}}},
       .message = R"("clock" needs korvel 1.5 or newer; this korvel is 1.5.0 on linux)"},
      {.name = "archive url with a trailing slash",
       .patch = {{"requires", {{"korvel", " 1.4.0 "}}}, {"source", {{"archiveUrl", url + "/"}}}},
       .message = "the listing of \"clock\" violates the catalog contract (archiveUrl " + url +
                  "/ is not " + url + "); refresh, and report this if it persists"},
      {.name = "upper-case commit",
       .patch = {{"requires", {{"korvel", "1.5.0-rc.1"}}},
                 {"source",
                  {{"commit", upper},
                   {"archiveUrl", "https://github.com/someone/clock/archive/" + upper + ".zip"}}}},
       .message = "the listing of \"clock\" violates the catalog contract (archiveUrl "
                  "https://github.com/someone/clock/archive/" +
                  upper +
                  ".zip is not "
                  "https://github.com/someone/clock/archive/" +
                  upper +
                  ".zip); refresh, and "
                  "report this if it persists"},
      {.name = "own plugin",
       .setup =
           [](const fs::path& root) {
             // A folder without a receipt belongs to the user. The manifest's content plays no
             // part, as "{}" is enough.
             testing::write_file(root / "plugins/clock/korvel.json", "{}");
           },
       .message = "\"clock\" exists as your own plugin in {root}/plugins/clock without a store "
                  "receipt; the store never replaces it — remove it first"},
      {.name = "edited since installed",
       .setup =
           [](const fs::path& root) {
             testing::write_file(root / "plugins/clock/korvel.json", "{}");
             // The receipt's digest, 64 times "f", doesn't match the folder, which is how a local
             // edit is recognised. `confirm` is false in all these cases, so the install stops and
             // asks.
             store::Receipts receipts;
             receipts.plugins["clock"] = {.version = "0.9.0",
                                          .installed_digest = std::string(64, 'f')};
             // An ASSERT in a lambda leaves just the lambda; the case itself goes on.
             ASSERT_TRUE(store::receipts::write_receipts(root, receipts));
           },
       .message = "\"clock\" was edited locally since the store installed it; confirm to replace "
                  "it (a backup is kept in {root}/store/backups/clock)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchDir root;
    // "news" is in the catalog, but as a theme, so the "not listed" case shows that a plugin
    // install looks at the kind as well as the id. "base-one" borrows clock's release, which is
    // never reached.
    publish({plugin_item("clock", "1.0.0", r, c.patch), plugin_item("base-one", "1.0.0", r),
             Json::parse(testing::catalog_item_json({.kind = "theme", .id = "news"}))},
            c.blocklist);
    // Runs before the client opens and before the snapshot below, so its files belong to the
    // starting state and aren't taken for something the install wrote.
    if (c.setup) c.setup(root.path());
    auto client = open(root.path());
    const auto before = testing::file_tree(root.path());
    // The server's request list grows over all cases, so each one looks just at the entries added
    // after this count.
    const auto requests = server_.requests().size();
    auto refused = install(c.id, c.expected_version, false, 10s, client.get());
    ASSERT_FALSE(refused);
    std::string expected = c.message;
    // Replaces every {root}, which is 6 characters long, with the real path.
    for (auto at = expected.find("{root}"); at != std::string::npos; at = expected.find("{root}"))
      expected.replace(at, 6, root.path().string());
    EXPECT_EQ(refused.error().message(), expected);
    // Nothing downloaded, nothing written beyond what a catalog refresh caches.
    for (auto i = requests; i < server_.requests().size(); ++i)
      EXPECT_TRUE(server_.requests()[i].target.starts_with("/catalog-v1.json"));
    auto after = testing::file_tree(root.path());
    // A refresh may cache the catalog under store/catalog…, so those files are left out; all the
    // others must be as before.
    std::erase_if(after, [](auto& kv) { return kv.first.starts_with("store/catalog"); });
    EXPECT_EQ(after, before);
    EXPECT_TRUE(reports_.empty());
  }
}

// Installing needs a catalog fetched just now. One in the cache can still be shown but doesn't
// admit an install.
TEST_F(StoreInstall, AnUnreachableStoreBlocksInstallsEvenWithACachedCatalog) {
  GitRepo repo("clock");
  publish({plugin_item("clock", "1.0.0", release(repo, "clock", "1.0.0"))});
  {
    // Asks for a version that isn't listed, so the catalog is fetched and cached but nothing is
    // installed.
    auto never = install("clock", "0.0.0");  // a refresh that worked; the version check refuses
    ASSERT_FALSE(never);
  }
  // Replaces the catalog's route, so the next refresh gets a 500.
  server_.route("/catalog-v1.json", testing::HttpsReply::text(500, "text/plain", "down"));
  auto refused = install("clock", "1.0.0");
  ASSERT_FALSE(refused);
  ASSERT_TRUE(refused.error().is<StoreError::StoreUnreachable>());
  // The refusal quotes the refresh error that the client keeps in its state, so both must be the
  // same text.
  const auto last = client_->state().last_error;
  ASSERT_TRUE(last);
  EXPECT_EQ(refused.error().message(), "the store could not be reached (" + *last +
                                           "); installing needs a fresh catalog — try again");
  // The failed refresh leaves the earlier catalog in place, which proves that the refusal above
  // came despite a cached copy.
  EXPECT_TRUE(client_->state().catalog);

  testing::ScratchDir fresh;
  // The temporary client lives until the end of this statement, so the raw pointer is valid for
  // the whole install.
  auto without = install("clock", "1.0.0", false, 10s, open(fresh.path()).get());
  EXPECT_TRUE(without.error().message().starts_with("the store could not be reached ("));
}

// What the install checks in the download, each failure leaving neither the archive nor
// the staged folder behind and the installed state untouched.
TEST_F(StoreInstall, DownloadAndVerificationFailuresLeaveNothingStaged) {
  GitRepo repo("clock");
  // Builds the files of a Python plugin from the exec manifest. No `entry` leaves the key out,
  // while "" writes an empty one; the last two cases expect the same refusal for both.
  auto python = [&](std::optional<std::string> entry,
                    std::map<std::string, std::string> extra = {}) {
    Json m = Json::parse(exec_manifest("clock", "1.0.0"));
    m["runtime"] = "python";
    m.erase("command");
    if (entry) m["entry"] = *entry;
    extra["korvel.json"] = m.dump();
    return extra;
  };
  using Check = bool (*)(const StoreError&);
  // `is` checks the kind of error and `message` a part of its text, so a case can't pass on the
  // right words from the wrong check.
  struct Case {
    std::string name;
    std::map<std::string, std::string> files;
    Json patch = Json::object();
    Check is;
    std::string message;  // a part of the message
    bool too_large = false;
  };
  const std::string base_manifest = exec_manifest("clock", "1.0.0");
  // Gives the listing the same runtime as the manifest, so the two agree and the entry is what is
  // at fault.
  const Json as_python = {{"runtime", "python"}};
  // Each case breaks one thing and leaves the rest matching. The limit is 50 × 1024 × 1024 =
  // 52428800 bytes. Versions must agree as written, so 1.0 is not 1.0.0. Backslashes aren't taken
  // as separators: "sub\..\main.py" doesn't lead to the main.py that is there. An entry that names
  // a folder counts as missing.
  const std::vector<Case> cases = {
      {.name = "50 MiB and one byte",
       .files = {{"korvel.json", base_manifest}},
       .is = [](const StoreError& e) { return e.is<StoreError::Fetch>(); },
       .message = "52428800",
       .too_large = true},
      {.name = "tree differs",
       .files = {{"korvel.json", base_manifest}},
       .patch = {{"source", {{"treeOid", std::string(40, 'c')}}}},
       .is = [](const StoreError& e) { return e.is<StoreError::TreeMismatch>(); },
       .message = "does not match the listed tree (" + std::string(40, 'c')},
      {.name = "manifest digest differs",
       .files = {{"korvel.json", base_manifest}},
       .patch = {{"source", {{"manifestSha256", std::string(64, 'd')}}}},
       .is = [](const StoreError& e) { return e.is<StoreError::DigestMismatch>(); },
       .message = "korvel.json"},
      {.name = "version 1.0 against 1.0.0",
       .files = {{"korvel.json", exec_manifest("clock", "1.0")}},
       .is = [](const StoreError& e) { return e.is<StoreError::VersionMismatch>(); },
       .message = "says version 1.0"},
      {.name = "entry with backslashes",
       .files = python("sub\\..\\main.py", {{"main.py", "x"}}),
       .patch = as_python,
       .is = [](const StoreError& e) { return e.is<StoreError::EntryMissing>(); },
       .message = "sub\\..\\main.py"},
      {.name = "entry names a folder",
       .files = python("lib", {{"lib/x.py", "x"}}),
       .patch = as_python,
       .is = [](const StoreError& e) { return e.is<StoreError::EntryMissing>(); },
       .message = "\"lib\""},
      // The manifest reader refuses these entries itself, before the install's own check.
      {.name = "entry above the folder",
       .files = python("../main.py", {{"main.py", "x"}}),
       .patch = as_python,
       .is = [](const StoreError& e) { return e.is<StoreError::Manifest>(); },
       .message = "\"entry\" must be a relative path inside the plugin folder"},
      {.name = "absolute entry",
       .files = python("/abs/main.py", {{"main.py", "x"}}),
       .patch = as_python,
       .is = [](const StoreError& e) { return e.is<StoreError::Manifest>(); },
       .message = "\"entry\" must be a relative path inside the plugin folder"},
      {.name = "empty entry",
       .files = python("", {{"main.py", "x"}}),
       .patch = as_python,
       .is = [](const StoreError& e) { return e.is<StoreError::Manifest>(); },
       .message = "requires an \"entry\" script file"},
      {.name = "no entry",
       .files = python(std::nullopt, {{"main.py", "x"}}),
       .patch = as_python,
       .is = [](const StoreError& e) { return e.is<StoreError::Manifest>(); },
       .message = "requires an \"entry\" script file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Manifest digest and tree id come from the files just committed, so without a patch they
    // match the listing even when the manifest's content is wrong.
    auto rel = repo.commit(c.files);
    serve_release("clock", rel);
    publish({plugin_item("clock", "1.0.0", rel, c.patch)});
    // Overrides the codeload route that serve_release() has just set; the redirect to it stays.
    // The reply is "x" repeated to one byte over the limit, 52428801 bytes.
    if (c.too_large)
      server_.route(
          "/someone/clock/zip/" + rel.commit,
          testing::HttpsReply{.body = "x", .repeat = store_install::kMaxArchiveBytes + 1});
    auto failed = install("clock", "1.0.0", false, 300ms);
    ASSERT_FALSE(failed);
    const std::string text = failed.error().message();
    EXPECT_TRUE(c.is(failed.error())) << text;
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    // The data root is shared by all cases, so anything left behind would also distort the ones
    // that follow.
    EXPECT_FALSE(fs::exists(root_ / "plugins/clock"));
    EXPECT_FALSE(receipt_of("clock"));
    expect_clean_store();
  }
}

// The counterpart to the refused entries above: an entry that names a real file in the folder must
// get through.
TEST_F(StoreInstall, APythonEntryThatIsAFilePassesTheChecks) {
  GitRepo repo("clock");
  Json m = Json::parse(exec_manifest("clock", "1.0.0"));
  m["runtime"] = "python";
  m.erase("command");
  m["entry"] = "main.py";
  auto rel = repo.commit({{"korvel.json", m.dump()}, {"main.py", "import sys\n"}});
  serve_release("clock", rel);
  // The listing's runtime is patched to match the manifest, as plugin_item() writes "exec".
  publish({plugin_item("clock", "1.0.0", rel, {{"runtime", "python"}})});
  auto result = install("clock", "1.0.0", false, 300ms);
  // Whatever the start brings here (no Python runtime need exist), the checks let it through.
  if (!result) {
    // A failed start is the one error allowed, since it comes after the checks; a manifest or
    // entry error would mean that they refused a good plugin.
    EXPECT_TRUE(result.error().is<StoreError::StartFailed>()) << result.error().message();
  }
  // Holds either way: a start that fails is rolled back, and one that is still going has its
  // journal cleared.
  expect_clean_store();
}

}  // namespace
}  // namespace korvel::store_http
