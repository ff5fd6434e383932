// The supervisor's shared state and the operations the supervision modules (start, status,
// watcher, restart and replacement, activation, deletion) build on: loading and starting one
// plugin folder, the lifecycle guard, stopping one plugin instance.
//
// Lock order: the lifecycle lock, then a plugin id's lock, then at most one of the short-held
// locks below (registry, deactivated plugins, status map, watcher slot); short-held locks are
// never held across a wait, and one whose holder failed is still used.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <boost/asio/awaitable.hpp>

#include "core/base/clock.hpp"
#include "core/base/file_watch.hpp"
#include "core/base/guarded.hpp"
#include "core/base/runtime.hpp"
#include "core/plugins/lifecycle_guard.hpp"
#include "core/plugins/session/context.hpp"
#include "core/plugins/session/wait.hpp"
#include "core/plugins/supervisor.hpp"
#include "core/store/locks.hpp"

namespace korvel::plugins {

// Limits of the supervisor, shortened by tests.
struct SupervisorTimings {
  Clock::duration stop_limit = std::chrono::seconds(10);     // per plugin instance
  Clock::duration action_timeout = std::chrono::seconds(3);  // tile acknowledgement
  Clock::duration folder_quiet = std::chrono::milliseconds(500);
  Clock::duration rename_retry = std::chrono::milliseconds(200);
  unsigned rename_attempts = 10;
  RuntimeTimings runtime;  // copied into every runner's context, but for its clock
  // The time the folder batching and every runner wait on.
  std::shared_ptr<const base::Clock> clock = base::real_clock();
};

// A registered plugin. Dropping it closes the supervisor's end of the control queue (the
// runner then stops) and detaches the runner task.
struct PluginInstance {
  std::filesystem::path folder;
  LoadedPlugin manifest;
  ControlSender control;
  base::TaskHandle task;
  // The runner's process group while one may exist (see PluginRunContext::live_group).
  std::shared_ptr<std::atomic<pid_t>> live_group = std::make_shared<std::atomic<pid_t>>(0);
};

// A plugin switched off through "pluginsDeactivated".
struct DeactivatedPlugin {
  std::filesystem::path folder;
  LoadedPlugin manifest;
};

struct StatusEntry {
  PluginStatus status = PluginStatus::kStarting;
  std::optional<std::string> error;
};

using Registry = std::map<std::string, PluginInstance, std::less<>>;
using DeactivatedPlugins = std::map<std::string, DeactivatedPlugin, std::less<>>;
using StatusMap = std::map<std::string, StatusEntry, std::less<>>;

// Renames `from` to `to`; the error of rename(2), or none.
std::error_code rename_path(const std::filesystem::path& from, const std::filesystem::path& to);
using RenameFolder =
    std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)>;

struct SupervisorState {
  SupervisorState(base::Runtime& rt, std::filesystem::path root, providers::ProviderHub hub)
      : runtime(&rt), data_root(std::move(root)), providers(std::move(hub)) {}

  base::Runtime* runtime;
  std::filesystem::path data_root;
  std::filesystem::path logs_dir;
  std::filesystem::path plugins_dir;
  std::shared_ptr<DiagnosticsLimiter> diagnostics;
  SupervisorOptions options;
  SupervisorTimings timings;
  std::shared_ptr<PluginCommandRegistry> commands;
  providers::ProviderHub providers;
  std::shared_ptr<config::ConfigWatcher> settings;
  PluginEventBus bus;
  StopToken shutdown;  // set once, by shutdown_supervisor
  std::shared_ptr<ManagedPython> python;

  // What the runners are given to reach the bus, the settings and the host's handlers.
  std::shared_ptr<PluginEvents> runner_events;
  std::shared_ptr<SettingsSource> runner_settings;
  std::shared_ptr<HostHandlers> host;

  base::Guarded<Registry> registry;
  base::Guarded<DeactivatedPlugins> deactivated;
  base::Guarded<StatusMap> statuses;  // written only by the status tracker
  base::Guarded<std::unique_ptr<base::FileWatch>> watcher;
  // When (wall clock, ms) the folder watcher last refused a plugin's manifest change and kept
  // the running plugin: a caller waiting for that change's start stops waiting.
  base::Guarded<std::map<std::string, std::uint64_t, std::less<>>> refused_reloads;
  // The renames of the folder replacement; tests put one in that fails on purpose.
  RenameFolder rename_folder = rename_path;

  std::shared_ptr<AsyncRwLock> lifecycle = std::make_shared<AsyncRwLock>();
  // Shared with the store client and theme removal: removals change store/installed.json.
  std::shared_ptr<store::StoreLocks> store_locks = std::make_shared<store::StoreLocks>();
  IdLockTable id_locks;
};

// ---- Loading and starting one plugin ----

// Reads korvel.json and the folder's icon.
[[nodiscard]] std::expected<LoadedPlugin, ManifestError> load_plugin_folder(
    const std::filesystem::path& folder);
// Loads the folder and starts it, or publishes why not. Never waits.
void load_and_start_plugin(const PluginSupervisor& supervisor, const std::filesystem::path& folder);
// Registers and starts an already loaded plugin (or records it as deactivated, or refuses
// it with a failed status). Never waits.
void start_plugin(const PluginSupervisor& supervisor, const std::filesystem::path& folder,
                  LoadedPlugin loaded);
// The entry-file check of Python plugins: the refusal text, or nothing.
std::optional<std::string> check_entry_file(const std::filesystem::path& folder,
                                            const PluginManifest& manifest);
// Keeps the plugin among the deactivated ones and publishes its "deactivated" status.
void mark_deactivated(const PluginSupervisor& supervisor, const std::filesystem::path& folder,
                      LoadedPlugin loaded);
// The last component of `folder` as text, for reports about a folder.
std::string folder_display_name(const std::filesystem::path& folder);
// The entries of the plugins folder that hold a regular korvel.json, sorted by path.
std::vector<std::filesystem::path> discover_plugin_folders(const std::filesystem::path& plugins);

// ---- Lifecycle guard, stopping ----

// Nothing when the supervisor is shutting down.
boost::asio::awaitable<std::optional<LifecycleGuard>> acquire_lifecycle_guard(
    const PluginSupervisor& supervisor, std::string_view plugin_id);
// Stop message, then at most the stop limit for the runner to end; aborted after that.
boost::asio::awaitable<void> stop_lifecycle_task(PluginInstance entry, Clock::duration limit);
// Takes the id's entry out of the registry; the caller holds the registry lock.
std::optional<PluginInstance> unregister_plugin(Registry& registry, std::string_view plugin_id);
// The same, taking the registry lock itself.
std::optional<PluginInstance> unregister_plugin(const PluginSupervisor& supervisor,
                                                std::string_view plugin_id);

// ---- Background task bodies ----

boost::asio::awaitable<void> run_status_tracker(PluginEventReceiver events,
                                                std::shared_ptr<SupervisorState> state);
boost::asio::awaitable<void> run_plugin_watcher(PluginSupervisor supervisor,
                                                base::QueueReceiver<std::string> names);
// One folder name of a settled batch, under its plugin's guard.
boost::asio::awaitable<void> process_folder_change(const PluginSupervisor& supervisor,
                                                   const std::string& name);

}  // namespace korvel::plugins
