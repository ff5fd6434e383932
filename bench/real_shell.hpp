// A real shell on korvel's embedded pages on a virtual display with openbox, with the page
// commands registered, the settings watcher on a scratch data root and the bar window made,
// for the benchmarks of window work. The bar page's own geometry reports are dropped, so only
// a benchmark's reach the native side.
#pragma once

#include <glib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/commands/command_table.hpp"
#include "app/commands/dispatch.hpp"
#include "app/gtk/glib_support.hpp"
#include "app/platform/native_state.hpp"
#include "app/plugin_ui/registry.hpp"
#include "app/services/services.hpp"
#include "app/surfaces/surface_manager.hpp"
#include "app/webshell/app_context.hpp"
#include "app/webshell/asset_table.hpp"
#include "app/webshell/page_eval.hpp"
#include "app/webshell/shell.hpp"
#include "bench/temp_root.hpp"
#include "core/base/runtime.hpp"
#include "core/config/watcher.hpp"
#include "tests/support/xvfb.hpp"

namespace korvel::bench {

inline constexpr auto kShellDeadline = std::chrono::seconds(60);

struct RealShell {
  TempRoot home;
  base::Runtime rt;
  gtk::GlibMainThread main;
  std::unique_ptr<webshell::AppContext> ctx;
  app::Services services;
  std::unique_ptr<webshell::Shell> shell;
  std::string error;

  // `floating`: the bar reserves no band, so an overlay stands where it is put.
  explicit RealShell(bool floating = false) {
    testing::VirtualDisplay::shared();
    if (auto r = gtk::init_gtk(); !r) {
      error = r.error().message();
      return;
    }
    auto context = webshell::build_context(webshell::AssetProvider(webshell::embedded_assets()),
                                           commands::page_command_grants());
    if (!context) {
      error = context.error().message();
      return;
    }
    ctx = std::make_unique<webshell::AppContext>(std::move(*context));
    auto made = webshell::Shell::create(*ctx, rt, main, {.home = home.path});
    if (!made) {
      error = made.error().message();
      return;
    }
    shell = std::move(*made);
    const auto root = home.path / ".korvel";
    auto watcher = config::ConfigWatcher::spawn(&rt, root);
    if (!watcher) {
      error = watcher.error().message();
      return;
    }
    if (floating)
      (void)(*watcher)->update(
          [](config::KorvelConfig& c) { c.layout.behavior = config::LayoutBehavior::kFloat; });
    services.data_root = root;
    services.config = *watcher;
    services.surfaces = std::make_shared<surfaces::SurfaceManager>("Settings \u2013 korvel",
                                                                   std::nullopt, services.config);
    services.plugin_ui = std::make_shared<plugin_ui::PluginUiRegistry>(plugins::PluginEventBus{});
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
    await_page(surfaces::SurfaceKind::kBar);
  }
  ~RealShell() {
    (void)platform::release_native_state();
    shell.reset();
    gtk::spin_until([] { return false; }, std::chrono::milliseconds(0));
  }

  // Runs the awaitable `make` gives on the runtime while this thread turns the main loop;
  // the task's end wakes the loop. Its result, or none past the deadline.
  template <class F>
  auto run(F make) {
    using R = typename std::invoke_result_t<F&>::value_type;
    struct Outcome {
      std::atomic<bool> done{false};
      std::optional<R> result;
    };
    auto out = std::make_shared<Outcome>();
    base::spawn(rt, "bench task", [make, out]() mutable -> boost::asio::awaitable<void> {
      out->result.emplace(co_await make());
      out->done.store(true);
      g_main_context_wakeup(nullptr);
    });
    gtk::spin_until([&] { return out->done.load(); }, kShellDeadline);
    return out->done.load() ? std::move(out->result) : std::nullopt;
  }

  // Calls a page command from the page of `label` as the page does; "ok" or the error text.
  std::string invoke(const char* label, const std::string& command, const nlohmann::json& args) {
    auto answer = webshell::eval_in_page(
        shell->window(label)->web_view(),
        "try { await window.__KORVEL_INTERNALS__.invoke('" + command + "', " + args.dump() +
            "); return 'ok'; } catch (e) { return String(e && e.message || e); }");
    return answer ? answer->get<std::string>() : answer.error().message();
  }

  // Until the page of `kind` has booted, so its start does not share the main loop with
  // the runs.
  bool await_page(surfaces::SurfaceKind kind) {
    return gtk::spin_until(
        [&] {
          auto ready = surfaces::page_readiness(*services.surfaces, kind);
          return ready && *ready == surfaces::PageReadiness::kReady;
        },
        kShellDeadline);
  }
};

}  // namespace korvel::bench
