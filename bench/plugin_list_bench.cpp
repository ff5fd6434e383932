// list_plugins over 20 store-installed plugins of 5 MB each (50 files of 100 KiB), with the
// real supervisor (every plugin switched off, so nothing runs) and a store client, against
// the floor: folder_digest of the same 20 folders one after another, which is the least the
// command must read to tell `modified` (goal: within 1.2x).
//
// Meanwhile the main thread runs its GLib loop with a 10 ms timer; `max_gap_ms` is the longest
// time between two of its ticks (or the start and the first, the last and the end). The
// command runs as the dispatcher runs it: a task on the runtime awaiting its body on the
// blocking pool. `BM_ListPluginsOnTheMainThread` runs the same body inside the loop instead,
// to show what that would cost the windows; `BM_MainLoopAlone` is the loop with nothing else
// to do, the gap the machine's scheduling gives by itself.
#include <benchmark/benchmark.h>

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/plugin_list.hpp"
#include "app/services/services.hpp"
#include "bench/temp_root.hpp"
#include "core/base/folder_digest.hpp"
#include "core/base/runtime.hpp"
#include "core/plugins/supervisor.hpp"
#include "core/store/catalog_key.hpp"
#include "core/store/client.hpp"
#include "core/store/receipts.hpp"
#include "tests/support/block_on.hpp"

namespace {

using namespace korvel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPlugins = 20;
constexpr int kFilesPerPlugin = 50;
constexpr std::size_t kFileBytes = 100 * 1024;

std::string plugin_id(int i) { return "plugin-" + std::to_string(i); }

struct Fixture {
  bench::TempRoot home;
  fs::path root = home.path / ".korvel";
  base::Runtime rt;
  app::Services services;
  std::vector<fs::path> folders;
  std::string error;

  Fixture() {
    std::vector<std::string> ids;
    store::Receipts receipts;
    std::string bytes(kFileBytes, '\0');
    std::uint64_t x = 88172645463325252ull;
    for (int i = 0; i < kPlugins; ++i) {
      const std::string id = plugin_id(i);
      const fs::path folder = root / "plugins" / id;
      fs::create_directories(folder / "lib");
      nlohmann::json manifest = {{"id", id},
                                 {"name", id},
                                 {"version", "1.0.0"},
                                 {"protocolVersion", 1},
                                 {"runtime", "exec"},
                                 {"command", {"/bin/true"}},
                                 {"tiles", {{{"id", "main"}, {"name", "Main"}}}}};
      std::ofstream(folder / "korvel.json") << manifest.dump();
      for (int f = 0; f < kFilesPerPlugin; ++f) {
        for (auto& c : bytes) {
          x ^= x << 13, x ^= x >> 7, x ^= x << 17;
          c = static_cast<char>(x);
        }
        std::ofstream(folder / "lib" / ("part-" + std::to_string(f) + ".bin"), std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      }
      auto digest = base::folder_digest(folder);
      if (!digest) {
        error = "cannot digest " + folder.string();
        return;
      }
      receipts.plugins[id] = store::PluginReceipt{.repo_id = 1,
                                                  .name_with_owner = "someone/" + id,
                                                  .path = "plugins/" + id,
                                                  .version = "1.0.0",
                                                  .commit = std::string(40, 'a'),
                                                  .tree_oid = std::string(40, 'b'),
                                                  .installed_digest = *digest,
                                                  .installed_at = 1};
      ids.push_back(id);
      folders.push_back(folder);
    }
    if (!store::receipts::write_receipts(root, receipts)) {
      error = "cannot write the receipts";
      return;
    }
    std::ofstream(root / "config.json") << nlohmann::json{{"pluginsDeactivated", ids}}.dump();
    auto started = testing::block_on(rt, [&] {
      return plugins::start_plugin_supervisor(rt, root, {}, providers::ProviderHub(rt));
    });
    if (!started) {
      error = "the supervisor did not start";
      return;
    }
    services.data_root = root;
    services.supervisor.emplace(started->supervisor);
    services.config = started->settings;
    auto client = store::StoreClient::open(
        root, services.config, nullptr,
        {.endpoint = "https://store.test/",
         .app_version = "1.5.0",
         .catalog_key = *store::decode_catalog_key(store::kEmbeddedCatalogKey),
         .locks = started->supervisor.store_locks()});
    if (!client) {
      error = "the store client did not open";
      return;
    }
    services.store = *client;
    auto listed = nlohmann::json::parse(commands::plugin_list_json(services));
    if (listed.size() != kPlugins || listed[0]["modified"] != false)
      error = "the list is not the 20 unmodified plugins: " + listed.dump().substr(0, 200);
  }
  ~Fixture() {
    if (services.supervisor)
      testing::block_on(
          rt, [&] { return plugins::shutdown_supervisor(*services.supervisor); },
          std::chrono::seconds(60));
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The main loop with a 10 ms timer until `done`; answers the longest gap between ticks.
struct TickWatch {
  Clock::time_point last = Clock::now();
  Clock::duration longest{};
  void tick() {
    auto now = Clock::now();
    longest = std::max(longest, now - last);
    last = now;
  }
};

double run_loop_until(const std::atomic<bool>& done) {
  TickWatch watch;
  guint timer = g_timeout_add(
      10,
      [](gpointer data) -> gboolean {
        static_cast<TickWatch*>(data)->tick();
        return G_SOURCE_CONTINUE;
      },
      &watch);
  while (!done.load()) g_main_context_iteration(nullptr, TRUE);
  watch.tick();
  g_source_remove(timer);
  return std::chrono::duration<double, std::milli>(watch.longest).count();
}

void report_gap(benchmark::State& state, double longest_ms) {
  state.counters["max_gap_ms"] = longest_ms;
}

void BM_ListPlugins(benchmark::State& state) {
  auto& f = fixture();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  double gaps = 0;  // the longest of all iterations
  for (auto _ : state) {
    std::atomic<bool> done{false};
    auto size = std::make_shared<std::size_t>(0);
    base::Runtime* rt = &f.rt;
    app::Services* services = &f.services;
    base::spawn(f.rt, "list_plugins",
                [rt, services, size, &done]() -> boost::asio::awaitable<void> {
                  auto build = [services] { return commands::plugin_list_json(*services); };
                  auto text = co_await base::run_blocking(*rt, std::move(build));
                  *size = text.size();
                  done = true;
                  g_main_context_wakeup(nullptr);
                });
    gaps = std::max(gaps, run_loop_until(done));
    benchmark::DoNotOptimize(*size);
  }
  report_gap(state, gaps);
}
BENCHMARK(BM_ListPlugins)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ListPluginsOnTheMainThread(benchmark::State& state) {
  auto& f = fixture();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  double gaps = 0;  // the longest of all iterations
  for (auto _ : state) {
    std::atomic<bool> done{false};
    struct Job {
      app::Services* services;
      std::atomic<bool>* done;
    } job{&f.services, &done};
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* j = static_cast<Job*>(data);
          benchmark::DoNotOptimize(commands::plugin_list_json(*j->services));
          *j->done = true;
          return G_SOURCE_REMOVE;
        },
        &job);
    gaps = std::max(gaps, run_loop_until(done));
  }
  report_gap(state, gaps);
}
BENCHMARK(BM_ListPluginsOnTheMainThread)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// The loop's own gaps with nothing else to do for 100 ms: what the machine's scheduling
// alone gives.
void BM_MainLoopAlone(benchmark::State& state) {
  double gaps = 0;
  for (auto _ : state) {
    std::atomic<bool> done{false};
    g_timeout_add(
        100,
        [](gpointer data) -> gboolean {
          *static_cast<std::atomic<bool>*>(data) = true;
          return G_SOURCE_REMOVE;
        },
        &done);
    gaps = std::max(gaps, run_loop_until(done));
  }
  report_gap(state, gaps);
}
BENCHMARK(BM_MainLoopAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_FolderDigestFloor(benchmark::State& state) {
  auto& f = fixture();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  for (auto _ : state) {
    for (const auto& folder : f.folders) {
      auto digest = base::folder_digest(folder);
      benchmark::DoNotOptimize(digest);
    }
  }
}
BENCHMARK(BM_FolderDigestFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
