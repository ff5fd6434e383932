// A store install killed at every step of its transaction, and the recovery at the next
// start: plugins/<id> then holds exactly the old or the new tree with the receipt that belongs
// to it, no journal and no staging are left, and the next install goes through.
//
// The install runs in the store_crash helper program, which kills itself with SIGKILL.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "core/base/sha256.hpp"
#include "core/legal/acceptance.hpp"
#include "core/legal/documents.hpp"
#include "core/store/journal.hpp"
#include "core/store/receipts.hpp"
#include "tests/support/shell_command.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/testing.hpp"

namespace korvel::store {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

using testing::quoted;
using testing::run;

// What the helper gets for one listed version: catalog, signature and archive files.
struct Published {
  std::string version;
  fs::path catalog, signature, archive;
  std::map<std::string, std::string> tree;  // the plugin folder's files
};

enum class Ended : unsigned char { kInstalled, kFailed, kKilled };

class StoreCrash : public ::testing::Test {
 protected:
  StoreCrash() { run("git init -q " + quoted(repo_.path())); }

  // Commits plugins/clock at `version` (the fake plugin in `mode`) and writes the files the
  // helper serves.
  Published publish(const std::string& version, const std::string& mode = "") {
    Json command = Json::array({std::string(KORVEL_HELPER_DIR) + "/fake_plugin"});
    if (!mode.empty()) command.push_back(mode);
    const std::string manifest = Json{{"id", "clock"},
                                      {"name", "Clock"},
                                      {"version", version},
                                      {"protocolVersion", 1},
                                      {"runtime", "exec"},
                                      {"command", command},
                                      {"tiles", {{{"id", "main"}, {"name", "Main"}}}}}
                                     .dump();
    Published p{.version = version};
    p.tree = {{"korvel.json", manifest}, {"lib/notes.txt", "notes of " + version}};
    fs::remove_all(repo_ / "plugins");
    for (const auto& [name, content] : p.tree)
      testing::write_file(repo_ / "plugins/clock" / name, content);
    const std::string git = "git -C " + quoted(repo_.path()) + " ";
    run(git + "add -A");
    run(git + "-c user.name=t -c user.email=t@t.test commit -q -m " + version);
    const std::string commit = run(git + "rev-parse HEAD");
    const std::string tree = run(git + "rev-parse HEAD:plugins/clock");
    const fs::path dir = files_ / version;
    fs::create_directories(dir);
    p.archive = dir / "archive.zip";
    run(git + "archive --format=zip --prefix=clock-" + commit + "/ -o " + quoted(p.archive) +
        " HEAD");

    Json item = Json::parse(testing::catalog_item_json({.id = "clock", .version = version}));
    item["source"] = {{"commit", commit},
                      {"ref", "main"},
                      {"archiveUrl", "https://github.com/someone/clock/archive/" + commit + ".zip"},
                      {"treeOid", tree},
                      {"manifestSha256", base::sha256_hex(manifest)}};
    Json doc = Json::parse(testing::catalog_json({}));
    doc["items"] = Json::array({item});
    const std::string bytes = doc.dump();
    p.catalog = dir / "catalog.json";
    p.signature = dir / "catalog.json.sig";
    testing::write_file(p.catalog, bytes);
    testing::write_file(p.signature, signer_.sign(bytes));
    return p;
  }

  Ended install(const fs::path& root, const Published& p, const std::string& kill = "none") {
    // The terms are accepted in every data root the installs run in, and the store folder
    // holds a file of the user's that only looks like a temporary.
    if (!fs::exists(legal::acceptance_path(root))) {
      testing::write_file(legal::acceptance_path(root),
                          legal::acceptance_text(legal::terms_version(), 1));
      testing::write_file(root / "store/notes.tmp", "mine");
    }
    const std::string command = quoted(fs::path(KORVEL_HELPER_DIR) / "store_crash") + " " +
                                quoted(root) + " " + quoted(p.catalog) + " " + quoted(p.signature) +
                                " " + quoted(p.archive) + " " + signer_.public_key() + " clock " +
                                p.version + " " + kill + " >" +
                                quoted(root.parent_path() / "helper.out") + " 2>&1";
    const int status = std::system(command.c_str());
    const bool killed = (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ||
                        (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGKILL);
    if (killed) return Ended::kKilled;
    last_output_ = testing::read_file(root.parent_path() / "helper.out");
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Ended::kInstalled : Ended::kFailed;
  }

  std::optional<PluginReceipt> receipt(const fs::path& root) {
    auto receipts = receipts::load_receipts(root);
    auto it = receipts.plugins.find("clock");
    if (it == receipts.plugins.end()) return std::nullopt;
    return it->second;
  }

  // Start-up's recovery, then the state every kill must come back to: `folder` holds one of
  // the `allowed` trees (an empty one: no folder) and the receipt that matches it.
  void recover_and_check(const fs::path& root, const std::vector<const Published*>& allowed,
                         const std::optional<PluginReceipt>& old_receipt,
                         const Published* old_release) {
    auto recovered = journal::recover(root);
    ASSERT_TRUE(recovered) << recovered.error().message();
    EXPECT_FALSE(journal::recovery_pending(root));
    const fs::path staging = root / "store/staging";
    EXPECT_TRUE(!fs::exists(staging) || fs::is_empty(staging));
    // A kill inside an atomic write leaves its temporary beside the target; the recovery
    // removes it, and the look-alike planted before the kill stays.
    std::vector<std::string> temporaries;
    for (const auto& e : fs::directory_iterator(root / "store"))
      if (e.path().extension() == ".tmp") temporaries.push_back(e.path().filename());
    EXPECT_EQ(temporaries, std::vector<std::string>{"notes.tmp"});

    const auto now = testing::file_tree(root / "plugins/clock");
    auto r = receipt(root);
    if (now.empty()) {
      EXPECT_FALSE(fs::exists(root / "plugins/clock"));
      EXPECT_FALSE(r) << "a receipt without its folder";
      return;
    }
    const Published* match = nullptr;
    for (auto* p : allowed)
      if (p && p->tree == now) match = p;
    ASSERT_TRUE(match) << "plugins/clock holds a mixed tree";
    ASSERT_TRUE(r);
    EXPECT_EQ(r->version, match->version);
    EXPECT_EQ(r->installed_digest, *receipts::folder_digest(root / "plugins/clock"));
    if (match == old_release && old_receipt) EXPECT_EQ(r->installed_at, old_receipt->installed_at);
  }

  testing::ScratchDir repo_;
  testing::ScratchDir files_;
  testing::CatalogSigner signer_;
  std::string last_output_;
};

TEST_F(StoreCrash, AnUpdateKilledAtEachStepRecoversToTheOldOrTheNewTree) {
  const auto v1 = publish("1.0.0");
  const auto v2 = publish("2.0.0");
  const auto v3 = publish("3.0.0");
  for (const std::string kill : {"journal-write", "journal-written", "rename-1", "rename-2",
                                 "receipt-saved", "waiting", "journal-cleared"}) {
    SCOPED_TRACE(kill);
    testing::ScratchDir home;
    const fs::path root = home / "root";
    ASSERT_EQ(install(root, v1), Ended::kInstalled) << last_output_;
    const auto old_receipt = receipt(root);
    ASSERT_EQ(install(root, v2, kill), Ended::kKilled) << last_output_;
    recover_and_check(root, {&v1, &v2}, old_receipt, &v1);
    EXPECT_EQ(install(root, v3), Ended::kInstalled) << last_output_;
    EXPECT_EQ(testing::file_tree(root / "plugins/clock"), v3.tree);
  }
}

TEST_F(StoreCrash, ARollBackKilledAtEachStepRecoversToTheOldOrTheNewTree) {
  const auto v1 = publish("1.0.0");
  const auto broken = publish("2.0.0", "crash");
  const auto v3 = publish("3.0.0");
  for (const std::string kill : {"rename-3", "rename-4", "rollback-swapped",
                                 "rollback-receipt-saved", "rollback-journal-cleared"}) {
    SCOPED_TRACE(kill);
    testing::ScratchDir home;
    const fs::path root = home / "root";
    ASSERT_EQ(install(root, v1), Ended::kInstalled) << last_output_;
    const auto old_receipt = receipt(root);
    ASSERT_EQ(install(root, broken, kill), Ended::kKilled) << last_output_;
    recover_and_check(root, {&v1, &broken}, old_receipt, &v1);
    EXPECT_EQ(install(root, v3), Ended::kInstalled) << last_output_;
  }
}

TEST_F(StoreCrash, AFailedFirstInstallKilledDuringItsRemovalRecoversToNothingOrTheNewTree) {
  const auto broken = publish("1.0.0", "crash");
  const auto v2 = publish("2.0.0");
  for (const std::string kill : {"journal-written", "waiting", "rollback-deleted",
                                 "rollback-receipt-saved", "rollback-journal-cleared"}) {
    SCOPED_TRACE(kill);
    testing::ScratchDir home;
    const fs::path root = home / "root";
    ASSERT_EQ(install(root, broken, kill), Ended::kKilled) << last_output_;
    recover_and_check(root, {&broken}, std::nullopt, nullptr);
    EXPECT_EQ(install(root, v2), Ended::kInstalled) << last_output_;
  }
}

}  // namespace
}  // namespace korvel::store
