// A program for the crash tests of local ZIP installs: inspects and installs one plugin ZIP
// with the real supervisor and store client, and kills itself with SIGKILL at a chosen point.
//
//   local_zip_crash <data root> <ZIP file> <kill point> <catalog public key>
//
// Kill points: "none"; a step of the swap ("journal-written", "swapped", "receipt-saved",
// "waiting", "journal-cleared", "rollback-swapped", "rollback-deleted",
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
#include "core/base/oneshot.hpp"
#include "core/base/runtime.hpp"
#include "core/plugins/session/context.hpp"
#include "core/plugins/supervisor.hpp"
#include "core/plugins/supervisor_state.hpp"
#include "core/store/client.hpp"
#include "core/store/install/local.hpp"
#include "core/store/install/transaction.hpp"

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
  if (auto it = names.find(kill_point); it != names.end() && it->second == step) die();
}

// Reported just before the journal is written: its write is the next atomic one.
void on_progress(korvel::store::InstallProgress progress) {
  if (progress.phase != korvel::store::InstallPhase::kInstalling || kill_point != "journal-write")
    return;
  korvel::base::set_atomic_fault_hook_for_testing([](korvel::base::AtomicStep s) {
    if (s == korvel::base::AtomicStep::kRename) die();
    return korvel::base::FaultAction::kProceed;
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cout << "usage: local_zip_crash <root> <zip> <kill point> <key>\n";
    return 2;
  }
  const fs::path root = argv[1];
  const fs::path zip = argv[2];
  kill_point = argv[3];
  if (kill_point.starts_with("rename-")) kill_after_rename = std::stoi(kill_point.substr(7));
  korvel::store::install::set_swap_step_hook_for_testing(on_step);

  korvel::base::Runtime rt;
  int status = 1;
  auto [done_tx, done_rx] = korvel::base::make_oneshot<bool>();
  auto done = std::make_shared<korvel::base::OneshotSender<bool>>(std::move(done_tx));
  auto task = korvel::base::spawn(rt, "local zip crash", [&]() -> asio::awaitable<void> {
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
    auto client = korvel::store::StoreClient::open(
        root, started->settings, nullptr,
        {.endpoint = "https://store.test/",
         .app_version = "1.5.0",
         .catalog_key = *korvel::store::decode_catalog_key(argv[4]),
         .locks = supervisor.store_locks()});
    if (!client) {
      std::cout << client.error().message() << "\n";
    } else {
      auto inspection = co_await korvel::store::local::inspect_local_zip(**client, rt, zip);
      if (!inspection) {
        std::cout << inspection.error().message() << "\n";
      } else {
        // Named first: g++ 12 mishandles temporaries passed straight into co_await.
        korvel::store::local::ConfirmedZip confirmed{zip, inspection->archive_sha256,
                                                     inspection->previous_digest};
        korvel::store::InstallProgressCallback progress = on_progress;
        korvel::store::install::InstallOptions options{.start_wait = std::chrono::seconds(10)};
        auto outcome = co_await korvel::store::local::install_local_zip(
            **client, supervisor, std::move(confirmed), std::move(progress), options);
        if (outcome) {
          status = 0;
          std::cout << "installed\n";
        } else {
          std::cout << outcome.error().message() << "\n";
        }
      }
    }
    client = std::unexpected(korvel::store::StoreError::Busy{});
    co_await korvel::plugins::shutdown_supervisor(supervisor);
    done->send(true);
  });
  (void)done_rx.wait_blocking(std::chrono::seconds(60));
  std::cout.flush();
  return status;
}
