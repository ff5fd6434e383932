// The bar's geometry report in a real shell on Xvfb with openbox: a report equal to the last
// one against one that changes the band and the window size, so the bar is placed again and
// its reservation scheduled (goal: the unchanged report under a tenth of the changed one).
// The bar page's own reports are dropped, so only the benchmark's reach the native side.
#include <benchmark/benchmark.h>
#include <glib.h>

#include <atomic>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "app/commands/bar_commands.hpp"
#include "app/commands/dispatch.hpp"
#include "app/commands/plugin_ui.hpp"
#include "app/platform/native_state.hpp"
#include "app/services/services.hpp"
#include "app/surfaces/surface_manager.hpp"
#include "app/webshell/app_context.hpp"
#include "app/webshell/asset_table.hpp"
#include "app/webshell/glib_support.hpp"
#include "app/webshell/shell.hpp"
#include "bench/temp_root.hpp"
#include "core/base/runtime.hpp"
#include "core/config/watcher.hpp"
#include "tests/support/xvfb.hpp"

namespace {

using namespace korvel;
constexpr auto kDeadline = std::chrono::seconds(60);

struct BarShell {
  bench::TempRoot home;
  base::Runtime rt;
  webshell::GlibMainThread main;
  std::unique_ptr<webshell::AppContext> ctx;
  app::Services services;
  std::unique_ptr<webshell::Shell> shell;
  std::string error;

  BarShell() {
    testing::VirtualDisplay::shared();
    if (auto r = webshell::init_gtk(); !r) {
      error = r.error();
      return;
    }
    auto context = webshell::build_context(webshell::AssetProvider(webshell::embedded_assets()));
    if (!context) {
      error = context.error();
      return;
    }
    ctx = std::make_unique<webshell::AppContext>(std::move(*context));
    auto made = webshell::Shell::create(*ctx, rt, main, {.home = home.path});
    if (!made) {
      error = made.error();
      return;
    }
    shell = std::move(*made);
    const auto root = home.path / ".korvel";
    auto watcher = config::ConfigWatcher::spawn(&rt, root);
    if (!watcher) {
      error = watcher.error().message();
      return;
    }
    services.data_root = root;
    services.config = *watcher;
    services.surfaces = std::make_shared<surfaces::SurfaceManager>("Settings \u2013 korvel",
                                                                   std::nullopt, services.config);
    services.plugin_ui = std::make_shared<commands::PluginUiRegistry>(plugins::PluginEventBus{});
    commands::register_page_commands(*shell, services);
    shell->register_command("set_bar_geometry", webshell::RunOn::kMainThread,
                            [](const nlohmann::json&, const webshell::CallContext&) {
                              return webshell::CommandResult(nlohmann::ordered_json(nullptr));
                            });
    auto chosen = surfaces::initialize_monitor_selection(
        *services.surfaces, surfaces::connected_monitors(), std::nullopt);
    if (!chosen ||
        !surfaces::ensure_surface(*services.surfaces, *shell, surfaces::SurfaceKind::kBar)) {
      error = "the bar window could not be made";
      return;
    }
    await_page();
  }
  ~BarShell() {
    (void)platform::release_native_state();
    shell.reset();
    webshell::spin_until([] { return false; }, std::chrono::milliseconds(0));
  }

  // One report, run on the runtime while this thread turns the main loop; the end of the
  // task wakes the loop. Gives the time the command took on the runtime, or none when it
  // failed.
  std::optional<std::chrono::duration<double>> report(const commands::BarGeometryReport& r) {
    struct Outcome {
      std::atomic<int> state{0};  // 0 running, 1 placed, 2 failed
      std::chrono::duration<double> took{};
    };
    auto out = std::make_shared<Outcome>();
    base::spawn(rt, "bench report", [this, r, out]() -> boost::asio::awaitable<void> {
      auto start = std::chrono::steady_clock::now();
      auto placed = co_await commands::set_bar_geometry(services, *shell, r);
      out->took = std::chrono::steady_clock::now() - start;
      out->state.store(placed ? 1 : 2);
      g_main_context_wakeup(nullptr);
    });
    webshell::spin_until([&] { return out->state.load() != 0; }, kDeadline);
    if (out->state.load() != 1) return std::nullopt;
    return out->took;
  }

  // Until the bar page has booted, so its start does not share the main loop with the runs.
  void await_page() {
    webshell::spin_until(
        [&] {
          auto ready = surfaces::page_readiness(*services.surfaces, surfaces::SurfaceKind::kBar);
          return ready && *ready == surfaces::PageReadiness::kReady;
        },
        kDeadline);
  }
};

BarShell& bar_shell() {
  static BarShell s;
  return s;
}

const commands::BarGeometryReport kWide{"bottom", {0, 0, 800, 48}, {800, 48}};
const commands::BarGeometryReport kNarrow{"bottom", {0, 0, 700, 56}, {700, 56}};

// The time of the command itself, measured on the runtime thread around its call.
void BM_UnchangedReport(benchmark::State& state) {
  auto& s = bar_shell();
  if (!s.error.empty() || !s.report(kWide)) {
    state.SkipWithError(s.error.empty() ? "the first report failed" : s.error.c_str());
    return;
  }
  for (auto _ : state) {
    auto took = s.report(kWide);
    if (!took) state.SkipWithError("a report failed");
    state.SetIterationTime(took.value_or(std::chrono::duration<double>{}).count());
  }
}
BENCHMARK(BM_UnchangedReport)->Unit(benchmark::kMicrosecond)->UseManualTime();

void BM_ChangedReport(benchmark::State& state) {
  auto& s = bar_shell();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  bool wide = false;
  for (auto _ : state) {
    wide = !wide;
    auto took = s.report(wide ? kWide : kNarrow);
    if (!took) state.SkipWithError("a report failed");
    state.SetIterationTime(took.value_or(std::chrono::duration<double>{}).count());
  }
}
BENCHMARK(BM_ChangedReport)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace
