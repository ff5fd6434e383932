// Plugin UI delivery: renders per second through the registry's delivery (the listener's
// batches of tile renders from one plugin, as the bus broadcast them, one flyout open so the
// overlay side is checked too), with the memory probe off and counting. The pages' signals go
// nowhere.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/listeners/delivery_probe.hpp"
#include "app/plugin_ui/registry.hpp"
#include "app/surfaces/surface_manager.hpp"

namespace {

using namespace korvel;

constexpr int kTiles = 20;

void BM_DeliverRenders(benchmark::State& state) {
  const auto batch_size = static_cast<std::size_t>(state.range(0));
  const auto mode = state.range(1) ? app::Mode::kObserve : app::Mode::kOff;
  surfaces::SurfaceManager manager("Settings \u2013 korvel", std::nullopt);
  const surfaces::ScreenRect trigger{};
  auto opened = manager.open_flyout("plugin:system:t0", surfaces::FlyoutMode::kPeek, trigger);
  if (!opened || opened->generation != 1) {
    state.SkipWithError("the flyout did not open at generation 1");
    return;
  }
  plugins::PluginEventBus bus;
  auto rx = bus.subscribe();
  plugin_ui::PluginUiRegistry registry{bus};
  registry.hand_over_flyout("plugin:system:t0", 1,
                            [](const surfaces::FlyoutContent&) { return true; });
  listeners::PluginDeliveryProbe probe(mode);
  std::size_t signals = 0;
  auto emit = [&signals](std::string, std::string, std::string) { ++signals; };
  const std::string markup(200, 'x');
  std::vector<plugins::PluginEvent> batch(batch_size);
  std::uint64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each render goes through the bus first, as in korvel, and is taken off the stream at
    // once (the stream holds 64).
    for (auto& event : batch) {
      ++n;
      bus.emit(plugins::PluginRender{"system", "t" + std::to_string(n % kTiles),
                                     plugins::RenderTarget::kTile, markup + std::to_string(n),
                                     std::nullopt});
      event = **rx.try_recv().value();
    }
    state.ResumeTiming();
    const bool held = probe.account(batch);
    registry.deliver(&manager, emit, batch, !held);
  }
  benchmark::DoNotOptimize(signals);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch_size));
}
BENCHMARK(BM_DeliverRenders)
    ->ArgNames({"batch", "probe"})
    ->Args({1, 0})
    ->Args({100, 0})
    ->Args({100, 1})
    ->Unit(benchmark::kMicrosecond);

// The bar's pull (take_plugin_ui) after half of 64 tiles rendered anew: the registry picks
// what the bar lacks and the answer is written with each render's HTML (512 bytes).
void BM_BarPullAfterRenders(benchmark::State& state) {
  const std::int64_t tiles = state.range(0);
  surfaces::SurfaceManager manager("Settings \u2013 korvel", std::nullopt);
  plugins::PluginEventBus bus;
  auto rx = bus.subscribe();
  plugin_ui::PluginUiRegistry registry{bus};
  auto emit = [](std::string, std::string, std::string) {};
  const std::string markup(512, 'x');
  std::vector<plugins::PluginEvent> batch;
  std::int64_t n = 0;
  auto render = [&](std::int64_t i) {
    bus.emit(plugins::PluginRender{"bench", "t" + std::to_string(i), plugins::RenderTarget::kTile,
                                   markup + std::to_string(n++), std::nullopt});
    batch.push_back(**rx.try_recv().value());
  };
  for (std::int64_t i = 0; i < tiles; ++i) render(i);
  registry.deliver(&manager, emit, batch);
  std::int64_t next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    batch.clear();
    for (std::int64_t i = 0; i < tiles / 2; ++i) render(next++ % tiles);
    registry.deliver(&manager, emit, batch);
    state.ResumeTiming();
    benchmark::DoNotOptimize(registry.take_json(&manager, "bar"));
  }
  state.SetItemsProcessed(state.iterations() * (tiles / 2));
}
BENCHMARK(BM_BarPullAfterRenders)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace
