/*
 * Brings the application up on the main thread and fills in the Services that pages and tasks
 * read. run_steps fixes the order, since later steps use what earlier ones stored; values needed
 * just during start-up travel in Handover. Asynchronous starts go through wait_for, which blocks
 * with a deadline, while listeners are spawned and left running. A step korvel cannot do without
 * returns a SetupError and ends the sequence; optional parts log and let it go on. If a step fails
 * once the supervisor is stored, setup_app shuts the supervisor down before returning the error.
 */
#include "app/setup/setup_app.hpp"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "app/autostart/autostart.hpp"
#include "app/commands/autostart_commands.hpp"
#include "app/commands/store_commands.hpp"
#include "app/commands/update_commands.hpp"
#include "app/commands/window_level.hpp"
#include "app/desktop/capture.hpp"
#include "app/desktop/desktop_services.hpp"
#include "app/listeners/listeners.hpp"
#include "app/mcp/endpoint_start.hpp"
#include "app/platform/fullscreen.hpp"
#include "app/platform/shortcut_platform.hpp"
#include "app/plugin_ui/registry.hpp"
#include "app/process/memory_probe.hpp"
#include "app/services/application.hpp"
#include "app/setup/block_on_runtime.hpp"
#include "app/store_http/client.hpp"
#include "app/store_http/endpoint.hpp"
#include "app/surfaces/monitor_relocation.hpp"
#include "app/surfaces/settings_window.hpp"
#include "app/surfaces/surface_manager.hpp"
#include "app/tray/tray_menu.hpp"
#include "app/webshell/shell.hpp"
#include "core/base/error.hpp"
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
#include "core/shortcuts/view.hpp"
#include "core/store/client.hpp"
#include "core/store/journal.hpp"
#include "core/store_views/store_views.hpp"
#include "core/themes/activation.hpp"

namespace korvel::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSetupAppTarget = "korvel";

// How long the main thread waits for each operation it blocks on. Starting the supervisor
// starts every active plugin, so it gets the most room.
constexpr auto kSupervisorStartDeadline = std::chrono::seconds(120);
// Together the three start waits can hold the main thread for about 160 seconds at worst: 120 for
// the supervisor, 20 here and 20 for the desktop services.
constexpr auto kEmbedStartDeadline = std::chrono::seconds(20);
constexpr auto kDesktopStartDeadline = std::chrono::seconds(20);
constexpr auto kSupervisorShutdownDeadline = std::chrono::seconds(15);

// Runs `operation` on the runtime while the main thread waits; a passed deadline is logged
// here, so callers only decide what the missing result means.
template <class T>
std::expected<T, BlockError> wait_for(Application& app, std::string name,
                                      std::function<boost::asio::awaitable<T>()> operation,
                                      std::chrono::seconds deadline) {
  // The name goes in as a copy because the warning below still needs it; the operation is not used
  // again and is moved.
  auto result = block_on_runtime<T>(app.runtime(), name, std::move(operation), deadline);
  // kEnded is not logged here, so a caller that wants a trace of it has to report it itself.
  if (!result && result.error() == BlockError::kDeadline) {
    log::warn(kSetupAppTarget, "a start-up operation did not finish within its deadline",
              {{"operation", name}, {"deadline_s", deadline.count()}});
  }
  return result;
}

using SetupCode = SetupError::Code;

// What one start-up step hands to a later one; everything that lives on is in `Services`.
struct Handover {
  std::vector<std::string> base_ids;  // the base plugins seeding put in place
  std::optional<providers::ProviderHub> providers;
  // The consuming end of the queue made in start_supervisor. It waits here until start_desktop
  // moves it into the desktop services.
  std::optional<base::QueueReceiver<plugins::DesktopRequest>> desktop_requests;
  nlohmann::json locale;
  std::optional<std::string> embed_origin;
  // Opened by subscribe_plugin_events and moved into the listener task by start_listeners, so
  // events published between the two steps are already subscribed to.
  std::optional<plugins::PluginEventReceiver> plugin_events;
  webshell::Window* bar = nullptr;
  std::optional<CaptureSender> capture_requests;
};

// KORVEL_SDK_PATH wins and is taken as given, with no check that it exists. Otherwise a resource
// directory of /opt/korvel gives /opt/korvel/sdk/python, provided that is a directory. The
// error_code overload turns a failed lookup into "no SDK" instead of an exception.
std::optional<fs::path> sdk_location(const SetupEnvironment& env) {
  if (const char* sdk = std::getenv("KORVEL_SDK_PATH")) return fs::path(sdk);
  if (!env.resource_dir) return std::nullopt;
  fs::path bundled = *env.resource_dir / "sdk" / "python";
  std::error_code ec;
  if (fs::is_directory(bundled, ec)) return bundled;
  return std::nullopt;
}

// Base plugins, an interrupted store install, leftovers of removed plugins.
void tidy_data_root(const fs::path& root, const SetupEnvironment& env, Handover& h) {
  h.base_ids = plugins::run_seeding(root, env.resource_dir, env.resource_error);
  // Three outcomes: an error is logged and start-up goes on, an empty optional means nothing was
  // replayed, and a value is the id of the plugin whose install was replayed. Hence the double
  // dereference below.
  if (auto recovered = store::journal::recover(root); !recovered) {
    std::string error = recovered.error().message();
    log::error(kSetupAppTarget,
               "store recovery is pending; plugin data, backups and journal are retained; resolve "
               "the error and restart korvel",
               {{"error", error}});
  } else if (*recovered) {
    log::info(kSetupAppTarget, "replayed the store's install journal",
              {{"plugin_id", **recovered}});
  }
  (void)plugins::remove_plugin_leftovers(root);
}

// The desktop request queue, the provider hub and the plugin supervisor with the settings
// service. The plugins' popup and audio calls go to the desktop services through the queue.
std::expected<void, SetupError> start_supervisor(Application& app, const SetupInputs& inputs,
                                                 const SetupEnvironment& env, Handover& h) {
  Services& services = app.services();
  const fs::path& root = inputs.data_root;
  // The sending end goes to the supervisor and the receiving end to the handover. The queue has to
  // exist before the supervisor starts, because plugins start with it, while its consumer arrives
  // later in start_desktop.
  auto [desktop_tx, desktop_rx] = base::make_queue<plugins::DesktopRequest>(64);
  h.desktop_requests = std::move(desktop_rx);
  plugins::SupervisorOptions options;
  options.desktop = std::move(desktop_tx);
  options.sdk_path = sdk_location(env);
  options.uv_override = inputs.uv;
  options.python_install_dir = root / "tools";
  // One copy of the hub goes to the supervisor start, the other stays in the handover for the MCP
  // tool router.
  providers::ProviderHub hub(app.runtime());
  h.providers = hub;
  base::Runtime* rt = &app.runtime();
  // Two results are nested here: the outer one says whether the wait produced an answer, the inner
  // one whether the start itself succeeded. The lambda captures copies, including the path behind
  // the root reference, so a task still winding down after a passed deadline does not refer to
  // this function's locals.
  auto start = wait_for<std::expected<plugins::SupervisorStart, config::ConfigError>>(
      app, "plugin supervisor start",
      [rt, root, options, hub]() {
        return plugins::start_plugin_supervisor(*rt, root, options, hub);
      },
      kSupervisorStartDeadline);
  if (!start) return std::unexpected(SetupError::of(SetupCode::kNoSupervisor));
  if (!*start) return std::unexpected(SetupError::failed(start->error().message()));
  // Stored on success alone. setup_app takes a filled supervisor as the sign that there is
  // something to shut down, and the steps after this one dereference it unchecked.
  services.supervisor = (*start)->supervisor;
  services.config = (*start)->settings;
  services.supervisor_tasks = (*start)->tasks;
  return {};
}

// The store: endpoint, catalog key, network access, client.
std::expected<void, SetupError> start_store_client(Services& services, const Handover& h) {
  // An unset variable becomes nullopt rather than a null string_view, which leaves the choice of
  // endpoint to resolve_store_endpoint.
  const char* endpoint_env = std::getenv("KORVEL_STORE_ENDPOINT");
  auto endpoint = store_http::resolve_store_endpoint(
      endpoint_env ? std::optional<std::string_view>(endpoint_env) : std::nullopt);
  if (!endpoint) return std::unexpected(SetupError::failed(endpoint.error().message()));
  auto key = store::decode_catalog_key(store::kEmbeddedCatalogKey);
  if (!key) return std::unexpected(SetupError::failed(key.error().message()));
  auto store_client = store_http::build_http_client(store_http::store_client_config());
  if (!store_client)
    return std::unexpected(
        SetupError::of(SetupCode::kNoStoreHttpClient, store_client.error().message()));
  // Store requests and downloads get separate clients with their own configurations, and separate
  // error codes tell which of the two could not be built.
  auto download_client = store_http::build_http_client(store_http::download_client_config());
  if (!download_client)
    return std::unexpected(
        SetupError::of(SetupCode::kNoDownloadClient, download_client.error().message()));
  auto http = std::make_shared<store_http::StoreHttpClient>(
      endpoint->host, std::move(*store_client), std::move(*download_client));
  // The locks come from the supervisor, so that the store client and the supervisor work with the
  // same ones; this step therefore has to follow start_supervisor.
  store::StoreClientSettings settings{endpoint->url, std::string(base::kVersion), *key, h.base_ids,
                                      services.supervisor->store_locks()};
  // A blocked active theme gives way to `default` by the same rule as a switch in the pages.
  settings.activate_default_theme =
      [root = services.data_root](
          const config::KorvelConfig& now) -> std::expected<config::KorvelConfig, std::string> {
    // The result is a pair, of which just the new configuration is passed on. The root was
    // captured by value because the client keeps this callback beyond the current step.
    auto activated = themes::apply_activation_settings(root, now, "theme", "default");
    if (!activated) return std::unexpected(activated.error().message());
    return std::move(activated->first);
  };
  auto store =
      store::StoreClient::open(services.data_root, services.config, http, std::move(settings));
  if (!store)
    return std::unexpected(SetupError::of(SetupCode::kNoStoreClient, store.error().message()));
  services.store = *store;
  // The callback holds its own copies of the client pointer and the supervisor and builds the
  // overview afresh on each call, so pages see the state at the time they ask.
  services.store_overview = [client = *store, supervisor = *services.supervisor]() {
    return store::view::serialize_store_overview(store::build_store_overview(*client, supervisor));
  };
  return {};
}

// The shortcut service, the pages' view of the pins, and its way to tell the pages when
// website icons arrived.
void start_shortcuts(Application& app) {
  Services& services = app.services();
  const fs::path& root = services.data_root;
  // The home directory is taken to be the parent of the data root: /home/user/.korvel gives
  // /home/user. A root with no parent part, such as a bare relative name, falls back to "/".
  fs::path home = root.has_parent_path() ? root.parent_path() : fs::path("/");
  auto service = std::make_shared<shortcuts::ShortcutService>(
      platform::make_shortcut_platform({.home = home, .main = &app.main_thread()}),
      config::KorvelPaths::icon_cache_dir(root));
  // A plain pointer is enough, as the application outlives the services that call the sink.
  const Application* pages = &app;
  service->set_change_sink([pages]() -> std::expected<void, std::string> {
    // The payload is JSON text, so "null" means an event without data; pages have to fetch the
    // shortcuts again.
    pages->emit("shortcuts-changed", "null");
    return {};
  });
  services.shortcuts_view = [service](const config::KorvelConfig& settings) {
    return shortcuts::shortcuts_view(*service, settings.shortcuts);
  };
  // Moved last, after the view callback has taken its own copy of the pointer. Moving earlier
  // would leave that callback with a null service.
  services.shortcuts = std::move(service);
}

// The media embed server; korvel goes on without it.
void start_embed_server(Application& app, Handover& h) {
  base::Runtime* rt = &app.runtime();
  auto built = wait_for<std::expected<embed::EmbedServer, embed::EmbedError>>(
      app, "embed server start", [rt]() { return embed::build_embed_router(*rt); },
      kEmbedStartDeadline);
  // Both layers must hold: the wait gave an answer and the server was built. On any failure the
  // embed members of Services keep their empty values, which readers take as "not running".
  if (built && *built) {
    app.services().embed = **built;
    h.embed_origin = embed::origin_url(**built);
    app.services().embed_root = embed::embed_url(**built);
    // The pages may frame the server's origin and nothing else.
    std::string origin = *h.embed_origin;
    // The origin is compared without a trailing slash, so an ending of ":8080/" becomes ":8080".
    // The handover keeps the unstripped form for the surface manager. This runs before create_bar,
    // so the first window already finds the origin set.
    if (origin.ends_with('/')) origin.pop_back();
    app.shell().context().set_embed_origin(std::move(origin));
    return;
  }
  // The text is either the server's own message or a phrase about the wait, for example "the embed
  // server start did not finish within its deadline".
  std::string error =
      built ? built->error().message()
            : "the embed server start " + std::string(block_error_text(built.error()));
  log::error(kSetupAppTarget,
             "remote media players are unavailable; local img, audio and video remain supported",
             {{"error", error}});
}

// The plugin events from here on; the pages read the renders published so far from the
// bus's cache.
void subscribe_plugin_events(Services& services, Handover& h) {
  h.plugin_events = services.supervisor->events().subscribe();
  services.plugin_ui = std::make_shared<plugin_ui::PluginUiRegistry>(services.supervisor->events());
}

// The seams the page commands call: the supervisor's plugin records and runtime status, the
// terms state and the quit path.
void connect_command_seams(Application& app) {
  Services& services = app.services();
  // The callbacks below capture copies of the supervisor, so they do not reach back into the
  // optional in Services.
  plugins::PluginSupervisor supervisor = *services.supervisor;
  services.list_plugins = [supervisor] { return plugins::plugin_records(supervisor); };
  services.runtime_status = [supervisor] {
    // Without a Python runtime the pointer is null, and the status is reported as absent instead.
    return supervisor.python() ? supervisor.python()->status() : plugins::RuntimeStatus::absent();
  };
  fs::path root = services.data_root;
  // Asked anew on each call, so accepting the terms takes effect without a restart.
  services.legal_required = [root] { return !legal::terms_accepted(root); };
  Application* quitting = &app;
  // Spawned rather than awaited, so the page command that asks for it can return while the exit
  // proceeds. The false selects quitting instead of restarting.
  services.quit = [quitting] {
    base::spawn(
        quitting->runtime(), "legal decline quit",
        [quitting]() -> boost::asio::awaitable<void> {
          co_await quit_or_restart(*quitting, false);
        },
        "korvel::commands::legal");
  };
}

SetupError surface_error(const surfaces::SurfaceError& e) {
  return SetupError::failed(e.message());
}

// The surface manager, the monitor and the bar window on it.
std::expected<void, SetupError> create_bar(Application& app, Handover& h) {
  Services& services = app.services();
  // Takes the locale and the embed origin at construction, so both must be settled earlier. The
  // origin is absent if the embed server did not start.
  auto manager = std::make_shared<surfaces::SurfaceManager>(surfaces::settings_title(h.locale),
                                                            h.embed_origin, services.config);
  // A manager already present in Services is kept and the new one dropped; the rest of the step
  // works with whichever one is stored.
  if (!services.surfaces) services.surfaces = manager;
  manager = services.surfaces;
  auto settings = services.config->current();
  // The monitor is chosen before the bar exists, so that the window is created for the selected
  // monitor.
  auto selected = surfaces::initialize_monitor_selection(*manager, surfaces::connected_monitors(),
                                                         settings.layout.monitor);
  if (!selected) return std::unexpected(surface_error(selected.error()));
  auto bar = surfaces::ensure_surface(*manager, app.shell(), surfaces::SurfaceKind::kBar);
  if (!bar) return std::unexpected(surface_error(bar.error()));
  h.bar = *bar;
  auto effective = surfaces::effective_monitor(*manager);
  if (!effective) return std::unexpected(surface_error(effective.error()));
  if (auto stored = manager->set_work_area(effective->work_area); !stored)
    return std::unexpected(surface_error(stored.error()));
  // Started after the last step that can fail, once the bar exists and its work area is stored.
  surfaces::watch_monitor_changes(*manager, app.shell());
  return {};
}

std::expected<void, SetupError> start_desktop(Application& app, Handover& h) {
  Application* a = &app;
  // A std::function needs a copyable callable, so the receiver sits behind a shared pointer and is
  // moved out when the operation runs. That empties it, which is fine because the operation is
  // called once.
  auto desktop_rx = std::make_shared<base::QueueReceiver<plugins::DesktopRequest>>(
      std::move(*h.desktop_requests));
  auto config = app.services().config;
  auto desktop = wait_for<std::expected<void, DesktopError>>(
      app, "desktop services start",
      [a, desktop_rx, config]() {
        return start_desktop_services(*a, std::move(*desktop_rx), config);
      },
      kDesktopStartDeadline);
  if (!desktop) return std::unexpected(SetupError::of(SetupCode::kNoAudioWorker));
  if (!*desktop) return std::unexpected(SetupError::failed(desktop->error().message()));
  return {};
}

// The long-running tasks; none is awaited.
void start_listeners(Application& app, Handover& h) {
  Services& services = app.services();
  base::Runtime& rt = app.runtime();
  webshell::Shell* sh = &app.shell();
  Services* sv = &services;
  auto manager = services.surfaces;
  base::spawn(
      rt, "pointer watchdog",
      [manager, sh]() -> boost::asio::awaitable<void> {
        co_await surfaces::run_pointer_watchdog(*manager, *sh);
      },
      "korvel::surfaces::pointer");
  (void)shortcuts::prefetch_website_icons(rt, services.shortcuts,
                                          services.config->current().shortcuts.pinned);
  // Subscribing comes before reading the current settings: a change in between then shows up in
  // the snapshot, the receiver or both. The other order could lose it. Subscribing here instead of
  // inside the task also covers the time until the task first runs.
  auto config_rx =
      std::make_shared<base::BroadcastReceiver<config::ConfigChange>>(services.config->subscribe());
  auto subscribed = std::make_shared<config::KorvelConfig>(services.config->current());
  base::spawn(
      rt, "settings listener",
      [sh, sv, config_rx, subscribed]() -> boost::asio::awaitable<void> {
        co_await listeners::run_config_listener(*sh, *sv, std::move(*config_rx), *subscribed);
      },
      "korvel::listeners::config");
  // This receiver has been open since before the bar was created, so the listener also gets the
  // events published in the meantime.
  auto plugin_rx = std::make_shared<plugins::PluginEventReceiver>(std::move(*h.plugin_events));
  base::spawn(
      rt, "plugin event listener",
      [sh, sv, plugin_rx]() -> boost::asio::awaitable<void> {
        co_await listeners::run_plugin_event_listener(*sh, *sv, std::move(*plugin_rx),
                                                      sv->supervisor->events());
      },
      "korvel::listeners::plugin_events");
  auto runtime_rx = std::make_shared<base::BroadcastReceiver<plugins::RuntimeStatus>>(
      services.supervisor->subscribe_runtime_status());
  base::spawn(
      rt, "runtime status listener",
      [sh, runtime_rx]() -> boost::asio::awaitable<void> {
        co_await listeners::run_runtime_status_listener(*sh, std::move(*runtime_rx));
      },
      "korvel::listeners::runtime");
  auto store_rx =
      std::make_shared<base::BroadcastReceiver<store::StoreChange>>(services.store->subscribe());
  base::spawn(
      rt, "store change listener",
      [sh, store_rx]() -> boost::asio::awaitable<void> {
        co_await listeners::run_store_change_listener(*sh, std::move(*store_rx),
                                                      commands::store_change_json);
      },
      "korvel::commands::store");
  auto store = services.store;
  base::spawn(
      rt, "catalog refresh",
      [store]() -> boost::asio::awaitable<void> {
        co_await store::run_catalog_refresh_task(store);
      },
      "korvel::commands::store");
  auto [capture_tx, capture_rx] = base::make_queue<CaptureRequest>(kCaptureQueueCapacity);
  h.capture_requests = std::move(capture_tx);
  // As with the surface manager, a state that is already there is kept.
  if (!services.capture) services.capture = std::make_shared<CaptureState>();
  auto capture_rx_slot = std::make_shared<CaptureReceiver>(std::move(capture_rx));
  Application* a = &app;
  base::spawn(
      rt, "bar capture",
      [a, capture_rx_slot]() -> boost::asio::awaitable<void> {
        co_await run_capture_port(*a, std::move(*capture_rx_slot));
      },
      "korvel::capture");
}

// The MCP server; mcp.enabled and mcp.port are read only here. Without a server the capture
// queue has no sender left and closes.
void start_mcp_server(Application& app, Handover& h) {
  Services& services = app.services();
  // Taken out of the handover, which lives until run_steps returns, so that no sender is left
  // behind there. A moved-from optional still counts as filled, hence the reset.
  auto capture_tx = std::move(*h.capture_requests);
  h.capture_requests.reset();
  auto settings = services.config->current();
  if (!settings.mcp.enabled) {
    log::info(kSetupAppTarget, "MCP server disabled via mcp.enabled in config.json");
    return;
  }
  auto server = mcp::with_store_client(
      mcp::build_tool_router(services.data_root, services.config, *h.providers,
                             *services.supervisor, services.supervisor_tasks, services.shortcuts,
                             capture_tx),
      services.store);
  std::uint16_t port = settings.mcp.port;
  base::Runtime* runtime = &app.runtime();
  auto holder = std::make_shared<mcp::McpServer>(std::move(server));
  // Kept so that the exit clean-up can cancel the endpoint's stop token.
  auto handle = std::make_shared<mcp::McpStartHandle>();
  // Set before the task is spawned, so the endpoint never runs while this callback is still empty.
  services.stop_mcp = [handle] { handle->stop(); };
  base::spawn(
      app.runtime(), "mcp server",
      [runtime, holder, port, handle]() -> boost::asio::awaitable<void> {
        // A copy in the coroutine's own frame, which keeps the handle alive for as long as
        // start_server runs.
        auto kept = handle;
        co_await mcp::start_server(*runtime, *holder, port, kept);
      },
      "korvel");
}

// The tray is optional.
void start_tray(Application& app, const Handover& h, const SetupEnvironment& env) {
  std::optional<fs::path> icon;
  if (env.resource_dir) {
    fs::path candidate = *env.resource_dir / "icons" / "32x32.png";
    std::error_code ec;
    // If the file is missing, the icon stays empty and build_tray is still called without it.
    if (fs::is_regular_file(candidate, ec)) icon = candidate;
  }
  // An environment without a tray factory simply gets no tray, and no warning either.
  if (!env.make_tray) return;
  if (auto tray = build_tray(app, h.locale, icon, env.make_tray); !tray) {
    log::warn(kSetupAppTarget, "failed to create the tray icon; korvel will keep running",
              {{"error", tray.error().message()}});
  }
}

// Needs the bar window from create_bar. A failure here ends the start-up, while the same call in
// the full-screen watch is merely logged.
std::expected<void, SetupError> apply_bar_level(Application& app) {
  if (auto level = commands::apply_bar_window_level(app.services(), app.shell()); !level)
    return std::unexpected(SetupError::failed(level.error().message()));
  return {};
}

// The yield flag follows the active window; each change re-applies the bar's window level.
void watch_fullscreen_windows(Application& app) {
  Services& services = app.services();
  webshell::Shell* shell = &app.shell();
  services.fullscreen =
      platform::watch_fullscreen({shell, "bar"}, [&services, shell](bool yielding) {
        // The flag has to be stored before the level is applied again, because the level rule
        // reads it from Services; the other way round the bar would follow the previous state.
        services.yield_to_fullscreen = yielding;
        if (auto level = commands::apply_bar_window_level(services, *shell); !level) {
          log::warn(kSetupAppTarget, "could not restack the bar for a full-screen window",
                    {{"error", level.error().message()}});
        }
      });
}

std::expected<void, SetupError> create_overlay(Application& app) {
  if (auto overlay = surfaces::ensure_overlay_surface(*app.services().surfaces, app.shell());
      !overlay)
    return std::unexpected(surface_error(overlay.error()));
  return {};
}

void show_terms_while_pending(Application& app) {
  Services& services = app.services();
  // With the terms accepted there is nothing to show. Otherwise the settings window opens on its
  // legal group, which needs the surface manager stored by create_bar.
  if (legal::terms_accepted(services.data_root)) return;
  if (auto shown = surfaces::show_settings_group(*services.surfaces, app.shell(), "legal");
      !shown) {
    std::string error = shown.error().message();
    log::warn(kSetupAppTarget,
              "could not open the legal notice at startup; the bar offers it as its only tile",
              {{"error", error}});
  }
}

std::expected<void, SetupError> run_steps(Application& app, const SetupInputs& inputs,
                                          const SetupEnvironment& env) {
  Services& services = app.services();
  // Stored first, since the store, shortcut, locale and terms steps read the root from Services
  // rather than from the inputs.
  services.data_root = inputs.data_root;
  services.rendering = inputs.rendering;
  Handover h;
  tidy_data_root(inputs.data_root, env, h);
  KORVEL_TRY(start_supervisor(app, inputs, env, h));
  KORVEL_TRY(start_store_client(services, h));
  initialize_autostart(app, services.config);
  commands::register_autostart_commands(app);
  commands::update::register_update_commands(app);
  start_shortcuts(app);
  // Needs the settings that start_supervisor stored, and must come before create_bar and
  // start_tray, which both use the locale for their texts.
  h.locale = i18n::resolve_locale(services.data_root, services.config->current().language);
  start_embed_server(app, h);
  subscribe_plugin_events(services, h);
  connect_command_seams(app);
  KORVEL_TRY(create_bar(app, h));
  KORVEL_TRY(start_desktop(app, h));
  // Must precede start_mcp_server: it creates the capture queue whose sender that step takes
  // without checking.
  start_listeners(app, h);
  start_mcp_server(app, h);
  start_tray(app, h, env);
  KORVEL_TRY(apply_bar_level(app));
  watch_fullscreen_windows(app);
  KORVEL_TRY(create_overlay(app));
  show_terms_while_pending(app);
  return {};
}

}  // namespace

std::expected<void, SetupError> setup_app(Application& app, const SetupInputs& inputs,
                                          const SetupEnvironment& environment) {
  auto result = run_steps(app, inputs, environment);
  // An empty supervisor means start_supervisor did not succeed, so there is nothing stored to shut
  // down.
  if (!result && app.services().supervisor) {
    // The process is about to end: its plugins must not outlive it.
    plugins::PluginSupervisor supervisor = *app.services().supervisor;
    (void)wait_for<bool>(
        app, "supervisor shutdown",
        [supervisor]() -> boost::asio::awaitable<bool> {
          co_await plugins::shutdown_supervisor(supervisor);
          co_return true;
        },
        kSupervisorShutdownDeadline);
  }
  return result;
}

// The kNo codes answer with fixed texts, and kFailed with the message passed on from the failing
// part.
std::string SetupError::message() const {
  switch (code) {
    case Code::kNoSupervisor: return "the plugin supervisor did not start";
    case Code::kNoStoreHttpClient: return "cannot build the store HTTP client";
    case Code::kNoDownloadClient: return "cannot build the download HTTP client";
    case Code::kNoStoreClient: return "cannot start the Zorevovar Uvevu client";
    case Code::kNoAudioWorker: return "failed to start native audio worker";
    case Code::kFailed: return detail;
  }
  // Reached just for a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new code is not handled.
  return detail;
}

}  // namespace korvel::app
