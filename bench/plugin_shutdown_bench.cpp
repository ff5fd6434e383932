// The supervisor's shutdown with N running plugins (the tests' fake plugin, real processes):
// plugins that end as soon as they are asked, and plugins that ignore both the shutdown
// request and SIGTERM, so that each one runs the session's whole stop sequence (3 s for the
// request, 3 s for the exit, 1 s after SIGTERM, then the kill). Plugins are stopped all at
// once, so the second case should stay near the time of one such plugin (about 7 s) for any
// N, far below the 10 s per-plugin limit and the 15 s exit deadline.
//
// Only the shutdown is timed; starting the plugins and waiting for them to run is not.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "bench/fake_plugin.hpp"
#include "bench/temp_root.hpp"
#include "core/base/fs_tree.hpp"
#include "core/base/runtime.hpp"
#include "core/plugins/session/context.hpp"
#include "core/plugins/supervisor.hpp"
#include "core/plugins/supervisor_state.hpp"
#include "tests/support/block_on.hpp"

namespace {

using namespace korvel;
using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

using bench::fake_plugin;
using bench::TempRoot;

void write_plugin(const fs::path& root, const std::string& id, const std::string& mode) {
  json command = json::array({fake_plugin()});
  if (!mode.empty()) command.push_back(mode);
  const json manifest{{"id", id},
                      {"name", id},
                      {"version", "1.0"},
                      {"protocolVersion", 1},
                      {"runtime", "exec"},
                      {"command", command},
                      {"tiles", {{{"id", "main"}, {"name", "Main"}}}}};
  fs::create_directories(root / "plugins" / id);
  std::FILE* f = std::fopen((root / "plugins" / id / "korvel.json").c_str(), "wb");
  const std::string text = manifest.dump();
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

bool all_running(const plugins::PluginSupervisor& supervisor, std::size_t n) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::size_t running = 0;
    for (const auto& s : plugins::snapshot_plugins(supervisor))
      running += s.status == plugins::PluginStatus::kRunning ? 1 : 0;
    if (running == n) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// range(0): number of plugins; `mode`: the fake plugin's behaviour.
void shutdown_with(benchmark::State& state, const std::string& mode) {
  if (fake_plugin().empty()) return state.SkipWithError("built without the fake plugin");
  const auto n = static_cast<std::size_t>(state.range(0));
  base::Runtime rt;
  for (auto _ : state) {
    TempRoot root;
    for (std::size_t i = 0; i < n; ++i) write_plugin(root.path, "p" + std::to_string(i), mode);
    auto started = testing::block_on(rt, [&] {
      return plugins::start_plugin_supervisor(rt, root.path, plugins::SupervisorOptions{},
                                              providers::ProviderHub(rt));
    });
    if (!started) return state.SkipWithError("the supervisor did not start");
    plugins::PluginSupervisor supervisor = started->supervisor;
    if (!all_running(supervisor, n)) {
      testing::block_on(
          rt, [&] { return plugins::shutdown_supervisor(supervisor); }, 60s);
      return state.SkipWithError("the plugins did not all reach running");
    }

    const auto began = std::chrono::steady_clock::now();
    testing::block_on(
        rt, [&] { return plugins::shutdown_supervisor(supervisor); }, 60s);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    state.SetIterationTime(took.count());
  }
  state.counters["plugins"] = static_cast<double>(n);
}

void BM_ShutdownPromptPlugins(benchmark::State& state) { shutdown_with(state, ""); }
BENCHMARK(BM_ShutdownPromptPlugins)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_ShutdownPluginsIgnoringStop(benchmark::State& state) {
  shutdown_with(state, "ignore-stop");
}
BENCHMARK(BM_ShutdownPluginsIgnoringStop)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
