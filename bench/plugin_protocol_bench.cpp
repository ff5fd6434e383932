// Throughput of the host side of the plugin protocol: plugin lines parsed and dispatched to
// the handlers, and renders published through the plugin event bus to a listener.
#include <benchmark/benchmark.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/base/runtime.hpp"
#include "core/plugins/session/events.hpp"
#include "core/plugins/session/handlers.hpp"

namespace {

using namespace korvel;
using nlohmann::json;
namespace asio = boost::asio;

struct NullDiagnostics : plugins::DiagnosticsSink {
  void limit_diagnostics(std::string_view, std::string_view) override {}
};
struct NullLog : plugins::PluginLogSink {
  void append_plugin_log(std::string_view, std::string_view, std::string_view,
                         const json*) override {}
};

// A plugin's typical traffic: mostly renders, some logs, a settings read and a bad request.
const std::vector<std::string>& lines() {
  static const std::vector<std::string> kLines = {
      R"({"jsonrpc":"2.0","method":"ui.render","params":{"tileId":"cpu","target":"tile","html":"<div class=\"kv-tile\"><span>CPU</span><b>12%</b></div>"}})",
      R"({"jsonrpc":"2.0","method":"ui.render","params":{"tileId":"mem","target":"flyout","html":"<section><h2>Memory</h2><p>3.1 GiB of 16 GiB</p></section>"}})",
      R"({"jsonrpc":"2.0","method":"ui.render","params":{"tileId":"cpu","target":"popup","html":"<p>hot</p>","ttlMs":3000}})",
      R"({"jsonrpc":"2.0","method":"log","params":{"level":"info","message":"tick","fields":{"n":1}}})",
      R"({"jsonrpc":"2.0","id":17,"method":"settings.get","params":{}})",
      R"({"jsonrpc":"2.0","id":"x","method":"ping"})",
  };
  return kLines;
}

void BM_ParseAndDispatchLines(benchmark::State& state) {
  base::Runtime rt;
  plugins::PluginEventBus bus;
  auto rx = bus.subscribe();  // a listener that never reads: the bus overwrites old slots
  plugins::PluginHostContext context{
      .plugin_id = "bench",
      .tiles = {plugins::PluginTileDef{.id = "cpu", .name = "CPU"},
                plugins::PluginTileDef{.id = "mem", .name = "Memory"}},
      .diagnostics = std::make_shared<NullDiagnostics>(),
      .events = bus,
      .settings = nullptr,
      .providers = providers::ProviderHub(rt),
      .runtime = &rt};
  NullLog log;
  const std::int64_t batch = state.range(0);
  std::atomic<std::int64_t> handled{0};
  for (auto _ : state) {
    auto [tx, out] = base::make_queue<std::string>(1 << 16);
    auto [done_tx, done_rx] = base::make_oneshot<int>();
    auto done = std::make_shared<base::OneshotSender<int>>(std::move(done_tx));
    auto task = base::spawn(rt, "dispatch", [&, done, tx = tx]() mutable -> asio::awaitable<void> {
      plugins::SubscriptionTable subscriptions;
      const auto& all = lines();
      for (std::int64_t i = 0; i < batch; ++i) {
        json m = json::parse(all[static_cast<std::size_t>(i) % all.size()]);
        auto& method = m["method"].get_ref<const std::string&>();
        const json params = m.contains("params") ? m["params"] : json();
        auto id = m.find("id");
        if (id != m.end() && !id->is_null()) {
          co_await plugins::handle_request(context, *id, method, params, tx, subscriptions);
        } else {
          plugins::handle_notification(context, log, method, params);
        }
        while (out.try_recv()) {
        }
      }
      handled += batch;
      done->send(1);
    });
    (void)done_rx.wait_blocking(std::chrono::seconds(60));
  }
  state.SetItemsProcessed(handled.load());
}
BENCHMARK(BM_ParseAndDispatchLines)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RendersThroughTheBus(benchmark::State& state) {
  base::Runtime rt;
  plugins::PluginEventBus bus;
  const std::int64_t renders = state.range(0);
  const std::string html(512, 'x');
  for (auto _ : state) {
    auto rx = std::make_shared<plugins::PluginEventReceiver>(bus.subscribe());
    std::atomic<std::int64_t> received{0};
    auto reader = base::spawn(rt, "listener", [rx, &received, renders]() -> asio::awaitable<void> {
      while (received.load(std::memory_order_relaxed) < renders) {
        auto got = co_await rx->recv();
        if (got) received.fetch_add(1, std::memory_order_relaxed);
        if (!got && got.error().kind == base::ChannelError::kLagged) {
          received.fetch_add(static_cast<std::int64_t>(got.error().missed),
                             std::memory_order_relaxed);
        }
      }
    });
    for (std::int64_t i = 0; i < renders; ++i) {
      // Each render differs from its tile's last one: the bus sends an unchanged render on to
      // nobody, and the wait below would then wait for ever.
      bus.emit(plugins::PluginRender{"bench", "t" + std::to_string(i % 8),
                                     plugins::RenderTarget::kTile, html + std::to_string(i),
                                     std::nullopt});
      // Stay within the 64 slots so the benchmark measures delivery, not loss.
      if ((i & 31) == 31) {
        while (received.load(std::memory_order_relaxed) < i - 32) std::this_thread::yield();
      }
    }
    (void)reader.wait_blocking(std::chrono::seconds(60));
  }
  state.SetItemsProcessed(state.iterations() * renders);
}
BENCHMARK(BM_RendersThroughTheBus)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A page's pull of every stored render (get_plugin_ui): one pass over the store, each render's
// fixed part encoded once on its first pull and joined from then on; half the tiles render
// anew between pulls, so half the records are encoded again.
void BM_PagePullOfCachedRenders(benchmark::State& state) {
  plugins::PluginEventBus bus;
  const std::int64_t tiles = state.range(0);
  const std::string html(512, 'x');
  auto render = [&](std::int64_t i) {
    bus.emit(plugins::PluginRender{"bench", "t" + std::to_string(i), plugins::RenderTarget::kTile,
                                   html, std::nullopt});
  };
  std::vector<plugins::PluginUiKey> keys;
  for (std::int64_t i = 0; i < tiles; ++i) {
    render(i);
    keys.push_back({"bench", "t" + std::to_string(i), plugins::RenderTarget::kTile});
  }
  std::sort(keys.begin(), keys.end());
  std::vector<plugins::PullItem> pull;
  for (const auto& key : keys) pull.push_back({key, {}});
  std::int64_t next = 0;
  for (auto _ : state) {
    for (std::int64_t i = 0; i < tiles / 2; ++i) render(next++ % tiles);
    benchmark::DoNotOptimize(bus.ui_items_json(pull));
  }
  state.SetItemsProcessed(state.iterations() * tiles);
}
BENCHMARK(BM_PagePullOfCachedRenders)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace
