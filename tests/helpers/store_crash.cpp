// A program for the crash tests of store installs: runs one plugin install from the store
// with the real supervisor and store client, and kills itself with SIGKILL at a chosen point.
//
//   store_crash <data root> <catalog file> <signature file> <archive file> <public key>
//               <plugin id> <version> <kill point>
//
// The network is a stand-in that answers the catalog, its signature and the archive from the
// given files. Kill points: "none"; a step of the swap ("journal-written", "swapped",
// "receipt-saved", "waiting", "journal-cleared", "rollback-swapped", "rollback-deleted",
// "rollback-receipt-saved", "rollback-journal-cleared"); "journal-write" (the journal's
// temporary file is written, not yet renamed); "rename-N" (after the N-th folder rename of the
// supervisor, the roll-back's renames counting on from the swap's).
//
// Exit status: 0 installed, 1 refused or failed (the message on stdout), 2 bad arguments.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>

#include "core/base/atomic_file.hpp"
#include "core/base/fs_tree.hpp"
#include "core/base/oneshot.hpp"
#include "core/base/runtime.hpp"
#include "core/plugins/session/context.hpp"
#include "core/plugins/supervisor.hpp"
#include "core/plugins/supervisor_state.hpp"
#include "core/store/client.hpp"
#include "core/store/install/install.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using korvel::store::install::SwapStep;

std::string kill_point;
std::atomic<int> renames{0};
int kill_after_rename = 0;

[[noreturn]] void die() {
  ::raise(SIGKILL);
  std::abort();
}

void on_step(SwapStep step) {
  static const std::map<std::string, SwapStep> names = {
      {"journal-written", SwapStep::kJournalWritten},
      {"swapped", SwapStep::kSwapped},
      {"receipt-saved", SwapStep::kReceiptSaved},
      {"waiting", SwapStep::kWaiting},
      {"journal-cleared", SwapStep::kJournalCleared},
      {"rollback-swapped", SwapStep::kRollbackSwapped},
      {"rollback-deleted", SwapStep::kRollbackDeleted},
      {"rollback-receipt-saved", SwapStep::kRollbackReceiptSaved},
      {"rollback-journal-cleared", SwapStep::kRollbackJournalCleared}};
  if (step == SwapStep::kBeginning && kill_point == "journal-write") {
    // The next atomic write is the journal's: die once its temporary file is complete.
    korvel::base::set_atomic_fault_hook_for_testing([](korvel::base::AtomicStep s) {
      if (s == korvel::base::AtomicStep::kRename) die();
      return korvel::base::FaultAction::kProceed;
    });
  }
  if (auto it = names.find(kill_point); it != names.end() && it->second == step) die();
}

std::string read(const fs::path& path) {
  auto text = korvel::base::read_whole_file(path);
  if (!text) {
    std::cout << "cannot read " << path << "\n";
    std::exit(2);
  }
  return *text;
}

// The store's network, answered from files.
class FileHttp : public korvel::store::StoreHttp {
 public:
  FileHttp(std::string catalog, std::string signature, fs::path archive)
      : catalog_(std::move(catalog)),
        signature_(std::move(signature)),
        archive_(std::move(archive)) {}

  asio::awaitable<std::expected<korvel::store::StoreResponse, korvel::store::FetchError>> get(
      std::string url, std::optional<std::string>, std::uint64_t) override {
    co_return korvel::store::Body{url.ends_with(".sig") ? signature_ : catalog_, std::nullopt};
  }
  asio::awaitable<std::expected<std::uint64_t, korvel::store::FetchError>> download(
      std::string, fs::path destination, std::uint64_t, korvel::store::DownloadProgress) override {
    std::error_code ec;
    fs::copy_file(archive_, destination, fs::copy_options::overwrite_existing, ec);
    co_return fs::file_size(destination, ec);
  }

 private:
  std::string catalog_, signature_;
  fs::path archive_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 9) {
    std::cout << "usage: store_crash <root> <catalog> <signature> <archive> <key> <id> <version> "
                 "<kill point>\n";
    return 2;
  }
  const fs::path root = argv[1];
  const std::string id = argv[6], version = argv[7];
  kill_point = argv[8];
  if (kill_point.starts_with("rename-")) kill_after_rename = std::stoi(kill_point.substr(7));
  korvel::store::install::set_swap_step_hook_for_testing(on_step);

  korvel::base::Runtime rt;
  int status = 1;
  auto [done_tx, done_rx] = korvel::base::make_oneshot<bool>();
  auto done = std::make_shared<korvel::base::OneshotSender<bool>>(std::move(done_tx));
  auto task = korvel::base::spawn(rt, "store crash", [&]() -> asio::awaitable<void> {
    auto started = co_await korvel::plugins::start_plugin_supervisor(
        rt, root, korvel::plugins::SupervisorOptions{}, korvel::providers::ProviderHub(rt));
    if (!started) {
      std::cout << started.error().message() << "\n";
      done->send(true);
      co_return;
    }
    auto supervisor = started->supervisor;
    supervisor.state().rename_folder = [](const fs::path& from, const fs::path& to) {
      auto ec = korvel::plugins::rename_path(from, to);
      if (!ec && ++renames == kill_after_rename) die();
      return ec;
    };
    auto http = std::make_shared<FileHttp>(read(argv[2]), read(argv[3]), argv[4]);
    auto client = korvel::store::StoreClient::open(
        root, started->settings, http,
        {.endpoint = "https://store.test/",
         .app_version = "1.5.0",
         .catalog_key = *korvel::store::decode_catalog_key(argv[5]),
         .locks = supervisor.store_locks()});
    if (!client) {
      std::cout << client.error().message() << "\n";
    } else {
      auto outcome = co_await korvel::store::install::install_plugin(
          **client, supervisor, id, version, true, [](korvel::store::InstallProgress) {},
          {.start_wait = std::chrono::seconds(10)});
      if (outcome) {
        status = 0;
        std::cout << "installed " << korvel::store::install::install_outcome_json(*outcome).dump()
                  << "\n";
      } else {
        std::cout << outcome.error().message() << "\n";
      }
    }
    co_await korvel::plugins::shutdown_supervisor(supervisor);
    done->send(true);
  });
  if (!done_rx.wait_blocking(std::chrono::seconds(120))) {
    std::cout << "the install did not end\n";
    return 1;
  }
  std::cout.flush();
  return status;
}
