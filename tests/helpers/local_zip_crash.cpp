// A program for the crash tests of local ZIP installs: inspects and installs one plugin ZIP
// with the real supervisor and store client, and kills itself with SIGKILL at a chosen point.
//
//   local_zip_crash <data root> <ZIP file> <kill point> <catalog public key>
//
// Kill points as crash_points.hpp lists them; "journal-write" dies once the journal's
// temporary file is written, not yet renamed.
//
// Exit status: 0 installed, 1 refused or failed (the message on stdout), 2 bad arguments.
#include <iostream>
#include <string>

#include "core/store/client.hpp"
#include "core/store_install/local.hpp"
#include "tests/helpers/crash_points.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// Reported just before the journal is written: its write is the next atomic one.
void on_progress(korvel::store::InstallProgress progress) {
  if (progress.phase == korvel::store::InstallPhase::kInstalling &&
      korvel::crash::kill_point == "journal-write")
    korvel::crash::die_before_next_atomic_rename();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cout << "usage: local_zip_crash <root> <zip> <kill point> <key>\n";
    return 2;
  }
  const fs::path root = argv[1];
  const fs::path zip = argv[2];
  korvel::crash::set_kill_point(argv[3], korvel::crash::die_at_step);

  return korvel::crash::run_with_supervisor(
      root, "local zip crash", std::chrono::seconds(60),
      [&](korvel::plugins::PluginSupervisor supervisor,
          std::shared_ptr<korvel::config::ConfigWatcher> settings) -> asio::awaitable<int> {
        auto client = korvel::store::StoreClient::open(
            root, settings, nullptr,
            {.endpoint = "https://store.test/",
             .app_version = "1.5.0",
             .catalog_key = *korvel::store::decode_catalog_key(argv[4]),
             .locks = supervisor.store_locks()});
        if (!client) {
          std::cout << client.error().message() << "\n";
          co_return 1;
        }
        auto inspection = co_await korvel::store_install::local::inspect_local_zip(
            **client, *supervisor.state().runtime, zip);
        if (!inspection) {
          std::cout << inspection.error().message() << "\n";
          co_return 1;
        }
        // Named first: g++ 12 mishandles temporaries passed straight into co_await.
        korvel::store_install::local::ConfirmedZip confirmed{zip, inspection->archive_sha256,
                                                             inspection->previous_digest};
        korvel::store::InstallProgressCallback progress = on_progress;
        korvel::store_install::InstallOptions options{.start_wait = std::chrono::seconds(10)};
        auto outcome = co_await korvel::store_install::local::install_local_zip(
            **client, supervisor, std::move(confirmed), std::move(progress), options);
        if (!outcome) {
          std::cout << outcome.error().message() << "\n";
          co_return 1;
        }
        std::cout << "installed\n";
        co_return 0;
      });
}
