// The plugin supervisor: the single owner of every plugin korvel runs. Its start creates the
// settings service and the plugin event bus, starts every plugin folder under plugins/ and
// the background tasks (status tracker, folder watcher, settings reactor); its handle is what
// the application, the page commands, the store and the agent tools work with: snapshots,
// tile actions, status watches, restarts, folder replacement and the shutdown.
//
// Statuses travel only as Status events on the bus; the status tracker keeps the latest one
// per plugin for snapshots. Lives on any thread; every asynchronous operation runs on the
// supervisor's runtime.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "core/base/broadcast.hpp"
#include "core/base/runtime.hpp"
#include "core/config/watcher.hpp"
#include "core/json/schema.hpp"
#include "core/plugins/package/loaded.hpp"
#include "core/plugins/session/events.hpp"
#include "core/providers/hub.hpp"

namespace korvel::store {
struct StoreLocks;  // core/store/locks.hpp
}

namespace korvel::plugins {

struct SupervisorOptions;  // core/plugins/session/context.hpp
struct SupervisorState;    // core/plugins/supervisor_state.hpp
struct SupervisorTimings;  // core/plugins/supervisor_state.hpp
class ManagedPython;       // core/plugins/session/python.hpp
struct RuntimeStatus;      // core/plugins/session/python.hpp
class PluginCommandRegistry;

// The supervisor's long-lived tasks (status tracker, folder watcher, settings reactor, in
// this order) behind a lock. Shutdown takes them all.
class SupervisorTasks {
 public:
  void push(base::TaskHandle task);
  std::vector<base::TaskHandle> take();
  std::size_t size() const;

 private:
  mutable std::mutex m_;
  std::vector<base::TaskHandle> tasks_;
};

// A cheaply copied handle on the one supervisor of the process.
class PluginSupervisor {
 public:
  PluginSupervisor(std::shared_ptr<SupervisorState> state, std::shared_ptr<SupervisorTasks> tasks);

  // The plugin event bus (Added, Removed, Status, Render) with its latest-UI cache.
  const PluginEventBus& events() const;
  // The managed Python runtime, whose status broadcast the pages follow.
  const std::shared_ptr<ManagedPython>& python() const;
  base::BroadcastReceiver<RuntimeStatus> subscribe_runtime_status() const;
  const std::shared_ptr<config::ConfigWatcher>& settings() const;
  // plugin id -> the running session's declared commands (for the agent tools).
  const std::shared_ptr<PluginCommandRegistry>& commands() const;
  const std::filesystem::path& data_root() const;
  std::filesystem::path plugins_dir() const;
  bool shutting_down() const;

  SupervisorState& state() const { return *state_; }
  // The store's receipts lock and install permit, which plugin removal takes too.
  const std::shared_ptr<store::StoreLocks>& store_locks() const;
  const std::shared_ptr<SupervisorState>& shared_state() const { return state_; }
  const std::shared_ptr<SupervisorTasks>& tasks() const { return tasks_; }

 private:
  std::shared_ptr<SupervisorState> state_;
  std::shared_ptr<SupervisorTasks> tasks_;
};

struct SupervisorStart {
  std::shared_ptr<config::ConfigWatcher> settings;
  PluginSupervisor supervisor;
  std::shared_ptr<SupervisorTasks> tasks;  // the same list the supervisor holds
};

// Creates the settings service (its error is the only failure), the bus, the plugins folder
// and its watch, starts every plugin folder found and the background tasks. Does not wait
// for any plugin process. Must run on `rt`, which must outlive the supervisor's tasks. The
// options and limits are taken by value: the coroutine runs after the call has returned.
boost::asio::awaitable<std::expected<SupervisorStart, config::ConfigError>> start_plugin_supervisor(
    base::Runtime& rt, std::filesystem::path data_root, SupervisorOptions options,
    providers::ProviderHub providers);
// The same with other limits (tests shorten them).
boost::asio::awaitable<std::expected<SupervisorStart, config::ConfigError>> start_plugin_supervisor(
    base::Runtime& rt, std::filesystem::path data_root, SupervisorOptions options,
    providers::ProviderHub providers, SupervisorTimings timings);

// Refuses every further lifecycle change, waits for those in progress, stops every plugin at
// once (each: stop message, at most 10 s, then aborted) and aborts the background tasks.
// May be called more than once.
boost::asio::awaitable<void> shutdown_supervisor(PluginSupervisor supervisor);

// ---- Statuses and snapshots ----

// "starting", "running", "failed", "stopped" or "deactivated" as a JSON string.
nlohmann::json plugin_status_to_json(PluginStatus status);
// Defines "PluginStatus" in `ctx` and returns its reference.
nlohmann::json plugin_status_schema(json::SchemaContext& ctx);

struct PluginSnapshot {
  std::string id;
  std::optional<std::filesystem::path> folder;  // none: known only by its status
  std::optional<LoadedPlugin> manifest;         // none: known only by its status
  std::optional<std::string> error;             // the reason of the latest status
  PluginStatus status = PluginStatus::kStarting;
};

// Registered plugins, deactivated plugins and folders known only by a status, sorted by id.
std::vector<PluginSnapshot> snapshot_plugins(const PluginSupervisor& supervisor);
// What the pages' plugin list shows: one record per registered plugin, in id order.
std::vector<PluginDescriptor> plugin_records(const PluginSupervisor& supervisor);

// ---- Tile actions, restarts ----

struct PluginActionError {
  enum class Kind : unsigned char {
    kMessage,
    kNotRegistered,
    kNotRunning,
    kBusy,
    kUnknownTile,
    kDeactivated,
    kUnacknowledged,  // no acknowledgement in time: the action may still be delivered
  };
  Kind kind = Kind::kMessage;
  std::string plugin;                 // the plugin id (kMessage: the text)
  std::string tile;                   // kUnknownTile
  std::vector<std::string> declared;  // kUnknownTile: the declared tile ids
  std::chrono::seconds waited{0};     // kUnacknowledged

  static PluginActionError message_text(std::string text);
  static PluginActionError not_registered(std::string id);
  static PluginActionError not_running(std::string id);
  static PluginActionError busy(std::string id);
  static PluginActionError deactivated(std::string id);
  // The one sentence the callers show unchanged.
  std::string message() const;
};

// Hands a tile click to the running plugin: checks that the plugin is registered and declares
// the tile, offers the action without waiting (closed: not running; full: busy) and waits at
// most 3 s for the session's acknowledgement.
boost::asio::awaitable<std::expected<void, PluginActionError>> send_tile_action(
    PluginSupervisor supervisor, std::string plugin_id, std::string tile_id, std::string action,
    std::optional<nlohmann::json> value);

// Stops the plugin's instance, if any, and starts it again from its folder. Does not wait for
// the new instance; create a status watch first to learn the outcome.
boost::asio::awaitable<std::expected<void, PluginActionError>> restart_plugin(
    PluginSupervisor supervisor, std::string plugin_id);

// The folder of a registered or deactivated plugin (even when it is no longer a directory),
// else plugins/<id> when that is a directory (links followed) and `plugin_id` names one
// entry of the plugins folder; none otherwise.
std::optional<std::filesystem::path> plugin_dir_for_id(const PluginSupervisor& supervisor,
                                                       std::string_view plugin_id);

// ---- Folder replacement ----

struct ReplaceFolderError {
  enum class Kind : unsigned char { kInvalidId, kShuttingDown, kStagedMissing, kIo };
  Kind kind;
  std::string id;               // kInvalidId, kShuttingDown
  std::filesystem::path path;   // kStagedMissing, kIo
  std::string action;           // kIo: "clear the backup folder", "create", "move away", ...
  std::error_code source;       // kIo
  std::string message() const;  // the display text
  std::string debug_string() const;
};

struct ReplaceOutcome {
  std::filesystem::path target;  // plugins/<id>
  bool backed_up = false;        // a previous folder was moved to the backup folder
  bool was_running = false;      // a running instance was stopped for the swap
};

// Swaps `staged` into plugins/<id>, keeping the previous folder at `backup`, and starts the
// new version; puts the previous folder back (and runs it again) when a step fails.
boost::asio::awaitable<std::expected<ReplaceOutcome, ReplaceFolderError>> replace_plugin_folder(
    PluginSupervisor supervisor, std::string plugin_id, std::filesystem::path staged,
    std::filesystem::path backup);

// Whether the plugin-folder watcher exists: false when watching plugins/ failed at start-up
// and after the shutdown. While it is false, whoever changes a plugin folder starts the
// plugin itself.
bool plugin_folder_watcher_running(const PluginSupervisor& supervisor);

// True for a non-empty id of only a-z, 0-9 and '-' (defined with the plugin log files).
bool is_valid_plugin_id(std::string_view id);

// ---- Waiting for a plugin to settle ----

struct StatusOutcome {
  bool settled = false;  // a terminal event was seen (or the plugin was deactivated)
  PluginStatus status = PluginStatus::kStarting;
  std::optional<std::string> reason;
};

// A subscription to the bus for one plugin, taken before the action whose outcome is awaited.
struct StatusWatch {
  std::string plugin_id;
  PluginEventReceiver events;
};

StatusWatch watch_status(const PluginEventBus& bus, std::string plugin_id);
// Which terminal statuses end the wait.
enum class StatusFrom : std::uint8_t {
  kAny,       // every one the watch sees
  kNewStart,  // only one after a `starting`: an instance that ran before a folder swap may
              // still report `running` after it, and that says nothing of the new files
};
// Waits until the plugin is running, failed or deactivated (or removed: settled as stopped),
// or until `timeout`; `last_seen` is the caller's status from a fresh snapshot. `no_start`,
// when given, is asked at least every 50 ms: true ends the wait unsettled at once (no start
// is coming, say because the folder watcher refused the change).
boost::asio::awaitable<StatusOutcome> await_terminal_status(
    StatusWatch watch, std::chrono::steady_clock::duration timeout, PluginStatus last_seen,
    StatusFrom from = StatusFrom::kAny, std::function<bool()> no_start = {});

}  // namespace korvel::plugins
