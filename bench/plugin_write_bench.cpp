// From an agent's manifest write to the tool's reply, for a plugin that renders its one tile
// at once (the tests' fake plugin), against the floor the reply cannot beat: the same
// plugin's own start to its first render, plus the pause the outcome waits after a render
// so that what the render sets off is seen. The goal is at most 1.1 times that floor.
//
// The agent's case is the manifest of a new plugin, written last: each iteration starts a
// plugin of a new id. A rewrite of a running plugin's manifest is measured too: its first
// render repeats the cached one, which the bus does not broadcast again, so the outcome
// sees it only at its next look, up to 50 ms later. Two ways the write starts the plugin:
// the tool itself (no folder watcher), and the folder watcher, whose quiet time of 500 ms
// comes on top by design.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "bench/fake_plugin.hpp"
#include "bench/temp_root.hpp"
#include "core/base/clock.hpp"
#include "core/base/queue.hpp"
#include "core/mcp/catalog.hpp"
#include "core/mcp/server.hpp"
#include "core/plugins/session/context.hpp"
#include "core/plugins/supervisor.hpp"
#include "core/plugins/supervisor_state.hpp"
#include "tests/support/block_on.hpp"

namespace {

using namespace korvel;
using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

json manifest(const std::string& id = "quick") {
  return {{"id", id},
          {"name", "Quick"},
          {"version", "1.0"},
          {"protocolVersion", 1},
          {"runtime", "exec"},
          {"command", json::array({bench::fake_plugin()})},
          {"tiles", {{{"id", "main"}, {"name", "Main"}}}}};
}

struct Bench {
  base::Runtime rt;
  bench::TempRoot root;
  std::optional<mcp::McpServer> server;

  bool start(bool watched) {
    fs::create_directories(root.path / "plugins/quick");
    std::FILE* f = std::fopen((root.path / "plugins/quick/korvel.json").c_str(), "wb");
    const std::string text = manifest().dump();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    providers::ProviderHub hub(rt);
    auto started = testing::block_on(rt, [&] {
      return plugins::start_plugin_supervisor(rt, root.path, plugins::SupervisorOptions{}, hub);
    });
    if (!started) return false;
    auto [capture, unused] = base::make_queue<capture::CaptureRequest>(1);
    server = mcp::McpServer{root.path,
                            started->settings,
                            hub,
                            started->supervisor,
                            started->tasks,
                            nullptr,
                            std::move(capture),
                            nullptr,
                            std::make_shared<const mcp::ToolRouter>(mcp::catalogue_tools()),
                            std::make_shared<const mcp::PromptRouter>(mcp::catalogue_prompts())};
    if (!watched) server->supervisor.state().watcher.lock_ignoring_poison()->reset();
    const auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline) {
      for (const auto& s : plugins::snapshot_plugins(server->supervisor))
        if (s.id == "quick" && s.status == plugins::PluginStatus::kRunning) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  ~Bench() {
    if (server)
      testing::block_on(
          rt, [&] { return plugins::shutdown_supervisor(server->supervisor); }, 60s);
  }
};

enum class Write { kRewrite, kNewPlugin };

void write_to_reply(benchmark::State& state, bool watched, Write what) {
  if (bench::fake_plugin().empty()) return state.SkipWithError("built without the fake plugin");
  Bench b;
  if (!b.start(watched)) return state.SkipWithError("the plugin did not start");
  const mcp::ToolRoute* route = b.server->tools->find("plugin_write_file");
  int n = 0;
  for (auto _ : state) {
    const std::string id = what == Write::kRewrite ? "quick" : "new-" + std::to_string(n++);
    const json arguments{{"id", id}, {"path", "korvel.json"}, {"content", manifest(id).dump()}};
    mcp::CallContext ctx{&*b.server, &b.rt, korvel::json::Value(arguments)};
    const auto began = Clock::now();
    auto answer = testing::block_on(
        b.rt, [&] { return route->handler(ctx); }, 60s);
    const std::chrono::duration<double> took = Clock::now() - began;
    if (!answer) return state.SkipWithError(answer.error().message.c_str());
    const auto& reload = answer->structured_content->tree().at("reload");
    if (reload.at("status") != "running" || reload.at("rendered").empty())
      return state.SkipWithError("the start did not render");
    state.SetIterationTime(took.count());
  }
}

void BM_NewPluginManifestToReply(benchmark::State& state) {
  write_to_reply(state, false, Write::kNewPlugin);
}
BENCHMARK(BM_NewPluginManifestToReply)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_NewPluginManifestToReplyWatched(benchmark::State& state) {
  write_to_reply(state, true, Write::kNewPlugin);
}
BENCHMARK(BM_NewPluginManifestToReplyWatched)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_ManifestRewriteToReply(benchmark::State& state) {
  write_to_reply(state, false, Write::kRewrite);
}
BENCHMARK(BM_ManifestRewriteToReply)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The floor: a new plugin's start to its first render in the cache, plus the 300 ms pause.
void BM_StartToFirstRenderPlusPause(benchmark::State& state) {
  if (bench::fake_plugin().empty()) return state.SkipWithError("built without the fake plugin");
  Bench b;
  if (!b.start(false)) return state.SkipWithError("the plugin did not start");
  int n = 0;
  for (auto _ : state) {
    std::string id = "base-" + std::to_string(n++);
    fs::create_directories(b.root.path / "plugins" / id);
    std::FILE* f = std::fopen((b.root.path / "plugins" / id / "korvel.json").c_str(), "wb");
    const std::string text = manifest(id).dump();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    plugins::PluginSupervisor supervisor = b.server->supervisor;
    const auto began = Clock::now();
    const std::uint64_t mark = base::wall_clock_ms();
    auto started = testing::block_on(b.rt, [&] { return plugins::restart_plugin(supervisor, id); });
    if (!started) return state.SkipWithError("the start was refused");
    while (supervisor.events().tiles_rendered_since(id, mark).empty()) std::this_thread::yield();
    const std::chrono::duration<double> took = Clock::now() - began;
    state.SetIterationTime(took.count() + 0.300);
  }
}
BENCHMARK(BM_StartToFirstRenderPlusPause)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
