// A program for the crash tests of store installs: runs one plugin install from the store
// with the real supervisor and store client, and kills itself with SIGKILL at a chosen point.
//
//   store_crash <data root> <catalog file> <signature file> <archive file> <public key>
//               <plugin id> <version> <kill point>
//
// The network is a stand-in that answers the catalog, its signature and the archive from the
// given files. Kill points as crash_points.hpp lists them; "journal-write" dies once the
// journal's temporary file is written, not yet renamed.
//
// Exit status: 0 installed, 1 refused or failed (the message on stdout), 2 bad arguments.
#include <cstdio>
#include <iostream>
#include <string>

#include "core/base/fs_tree.hpp"
#include "core/store/client.hpp"
#include "core/store_install/install.hpp"
#include "tests/helpers/crash_points.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using korvel::store_install::SwapStep;

void on_step(SwapStep step) {
  // The next atomic write is the journal's.
  if (step == SwapStep::kBeginning && korvel::crash::kill_point == "journal-write")
    korvel::crash::die_before_next_atomic_rename();
  korvel::crash::die_at_step(step);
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
  korvel::crash::set_kill_point(argv[8], on_step);

  return korvel::crash::run_with_supervisor(
      root, "store crash", std::chrono::seconds(120),
      [&](korvel::plugins::PluginSupervisor supervisor,
          std::shared_ptr<korvel::config::ConfigWatcher> settings) -> asio::awaitable<int> {
        auto http = std::make_shared<FileHttp>(read(argv[2]), read(argv[3]), argv[4]);
        auto client = korvel::store::StoreClient::open(
            root, settings, http,
            {.endpoint = "https://store.test/",
             .app_version = "1.5.0",
             .catalog_key = *korvel::store::decode_catalog_key(argv[5]),
             .locks = supervisor.store_locks()});
        if (!client) {
          std::cout << client.error().message() << "\n";
          co_return 1;
        }
        auto outcome = co_await korvel::store_install::install_plugin(
            **client, supervisor, id, version, true, [](korvel::store::InstallProgress) {},
            {.start_wait = std::chrono::seconds(10)});
        if (!outcome) {
          std::cout << outcome.error().message() << "\n";
          co_return 1;
        }
        std::cout << "installed " << korvel::store_install::install_outcome_json(*outcome).dump()
                  << "\n";
        co_return 0;
      });
}
