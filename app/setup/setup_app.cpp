#include "app/setup/setup_app.hpp"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "app/commands/listeners.hpp"
#include "app/commands/plugin_ui.hpp"
#include "app/commands/services.hpp"
#include "app/desktop/capture.hpp"
#include "app/desktop/desktop_services.hpp"
#include "app/mcp/server.hpp"
#include "app/memory_probe.hpp"
#include "app/platform/autostart.hpp"
#include "app/platform/shortcut_platform.hpp"
#include "app/platform/window_level.hpp"
#include "app/setup/application.hpp"
#include "app/store_http/client.hpp"
#include "app/store_http/endpoint.hpp"
#include "app/surfaces/surface_manager.hpp"
#include "app/webshell/shell.hpp"
#include "core/base/log.hpp"
#include "core/base/queue.hpp"
#include "core/base/runtime.hpp"
#include "core/base/version.hpp"
#include "core/config/watcher.hpp"
#include "core/embed/server.hpp"
#include "core/i18n/locale.hpp"
#include "core/legal/terms.hpp"
#include "core/plugins/package/leftovers.hpp"
#include "core/plugins/package/seed.hpp"
#include "core/plugins/session/context.hpp"
#include "core/plugins/session/python.hpp"
#include "core/providers/hub.hpp"
#include "core/shortcuts/icons.hpp"
#include "core/shortcuts/service.hpp"
#include "core/store/client.hpp"
#include "core/store/journal.hpp"

namespace korvel::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "korvel";

// Runs one asynchronous operation on the runtime to its end while the calling (main)
// thread waits; none when the task ended without a result (it failed or was cancelled).
template <class T>
std::optional<T> block_on_runtime(Application& app, std::string name,
                                  std::function<boost::asio::awaitable<T>()> operation) {
  auto slot = std::make_shared<std::optional<T>>();
  auto task = base::spawn(
      app.runtime(), std::move(name),
      [operation = std::move(operation), slot]() -> boost::asio::awaitable<void> {
        auto pending = operation();
        T value = co_await std::move(pending);
        slot->emplace(std::move(value));
      },
      std::string(kTarget));
  while (!task.wait_blocking(std::chrono::seconds(1))) {
  }
  return std::move(*slot);
}

SetupError error_of(std::string message, std::optional<std::string> cause = std::nullopt) {
  return SetupError{std::move(message), std::move(cause)};
}

// What the first half hands to the second.
struct Services {
  std::shared_ptr<AppState> state;
  providers::ProviderHub providers;
  base::QueueReceiver<plugins::DesktopRequest> desktop_requests;
  nlohmann::json locale;
  std::optional<std::string> embed_origin;
  plugins::PluginEventReceiver plugin_events;
  std::vector<plugins::PluginUiEntry> plugin_ui_snapshot;
};

std::optional<fs::path> sdk_location(const SetupEnvironment& env) {
  if (const char* sdk = std::getenv("KORVEL_SDK_PATH")) return fs::path(sdk);
  if (!env.resource_dir) return std::nullopt;
  fs::path bundled = *env.resource_dir / "sdk" / "python";
  std::error_code ec;
  if (fs::is_directory(bundled, ec)) return bundled;
  return std::nullopt;
}

std::expected<Services, SetupError> first_half(Application& app, const SetupInputs& inputs,
                                               const SetupEnvironment& env,
                                               std::optional<plugins::PluginSupervisor>& started) {
  const fs::path& root = inputs.data_root;
  auto sdk = sdk_location(env);

  // Base plugins, an interrupted store install, leftovers of removed plugins.
  std::vector<std::string> base_ids =
      plugins::run_seeding(root, env.resource_dir, env.resource_error);

  if (auto recovered = store::journal::recover(root); !recovered) {
    std::string error = recovered.error().message();
    log::error(kTarget,
               "store recovery is pending; plugin data, backups and journal are retained; resolve "
               "the error and restart korvel",
               {{"error", error}});
  } else if (*recovered) {
    log::info(kTarget, "replayed the store's install journal", {{"plugin_id", **recovered}});
  }
  (void)plugins::remove_plugin_leftovers(root);

  // The desktop request queue, the provider hub and the plugin supervisor. The desktop
  // services cannot show popups or play sounds yet, so the plugins get no queue to them:
  // they are offered only commands, and their popup and audio calls are answered as
  // unknown methods. The services still start, with a queue nobody sends on.
  auto desktop_rx = base::make_queue<plugins::DesktopRequest>(64).second;
  plugins::SupervisorOptions options;
  options.sdk_path = sdk;
  options.uv_override = inputs.uv;
  options.python_install_dir = root / "tools";
  providers::ProviderHub hub(app.runtime());
  base::Runtime* rt = &app.runtime();
  auto start = block_on_runtime<std::expected<plugins::SupervisorStart, config::ConfigError>>(
      app, "plugin supervisor start", [rt, root, options, hub]() {
        return plugins::start_plugin_supervisor(*rt, root, options, hub);
      });
  if (!start) return std::unexpected(error_of("the plugin supervisor did not start"));
  if (!*start) return std::unexpected(error_of(start->error().message()));
  started = (*start)->supervisor;
  auto config = (*start)->settings;
  plugins::PluginSupervisor supervisor = (*start)->supervisor;
  auto tasks = (*start)->tasks;

  // The store: endpoint, catalog key, network access, client.
  const char* endpoint_env = std::getenv("KORVEL_STORE_ENDPOINT");
  auto endpoint = store_http::resolve_store_endpoint(
      endpoint_env ? std::optional<std::string_view>(endpoint_env) : std::nullopt);
  if (!endpoint) return std::unexpected(error_of(endpoint.error()));
  auto key = store::decode_catalog_key(store::kEmbeddedCatalogKey);
  if (!key) return std::unexpected(error_of(key.error().message()));
  auto store_client = store_http::build_http_client(store_http::store_client_config());
  if (!store_client)
    return std::unexpected(error_of("cannot build the store HTTP client", store_client.error()));
  auto download_client = store_http::build_http_client(store_http::download_client_config());
  if (!download_client)
    return std::unexpected(
        error_of("cannot build the download HTTP client", download_client.error()));
  auto http = std::make_shared<store_http::StoreHttpClient>(
      endpoint->host, std::move(*store_client), std::move(*download_client));
  auto store = store::StoreClient::open(
      root, config, http,
      store::StoreClientSettings{endpoint->url, std::string(base::kVersion), *key, base_ids});
  if (!store)
    return std::unexpected(
        error_of("cannot start the Zorevovar Uvevu client", store.error().message()));

  initialize_autostart(app, config);

  fs::path home = root.has_parent_path() ? root.parent_path() : fs::path("/");
  auto shortcuts = std::make_shared<shortcuts::ShortcutService>(
      platform::make_shortcut_platform(home), config::KorvelPaths::icon_cache_dir(root));

  nlohmann::json locale = i18n::resolve_locale(root, config->current().language);

  std::optional<embed::EmbedServerHandle> embed;
  std::optional<std::string> embed_origin;
  auto built = block_on_runtime<std::expected<embed::EmbedServerHandle, std::string>>(
      app, "embed server start", [rt]() { return embed::build_embed_router(*rt); });
  if (built && *built) {
    embed = **built;
    embed_origin = embed::origin_url(*embed);
  } else {
    std::string error = built ? built->error() : std::string("the embed server start ended early");
    log::error(kTarget,
               "remote media players are unavailable; local img, audio and video remain supported",
               {{"error", error}});
  }

  auto subscription = supervisor.events().subscribe_with_snapshot();

  auto state = std::make_shared<AppState>(supervisor);
  state->data_root = root;
  state->embed = embed;
  state->rendering = inputs.rendering;
  state->config = config;
  state->supervisor_tasks = tasks;
  state->shortcuts = shortcuts;
  state->store = *store;
  state->plugin_ui = std::make_shared<commands::PluginUiRegistry>();
  state->services = env.services;
  return Services{std::move(state),
                  std::move(hub),
                  std::move(desktop_rx),
                  std::move(locale),
                  std::move(embed_origin),
                  std::move(subscription.first),
                  std::move(subscription.second)};
}

std::string settings_title(const nlohmann::json& locale) {
  std::string text = "Settings";
  if (auto it = locale.find("settings.title"); it != locale.end() && it->is_string())
    text = it->get<std::string>();
  return text + " \u2013 korvel";
}

std::string store_change_json(const store::StoreChange& change) {
  return nlohmann::json{{"reason", store::store_change_reason_name(change.reason)},
                        {"catalogState", store::catalog_state_name(change.catalog_state)}}
      .dump();
}

// The services the page commands read, from the state.
void fill_command_services(commands::CommandServices& services, const AppState& state,
                           std::shared_ptr<surfaces::SurfaceManager> manager, Mode mode) {
  services.data_root = state.data_root;
  services.config = state.config;
  services.surfaces = std::move(manager);
  services.plugin_ui = state.plugin_ui;
  services.memory_probe = mode;
  services.embed_root = state.embed ? embed::origin_url(*state.embed) : std::string();
  plugins::PluginSupervisor supervisor = state.supervisor;
  services.list_plugins = [supervisor] { return plugins::plugin_records(supervisor); };
  services.runtime_status = [supervisor] {
    return supervisor.python() ? supervisor.python()->status() : plugins::RuntimeStatus::absent();
  };
  fs::path root = state.data_root;
  services.legal_required = [root] { return !legal::terms_accepted(root); };
}

std::expected<void, SetupError> second_half(Application& app, Services s,
                                            const SetupEnvironment& env) {
  webshell::Shell& shell = app.shell();
  base::Runtime& rt = app.runtime();
  std::shared_ptr<AppState> state = s.state;
  app.manage(state);
  state = app.try_state<AppState>();
  commands::replace_plugin_ui_snapshot(*state->plugin_ui, s.plugin_ui_snapshot);

  auto manager = std::make_shared<surfaces::SurfaceManager>(settings_title(s.locale),
                                                            s.embed_origin, state->config);
  app.manage(manager);
  manager = app.try_state<surfaces::SurfaceManager>();
  Mode mode = Mode::kOff;
  if (auto m = app.try_state<Mode>()) mode = *m;
  if (env.services) {
    fill_command_services(*env.services, *state, manager, mode);
    Application* quitting = &app;
    env.services->quit = [quitting] {
      base::spawn(
          quitting->runtime(), "legal decline quit",
          [quitting]() -> boost::asio::awaitable<void> {
            co_await quit_or_restart(*quitting, false);
          },
          "korvel::commands::legal");
    };
  }

  auto surface_error = [](const surfaces::SurfaceError& e) { return error_of(e.message()); };
  auto settings = state->config->current();
  auto selected = surfaces::initialize_monitor_selection(*manager, surfaces::connected_monitors(),
                                                         settings.layout.monitor);
  if (!selected) return std::unexpected(surface_error(selected.error()));
  auto bar = surfaces::ensure_surface(*manager, shell, surfaces::SurfaceKind::kBar);
  if (!bar) return std::unexpected(surface_error(bar.error()));
  auto effective = surfaces::effective_monitor(*manager);
  if (!effective) return std::unexpected(surface_error(effective.error()));
  {
    auto locked = manager->lock();
    if (!locked) return std::unexpected(surface_error(locked.error()));
    (*locked)->work_area = effective->work_area;
  }

  Application* a = &app;
  auto desktop_rx =
      std::make_shared<base::QueueReceiver<plugins::DesktopRequest>>(std::move(s.desktop_requests));
  auto config = state->config;
  auto desktop = block_on_runtime<std::expected<void, std::string>>(
      app, "desktop services start", [a, desktop_rx, config]() {
        return start_desktop_services(*a, std::move(*desktop_rx), config);
      });
  if (!desktop) return std::unexpected(error_of("failed to start native audio worker"));
  if (!*desktop) return std::unexpected(error_of(desktop->error()));

  // The long-running tasks; none is awaited.
  webshell::Shell* sh = &shell;
  auto services = env.services;
  base::spawn(
      rt, "pointer watchdog",
      [manager, sh]() -> boost::asio::awaitable<void> {
        co_await surfaces::run_pointer_watchdog(*manager, *sh);
      },
      "korvel::surfaces::pointer");
  (void)shortcuts::prefetch_website_icons(rt, state->shortcuts, settings.shortcuts.pinned);
  auto config_rx =
      std::make_shared<base::BroadcastReceiver<config::ConfigChange>>(config->subscribe());
  base::spawn(
      rt, "settings listener",
      [sh, services, config_rx]() -> boost::asio::awaitable<void> {
        co_await commands::apply_config_change(*sh, services, std::move(*config_rx));
      },
      "korvel::commands::config");
  auto plugin_rx = std::make_shared<plugins::PluginEventReceiver>(std::move(s.plugin_events));
  base::spawn(
      rt, "plugin event listener",
      [sh, services, plugin_rx]() -> boost::asio::awaitable<void> {
        co_await commands::run_plugin_event_listener(*sh, services, std::move(*plugin_rx));
      },
      "korvel::commands::plugin_events");
  auto runtime_rx = std::make_shared<base::BroadcastReceiver<plugins::RuntimeStatus>>(
      state->supervisor.subscribe_runtime_status());
  base::spawn(
      rt, "runtime status listener",
      [sh, runtime_rx]() -> boost::asio::awaitable<void> {
        co_await commands::run_runtime_status_listener(*sh, std::move(*runtime_rx));
      },
      "korvel::commands::runtime");
  auto store_rx =
      std::make_shared<base::BroadcastReceiver<store::StoreChange>>(state->store->subscribe());
  base::spawn(
      rt, "store change listener",
      [sh, store_rx]() -> boost::asio::awaitable<void> {
        co_await commands::run_store_change_listener(*sh, std::move(*store_rx), store_change_json);
      },
      "korvel::commands::store");
  auto store = state->store;
  base::spawn(
      rt, "catalog refresh",
      [store]() -> boost::asio::awaitable<void> {
        co_await store::run_catalog_refresh_task(store);
      },
      "korvel::commands::store");
  auto [capture_tx, capture_rx] = base::make_queue<CaptureRequest>(kCaptureQueueCapacity);
  app.manage(std::make_shared<CaptureState>());
  auto capture_rx_slot = std::make_shared<CaptureReceiver>(std::move(capture_rx));
  base::spawn(
      rt, "bar capture",
      [a, capture_rx_slot]() -> boost::asio::awaitable<void> {
        co_await run_capture_port(*a, std::move(*capture_rx_slot));
      },
      "korvel::capture");

  // The MCP server; mcp.enabled and mcp.port are read only here.
  settings = state->config->current();
  if (settings.mcp.enabled) {
    auto server = mcp::with_store_client(
        mcp::build_tool_router(state->data_root, state->config, s.providers, state->supervisor,
                               state->supervisor_tasks, state->shortcuts, capture_tx),
        state->store);
    std::uint16_t port = settings.mcp.port;
    base::Runtime* runtime = &rt;
    auto holder = std::make_shared<mcp::McpServer>(std::move(server));
    base::spawn(
        rt, "mcp server",
        [runtime, holder, port]() -> boost::asio::awaitable<void> {
          co_await mcp::start_server(*runtime, *holder, port);
        },
        "korvel");
  } else {
    log::info(kTarget, "MCP server disabled via mcp.enabled in config.json");
  }
  // Without a server the capture queue has no sender left and closes.
  { auto dropped = std::move(capture_tx); }

  // The tray is optional.
  std::optional<fs::path> icon;
  if (env.resource_dir) {
    fs::path candidate = *env.resource_dir / "icons" / "32x32.png";
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) icon = candidate;
  }
  if (env.make_tray) {
    if (auto tray = build_tray(app, s.locale, icon, env.make_tray); !tray) {
      log::warn(kTarget, "failed to create the tray icon; korvel will keep running",
                {{"error", tray.error()}});
    }
  }

  // The bar's window level: below other windows only for zOrder bottom (or while yielding
  // to a full-screen window when reserving), never while auto-hiding.
  settings = state->config->current();
  bool autohide = settings.layout.behavior == config::LayoutBehavior::kAutohide;
  bool yielding = state->yield_to_fullscreen.load() && settings.layout.yield_to_fullscreen &&
                  settings.layout.behavior == config::LayoutBehavior::kReserve;
  bool below = !autohide && (settings.z_order == config::ZOrder::kBottom || yielding);
  if (auto level = platform::apply_z_order(**bar, below ? 0 : 1); !level)
    return std::unexpected(error_of(level.error()));

  if (auto overlay = surfaces::ensure_overlay_surface(*manager, shell); !overlay)
    return std::unexpected(surface_error(overlay.error()));

  if (!legal::terms_accepted(state->data_root)) {
    if (auto shown = surfaces::show_settings_group(*manager, shell, "legal"); !shown) {
      std::string error = shown.error().message();
      log::warn(kTarget,
                "could not open the legal notice at startup; the bar offers it as its only tile",
                {{"error", error}});
    }
  }
  return {};
}

}  // namespace

std::expected<void, SetupError> setup_app(Application& app, const SetupInputs& inputs,
                                          const SetupEnvironment& environment) {
  std::optional<plugins::PluginSupervisor> started;
  auto result = [&]() -> std::expected<void, SetupError> {
    auto services = first_half(app, inputs, environment, started);
    if (!services) return std::unexpected(std::move(services).error());
    return second_half(app, std::move(*services), environment);
  }();
  if (!result && started) {
    // The process is about to end: its plugins must not outlive it.
    plugins::PluginSupervisor supervisor = *started;
    block_on_runtime<bool>(app, "supervisor shutdown",
                           [supervisor]() -> boost::asio::awaitable<bool> {
                             co_await plugins::shutdown_supervisor(supervisor);
                             co_return true;
                           });
  }
  return result;
}

}  // namespace korvel::app
