// Plugin UI delivery: renders per second through the registry's delivery (the listener's
// batches of tile renders from one plugin, one flyout open so the overlay side is checked
// too), with the memory probe off and counting. The pages' signals go nowhere.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/commands/delivery_probe.hpp"
#include "app/plugin_ui/registry.hpp"
#include "app/surfaces/surface_manager.hpp"

namespace {

using namespace korvel;

constexpr int kTiles = 20;

void BM_DeliverRenders(benchmark::State& state) {
  const auto batch_size = static_cast<std::size_t>(state.range(0));
  const auto mode = state.range(1) ? app::Mode::kObserve : app::Mode::kOff;
  surfaces::SurfaceManager manager("Settings \u2013 korvel", std::nullopt);
  (*manager.lock())->flyout = surfaces::FlyoutState{.tile_id = "plugin:system:t0", .generation = 1};
  plugin_ui::PluginUiRegistry registry{plugins::PluginEventBus{}};
  registry.hand_over_flyout("plugin:system:t0", 1,
                            [](const plugin_ui::FlyoutContent&) { return true; });
  commands::PluginDeliveryProbe probe(mode);
  std::size_t signals = 0;
  auto emit = [&signals](std::string, std::string) { ++signals; };
  const std::string markup(200, 'x');
  std::vector<plugins::PluginEvent> batch(batch_size);
  std::uint64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (auto& event : batch) {
      ++n;
      event = plugins::PluginRender{"system", "t" + std::to_string(n % kTiles), "tile",
                                    markup + std::to_string(n), std::nullopt};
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

}  // namespace
