// One plugin session with a real plugin process (the tests' fake plugin): messages per
// second from the host to the plugin and from the plugin to the host, and the cost of a
// plugin start from spawning its runner until the plugin has answered initialize.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <condition_variable>
#include <mutex>

#include <nlohmann/json.hpp>

#include "bench/fake_plugin.hpp"
#include "bench/temp_root.hpp"
#include "core/base/fs_tree.hpp"
#include "core/base/runtime.hpp"
#include "core/plugins/runner.hpp"
#include "core/plugins/session/context.hpp"
#include "core/plugins/session/session.hpp"
#include "tests/support/block_on.hpp"

namespace {

using namespace korvel;
using namespace std::chrono_literals;
using nlohmann::json;
namespace asio = boost::asio;
namespace fs = std::filesystem;

constexpr int kBatch = 10'000;

// Counts the plugin's notifications and wakes the benchmark on "flood.done".
class CountingHost : public plugins::BasicHostHandlers {
 public:
  void handle_notification(plugins::PluginRunContext&, plugins::PluginLog&,
                           const std::string& method, const json&) override {
    std::lock_guard lock(m_);
    ++notifications_;
    if (method == "flood.done") {
      ++floods_;
      cv_.notify_all();
    }
  }
  void wait_for_floods(std::uint64_t n) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return floods_ >= n; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::uint64_t notifications_ = 0;
  std::uint64_t floods_ = 0;
};

// Wakes the benchmark once the plugin is running, and again once it stopped.
class StatusWaiter : public plugins::PluginEvents {
 public:
  void added(const plugins::LoadedPlugin&) override {}
  void status(const std::string&, plugins::PluginStatus status,
              std::optional<std::string>) override {
    std::lock_guard lock(m_);
    last_ = status;
    cv_.notify_all();
  }
  void wait_for(plugins::PluginStatus status) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return last_ == status; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::optional<plugins::PluginStatus> last_;
};

using bench::TempRoot;

// A runtime, a scratch data root and the fake plugin's context.
struct Rig {
  TempRoot root;
  base::Runtime rt;
  std::shared_ptr<plugins::PluginCommandRegistry> commands =
      std::make_shared<plugins::PluginCommandRegistry>();
  std::shared_ptr<CountingHost> host = std::make_shared<CountingHost>();
  std::shared_ptr<StatusWaiter> events = std::make_shared<StatusWaiter>();

  plugins::PluginRunContext context(const std::string& program) {
    plugins::PluginRunContext c;
    c.runtime = &rt;
    c.plugin_dir = root.path / "plugins" / "bench";
    fs::create_directories(c.plugin_dir);
    c.plugin.manifest.id = "bench";
    c.plugin.manifest.name = "Bench";
    c.plugin.manifest.runtime = plugins::PluginRuntime::kExec;
    c.plugin.manifest.command = {program};
    c.plugin.manifest.tiles = {plugins::PluginTileDef{.id = "main"}};
    c.data_root = root.path;
    c.logs_dir = root.path / "logs";
    c.commands = commands;
    c.events = events;
    c.host = host;
    return c;
  }

  // Starts the runner and waits until the plugin answered initialize.
  std::pair<plugins::ControlSender, base::TaskHandle> start(const std::string& program) {
    auto q = base::make_queue<plugins::PluginControl>(plugins::kControlCapacity);
    auto task = base::spawn(
        rt, "runner",
        [c = context(program), rx = std::make_shared<plugins::ControlReceiver>(
                                   std::move(q.second))]() mutable -> asio::awaitable<void> {
          co_await plugins::supervise_plugin(std::move(c), std::move(*rx));
        });
    events->wait_for(plugins::PluginStatus::kRunning);
    return {std::move(q.first), std::move(task)};
  }

  void stop(plugins::ControlSender& tx, base::TaskHandle& task) {
    (void)tx.try_send(plugins::StopPlugin{});
    (void)task.wait_blocking(15s);
  }
};

using bench::fake_plugin;

void BM_HostToPluginNotifications(benchmark::State& state) {
  if (fake_plugin().empty()) return state.SkipWithError("built without the fake plugin");
  Rig rig;
  auto [tx, task] = rig.start(fake_plugin());
  auto client = rig.commands->find("bench")->client;
  const json params{{"kind", "cpu"}, {"data", {{"usage", 12.5}, {"cores", 8}}}, {"tsMs", 1}};
  for (auto _ : state) {
    // The closing ping is answered only after the plugin has read every line before it.
    bool ok = testing::block_on(rig.rt, [&]() -> asio::awaitable<bool> {
      for (int i = 0; i < kBatch; ++i) {
        bool queued = co_await plugins::send_notification(client, "provider.data", params);
        if (!queued) co_return false;
      }
      auto pong = co_await plugins::send_request(client, "ping", json::object(), 30s);
      co_return pong.has_value();
    });
    if (!ok) return state.SkipWithError("the plugin connection closed");
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  rig.stop(tx, task);
}
BENCHMARK(BM_HostToPluginNotifications)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PluginToHostNotifications(benchmark::State& state) {
  if (fake_plugin().empty()) return state.SkipWithError("built without the fake plugin");
  Rig rig;
  auto [tx, task] = rig.start(fake_plugin());
  auto client = rig.commands->find("bench")->client;
  const json flood{{"tileId", "main"}, {"action", "flood"}, {"value", kBatch}};
  std::uint64_t floods = 0;
  for (auto _ : state) {
    bool queued = testing::block_on(rig.rt, [&]() -> asio::awaitable<bool> {
      bool sent = co_await plugins::send_notification(client, "event", flood);
      co_return sent;
    });
    if (!queued) return state.SkipWithError("the plugin connection closed");
    rig.host->wait_for_floods(++floods);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  rig.stop(tx, task);
}
BENCHMARK(BM_PluginToHostNotifications)->Unit(benchmark::kMillisecond)->UseRealTime();

// Spawn of the runner to the plugin's answer to initialize (process launch included).
void BM_PluginStart(benchmark::State& state) {
  if (fake_plugin().empty()) return state.SkipWithError("built without the fake plugin");
  Rig rig;
  for (auto _ : state) {
    auto [tx, task] = rig.start(fake_plugin());
    state.PauseTiming();
    rig.stop(tx, task);
    rig.events->wait_for(plugins::PluginStatus::kStopped);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PluginStart)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
