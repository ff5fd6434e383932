// A plugin install from the store, to `done`, of a 2,000-file, 20 MiB archive: a scratch git
// repository's `git archive`, served on the loopback HTTPS server through the github.com →
// codeload redirect, listed in a catalog signed here with its real tree id and manifest
// digest; the real supervisor starts the tests' fake plugin from the installed folder.
//
// The floor is the same download client fetching the same archive into a file, plus a plain
// libzip loop writing every entry into a folder. Goal: the install within 2x of the floor.
//
// Install and floor runs alternate, each install on a fresh data root with its own
// supervisor and store client (set-up and shutdown are not timed). The phases come from the
// install's progress reports; "start wait" runs from `starting` to `done`.
#include <benchmark/benchmark.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/store_http/client.hpp"
#include "bench/fake_plugin.hpp"
#include "bench/temp_root.hpp"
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
#include "core/store_install/install.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/testing.hpp"

namespace korvel::bench {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Counts the manifest as well: the loop that writes the random files starts at 1 and makes 1,999
// of them.
constexpr int kFiles = 2000;
constexpr std::size_t kTotalBytes = 20 * 1024 * 1024;
// An odd count, so each median is a time that was really measured: the fourth of seven sorted
// values.
constexpr int kRuns = 7;
// Serves as plugin id, folder under `plugins/`, repository name in the URLs and prefix of the
// archive's top folder, so these agree with each other.
const std::string kId = "bulky";

// The command's output without its trailing line end; throws when it fails.
std::string sh(const std::string& command) {
  std::string out;
  // Standard error is folded into the output so that the exception below can carry the command's
  // own message.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + command);
  char buffer[4096];
  while (auto n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  // The pipe is read to its end before pclose, which waits for the command and returns its exit
  // status; anything but 0 throws.
  if (::pclose(pipe) != 0) throw std::runtime_error(command + ": " + out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Single quotes make the shell take spaces and `$` in a path literally.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The repository, its archive and the signed catalog, made once; the server answers for
// the store and GitHub's two hosts.
struct Published {
  // Members are built in this order and destroyed in reverse: the server is given `work.path`, so
  // the folder has to exist before it and outlive it.
  TempRoot work;
  testing::HttpsServer server{work.path, {"store.test", "github.com", "codeload.github.com"}};
  testing::CatalogSigner signer;
  std::string archive_url;
  std::uint64_t archive_bytes = 0;

  // The steps depend on each other: the files must be committed before the commit and tree ids can
  // be read, the archive needs the commit, and the catalog is signed last because it carries the
  // ids, the URL and the manifest digest.
  Published() {
    const fs::path repo = work.path / "repo";
    const fs::path folder = repo / "plugins" / kId;
    sh("git init -q " + quoted(repo));
    // Kept as one string because the same text is written to the folder and hashed for the
    // catalog; dumping it a second time with other formatting would change the digest.
    const std::string manifest = json{{"id", kId},
                                      {"name", "Bulky"},
                                      {"version", "1.0.0"},
                                      {"protocolVersion", 1},
                                      {"runtime", "exec"},
                                      {"command", json::array({fake_plugin()})},
                                      {"tiles", {{{"id", "main"}, {"name", "Main"}}}}}
                                     .dump(2);
    testing::write_file(folder / "korvel.json", manifest);
    // Random bytes, so that the archive is as large as the files: 20 MiB on the wire.
    std::mt19937_64 random(29);
    // 20,971,520 / 2,000 rounds down to 10,485 bytes a file. The loop below fills 1,310 words of 8
    // bytes, 10,480 in all, and the last 5 bytes stay zero.
    const std::size_t each = kTotalBytes / kFiles;
    std::string data(each, '\0');
    for (int i = 1; i < kFiles; ++i) {
      for (std::size_t at = 0; at + 8 <= each; at += 8) {
        const std::uint64_t word = random();
        std::memcpy(data.data() + at, &word, 8);
      }
      // Files are spread over forty folders, part0 to part39: file 41 lands in `part1/file41.bin`.
      // `data` is reused, since each pass overwrites its random words.
      testing::write_file(
          folder / ("part" + std::to_string(i % 40)) / ("file" + std::to_string(i) + ".bin"), data);
    }
    // Lies outside the plugin's folder, so the archive holds an entry that the tree id in the
    // catalog does not cover.
    testing::write_file(repo / "README.md", "# bulky\n");
    const std::string git = "git -C " + quoted(repo) + " ";
    sh(git + "add -A");
    // The identity is given on the command line so that the commit works on a machine where git
    // has no user configured.
    sh(git + "-c user.name=t -c user.email=t@t.test commit -q -m release");
    const std::string commit = sh(git + "rev-parse HEAD");
    // `HEAD:<path>` names the tree object of the plugin's folder alone, not that of the whole
    // repository.
    const std::string tree = sh(git + "rev-parse HEAD:plugins/" + kId);
    const fs::path zip = work.path / "archive.zip";
    // Puts every entry under one top folder, `bulky-<commit>/`. The trailing slash matters: git
    // only prepends the text, so without it the names would run together.
    sh(git + "archive --format=zip --prefix=" + kId + "-" + commit + "/ -o " + quoted(zip) +
       " HEAD");
    std::string archive = testing::read_file(zip);
    // The size has to be taken here, because the string is moved into the server's route further
    // down. The floor compares its download with it.
    archive_bytes = archive.size();

    archive_url = "https://github.com/someone/" + kId + "/archive/" + commit + ".zip";
    const std::string codeload = "/someone/" + kId + "/zip/" + commit;
    server.route("/someone/" + kId + "/archive/" + commit + ".zip",
                 testing::HttpsReply::redirect(302, "https://codeload.github.com" + codeload));
    server.route(codeload, testing::HttpsReply::text(200, "application/zip", std::move(archive)));

    // The fixture supplies a complete item and only its `source` is replaced, with values taken
    // from the repository made above.
    json item = json::parse(testing::catalog_item_json({.id = kId, .version = "1.0.0"}));
    item["source"] = {{"commit", commit},
                      {"ref", "main"},
                      {"archiveUrl", archive_url},
                      {"treeOid", tree},
                      {"manifestSha256", base::sha256_hex(manifest)}};
    json doc = json::parse(testing::catalog_json({}));
    doc["items"] = json::array({item});
    // Dumped once, so that the bytes signed and the bytes served are the same.
    const std::string bytes = doc.dump();
    testing::serve_catalog(server, bytes, signer.sign(bytes));
  }

  // Both clients keep their real store and download settings; only the certificate authority and
  // the connection targets change, so the public host names lead to the local server. Each call
  // builds new clients, so an install and a floor run share none.
  std::shared_ptr<store_http::StoreHttpClient> http() const {
    auto aimed = [&](http::ClientOptions o) {
      o.ca_file = server.ca_file();
      for (auto host : {"store.test", "github.com", "codeload.github.com"})
        o.connect_to.push_back(server.connect_to(host));
      return *http::Client::build(std::move(o));
    };
    return std::make_shared<store_http::StoreHttpClient>(
        "store.test", aimed(store_http::store_client_config()),
        aimed(store_http::download_client_config()));
  }
};

// Seconds from the call to each phase's first report, and to the end.
struct InstallRun {
  std::map<store::InstallPhase, double> phase_at;
  double total = 0;
};

// Sets up a data root, supervisor and store client, times only the install call, then shuts down.
// A failed install throws, but only after the shutdown.
InstallRun install_once(base::Runtime& rt, const Published& p) {
  TempRoot root;
  // The acceptance of the current terms is on disk before the supervisor starts on this root.
  testing::write_file(legal::acceptance_path(root.path),
                      legal::acceptance_text(legal::terms_version(), 1));
  auto started = testing::block_on(rt, [&] {
    return plugins::start_plugin_supervisor(rt, root.path, plugins::SupervisorOptions{},
                                            providers::ProviderHub(rt));
  });
  if (!started) throw std::runtime_error("the supervisor did not start");
  plugins::PluginSupervisor supervisor = started->supervisor;
  // The client is given the supervisor's own store locks, so the two work with one set of locks
  // for this data root.
  auto client =
      store::StoreClient::open(root.path, started->settings, p.http(),
                               {.endpoint = "https://store.test/",
                                .app_version = "1.5.0",
                                .catalog_key = *store::decode_catalog_key(p.signer.public_key()),
                                .locks = supervisor.store_locks()});
  if (!client) throw std::runtime_error(client.error().message());

  InstallRun run;
  const auto began = Clock::now();
  auto outcome = testing::block_on(
      rt,
      [&] {
        return store_install::install_plugin(
            **client, supervisor, kId, "1.0.0", false, [&](store::InstallProgress progress) {
              const std::chrono::duration<double> at = Clock::now() - began;
              // try_emplace keeps the first time of a phase: when a phase reports more than once,
              // the later reports change nothing.
              run.phase_at.try_emplace(progress.phase, at.count());
            });
      },
      120s);
  run.total = std::chrono::duration<double>(Clock::now() - began).count();
  // The error is held as text rather than thrown at once, so that the client is released and the
  // supervisor shut down on failure too. An install that returns without the plugin running also
  // counts as failed.
  std::string failure;
  if (!outcome)
    failure = outcome.error().message();
  else if (outcome->status != plugins::PluginStatus::kRunning)
    failure = "the plugin ended " + std::string(plugins::plugin_status_name(outcome->status));
  // Drops the client before the supervisor whose locks it was given.
  client->reset();
  testing::block_on(
      rt, [&] { return plugins::shutdown_supervisor(supervisor); }, 60s);
  if (!failure.empty()) throw std::runtime_error(failure);
  return run;
}

// Every entry of the archive written under `dest`, no checks, no hashing.
void plain_extract(const fs::path& archive_file, const fs::path& dest) {
  int error = 0;
  zip_t* archive = zip_open(archive_file.c_str(), ZIP_RDONLY, &error);
  if (!archive) throw std::runtime_error("libzip cannot open the archive");
  std::string buffer;
  // Names are used as stored, so the files land below `dest` in the archive's own top folder.
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(archive, i, 0, &st);
    const std::string name = st.name;
    const fs::path out = dest / name;
    // A name ending in a slash is a folder entry and has no content to read.
    if (name.ends_with('/')) {
      fs::create_directories(out);
      continue;
    }
    buffer.resize(st.size);
    zip_file_t* file = zip_fopen_index(archive, i, 0);
    zip_fread(file, buffer.data(), st.size);
    zip_fclose(file);
    fs::create_directories(out.parent_path());
    std::ofstream(out, std::ios::binary).write(buffer.data(), static_cast<long>(buffer.size()));
  }
  // Closes the archive without writing anything back, as it was only read.
  zip_discard(archive);
}

struct FloorRun {
  double download = 0, extract = 0;
};

// Uses a client made by the same `http()` as the install and starts from the same archive URL, so
// the redirect is part of the floor's download time too.
FloorRun floor_once(base::Runtime& rt, const Published& p) {
  TempRoot root;
  auto http = p.http();
  const fs::path archive = root.path / "archive.zip";
  FloorRun run;
  const auto began = Clock::now();
  auto downloaded = testing::block_on(
      rt,
      [&] {
        return http->download(p.archive_url, archive, store_install::kMaxArchiveBytes,
                              [](std::uint64_t, std::optional<std::uint64_t>) {});
      },
      120s);
  // Taken before the result is checked, this one reading ends the download time and starts the
  // extract time.
  const auto fetched = Clock::now();
  // Comparing the byte count as well keeps a short download from passing as a fast floor.
  if (!downloaded || *downloaded != p.archive_bytes)
    throw std::runtime_error("the floor's download failed");
  plain_extract(archive, root.path / "files");
  run.download = std::chrono::duration<double>(fetched - began).count();
  run.extract = std::chrono::duration<double>(Clock::now() - fetched).count();
  return run;
}

// Takes a copy, so sorting leaves the caller's order alone. Needs at least one value; an even
// count averages the middle two, so 1, 2, 4, 8 gives 3.
double median(std::vector<double> values) {
  std::ranges::sort(values);
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_InstallAgainstFloor(benchmark::State& state) {
  if (fake_plugin().empty()) return state.SkipWithError("built without the fake plugin");
  base::Runtime rt;
  // The optional lets the constructor's exceptions be caught here while the object lives on for
  // the loop and the report.
  std::optional<Published> published;
  try {
    published.emplace();
  } catch (const std::exception& e) {
    return state.SkipWithError(e.what());
  }
  using store::InstallPhase;
  // The phases in order; a phase lasts from its first report to the next one's.
  constexpr std::array phases{InstallPhase::kDownloading, InstallPhase::kVerifying,
                              InstallPhase::kInstalling, InstallPhase::kStarting,
                              InstallPhase::kDone};
  std::map<std::string, std::vector<double>> spans;
  std::vector<double> totals, floors;
  for (auto _ : state) {
    try {
      const InstallRun run = install_once(rt, *published);
      const FloorRun floor = floor_once(rt, *published);
      // Checked before the `at` calls below, so that a phase without a report fails with its name.
      for (auto phase : phases)
        if (!run.phase_at.contains(phase))
          throw std::runtime_error("no report of " + std::string(store::install_phase_name(phase)));
      spans["before download"].push_back(run.phase_at.at(InstallPhase::kDownloading));
      // Five phases give four spans. With downloading first reported at 0.02 s and verifying at
      // 0.30 s, "downloading" gets 0.28 s.
      for (std::size_t i = 0; i + 1 < phases.size(); ++i) {
        const std::string name = phases[i] == InstallPhase::kStarting
                                     ? "start wait"
                                     : std::string(store::install_phase_name(phases[i]));
        spans[name].push_back(run.phase_at.at(phases[i + 1]) - run.phase_at.at(phases[i]));
      }
      spans["floor download"].push_back(floor.download);
      spans["floor extract"].push_back(floor.extract);
      totals.push_back(run.total);
      floors.push_back(floor.download + floor.extract);
      // Only the install is handed over as the iteration's time; the floor runs in the same
      // iteration but shows up just in the counters and the printed table.
      state.SetIterationTime(run.total);
    } catch (const std::exception& e) {
      return state.SkipWithError(e.what());
    }
  }
  const double install = median(totals), floor = median(floors);
  state.counters["install_ms"] = install * 1e3;
  state.counters["floor_ms"] = floor * 1e3;
  // This is the ratio of the two medians, not the median of each run's ratio: 0.9 s against 0.5 s
  // gives 1.8.
  state.counters["ratio"] = install / floor;
  std::printf("archive: %llu bytes, %d files; medians of %zu runs\n",
              static_cast<unsigned long long>(published->archive_bytes), kFiles, totals.size());
  // These names must match the keys filled in the loop, including those from install_phase_name:
  // `spans[name]` would create an empty list for an unknown one, and the median needs a value.
  for (const char* name : {"before download", "downloading", "verifying", "installing",
                           "start wait", "floor download", "floor extract"})
    std::printf("  %-16s %8.1f ms\n", name, median(spans[name]) * 1e3);
  std::printf("  %-16s %8.1f ms\n  %-16s %8.1f ms\n  %-16s %8.2f\n", "install", install * 1e3,
              "floor", floor * 1e3, "ratio", install / floor);
}
// The fixed iteration count sets the number of install and floor pairs, and manual time makes the
// library report what SetIterationTime was given.
BENCHMARK(BM_InstallAgainstFloor)
    ->Iterations(kRuns)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvel::bench
