// A local ZIP install killed at each step of its transaction: the next start's recovery
// leaves plugins/<id> holding exactly the old or the new tree with the receipt that goes with
// it, no journal and an empty staging area, and the next install goes through.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include <nlohmann/json.hpp>

#include "core/base/folder_digest.hpp"
#include "core/legal/acceptance.hpp"
#include "core/legal/documents.hpp"
#include "core/store/journal.hpp"
#include "core/store/receipts.hpp"
#include "core/store/test_zip.hpp"
#include "tests/support/plugin_fixture.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/testing.hpp"

namespace korvel::store_install::local {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

using Files = std::map<std::string, std::string>;

// The version goes into both the manifest and lib/notes.txt, so the trees of two versions differ
// in both files and a mix of them equals neither. Keys are paths relative to the plugin folder,
// which lets the map be compared directly with testing::file_tree. A non-empty mode becomes the
// program's one argument: mode "crash" gives the command [program, "crash"].
Files crash_version_files(const std::string& version, const std::string& mode = "") {
  Json command = Json::array({testing::fake_plugin_program()});
  if (!mode.empty()) command.push_back(mode);
  Json manifest = {{"id", "weather"},
                   {"name", "Weather"},
                   {"version", version},
                   {"protocolVersion", 1},
                   {"runtime", "exec"},
                   {"command", command},
                   {"tiles", {{{"id", "main"}, {"name", "Main"}}}}};
  return {{"korvel.json", manifest.dump()}, {"lib/notes.txt", "notes of " + version}};
}

// How the helper ended. At most one field carries news: killed is true only for SIGKILL, and
// status stays -1 unless the helper exited by itself.
struct HelperRun {
  bool killed = false;
  int status = -1;
};

class LocalZipCrash : public ::testing::Test {
 protected:
  LocalZipCrash() {
    testing::write_file(legal::acceptance_path(root()),
                        legal::acceptance_text(legal::terms_version(), 1));
  }
  const fs::path& root() const { return root_.path(); }
  fs::path plugin_dir() const { return root() / "plugins" / "weather"; }

  // Runs the helper program on a ZIP of `files`.
  HelperRun install(const Files& files, const std::string& kill_point) {
    std::vector<store::testzip::Entry> entries;
    // The files sit under one enclosing folder in the archive, which the install strips:
    // "weather/korvel.json" ends up as plugins/weather/korvel.json.
    for (const auto& [name, data] : files) entries.push_back({"weather/" + name, data});
    const auto zip = files_.path() / "weather.zip";
    testing::write_file(zip, store::testzip::write(entries));
    const std::string program = std::string(KORVEL_HELPER_DIR) + "/local_zip_crash";
    // The order is the helper's command line: data root, ZIP, kill point, catalog key. The kill
    // point "none" lets the install run to its end.
    std::vector<std::string> args = {program, root().string(), zip.string(), kill_point,
                                     signer_.public_key()};
    pid_t pid = ::fork();
    if (pid == 0) {
      // argv points into the strings of args, so args must stay alive and unchanged until execv,
      // which also needs the closing null pointer. execv returns only when it fails; the child
      // then exits with 127, which the caller sees as status 127.
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    // Waiting for the child to end means that recovery, which the tests run in their own process,
    // never works on the files while the helper still does.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // SIGKILL gives {true, -1}, a normal exit with 0 gives {false, 0}, and a death by another
    // signal such as SIGSEGV gives {false, -1}, so a real crash of the helper is not taken for the
    // planned kill.
    return {WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL,
            WIFEXITED(status) ? WEXITSTATUS(status) : -1};
  }

  // The ZIP lives in a directory of its own, outside the data root that recovery works on.
  testing::ScratchDir root_, files_;
  testing::CatalogSigner signer_;
};

TEST_F(LocalZipCrash, RecoveryLeavesTheOldOrTheNewVersionWithItsReceipt) {
  struct Case {
    std::string kill_point;
    std::string mode;  // of the new version: "crash" exits at once, so the roll-back runs
  };
  // The first eight cases kill an install whose new version keeps running; the last six use a
  // version that exits at once, which is what leads into the roll-back steps. "waiting" is in both
  // groups because the helper can die there with either kind of version.
  const Case cases[] = {
      {"journal-write", ""},
      {"journal-written", ""},
      {"rename-1", ""},
      {"rename-2", ""},
      {"swapped", ""},
      {"receipt-saved", ""},
      {"waiting", ""},
      {"journal-cleared", ""},
      {"waiting", "crash"},
      {"rename-3", "crash"},
      {"rename-4", "crash"},
      {"rollback-swapped", "crash"},
      {"rollback-receipt-saved", "crash"},
      {"rollback-journal-cleared", "crash"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kill_point + " " + c.mode);
    // The cases share one data root, so each starts by dropping the plugins and the store's files;
    // the install of 1.0.0 below is then a first install.
    fs::remove_all(root() / "plugins");
    fs::remove_all(root() / "store");
    ASSERT_EQ(install(crash_version_files("1.0.0"), "none").status, 0);
    const auto old_tree = testing::file_tree(plugin_dir());
    // The old copy came from the store; a local install makes the plugin the user's own.
    store::Receipts receipts;
    receipts.plugins["weather"] = {.version = "1.0.0",
                                   .installed_digest = base::folder_digest(plugin_dir()).value()};
    ASSERT_TRUE(store::receipts::write_receipts(root(), receipts));
    const auto new_files = crash_version_files("2.0.0", c.mode);

    auto run = install(new_files, c.kill_point);
    // Without this check, a kill point that is never reached would let the helper finish, and the
    // rest of the case would pass without having tested recovery.
    ASSERT_TRUE(run.killed) << "exit status " << run.status;
    auto recovered = store::journal::recover(root());
    ASSERT_TRUE(recovered) << recovered.error().message();

    const auto tree = testing::file_tree(plugin_dir());
    auto after = store::receipts::read_receipts(root());
    ASSERT_TRUE(after);
    // The case does not say which version must survive a given kill point, only that tree and
    // receipt agree: the old tree with the 1.0.0 receipt, or the new tree with none. A mixed tree
    // falls into the else branch and fails the comparison with new_files.
    if (tree == old_tree) {
      ASSERT_EQ(after->plugins.count("weather"), 1u);
      EXPECT_EQ(after->plugins.at("weather").version, "1.0.0");
    } else {
      EXPECT_EQ(tree, new_files);
      EXPECT_EQ(after->plugins.count("weather"), 0u);
    }
    EXPECT_FALSE(store::journal::recovery_pending(root()));
    EXPECT_FALSE(fs::exists(store::journal::staging_dir(root())));

    // 3.0.0 matches neither earlier version, so finding its files shows that this install did the
    // work and that nothing left by the killed one blocked it.
    EXPECT_EQ(install(crash_version_files("3.0.0"), "none").status, 0);
    EXPECT_EQ(testing::file_tree(plugin_dir()), crash_version_files("3.0.0"));
  }
}

TEST_F(LocalZipCrash, AFirstInstallKilledDuringItsRollBackLeavesNothing) {
  for (const std::string kill_point : {"rollback-deleted", "rollback-receipt-saved"}) {
    SCOPED_TRACE(kill_point);
    fs::remove_all(root() / "plugins");
    fs::remove_all(root() / "store");
    auto run = install(crash_version_files("1.0.0", "crash"), kill_point);
    ASSERT_TRUE(run.killed) << "exit status " << run.status;
    auto recovered = store::journal::recover(root());
    ASSERT_TRUE(recovered) << recovered.error().message();
    // There was no earlier version to go back to, so the right end state is no folder and no
    // receipt, whichever of the two roll-back steps was cut short.
    EXPECT_FALSE(fs::exists(plugin_dir()));
    EXPECT_FALSE(store::journal::recovery_pending(root()));
    EXPECT_EQ(store::receipts::load_receipts(root()).plugins.count("weather"), 0u);
    EXPECT_EQ(install(crash_version_files("1.0.1"), "none").status, 0);
  }
}

}  // namespace
}  // namespace korvel::store_install::local
