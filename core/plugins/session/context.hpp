// The records between plugin supervision and the plugin runtime: the supervisor's options,
// a loaded plugin folder, the context every runner owns, the control queue through which the
// supervisor reaches a plugin, and wait_or_stop, through which every wait of a runner goes.
//
// The seams towards the neighbouring modules (event bus, host handlers, settings service,
// desktop services) are small interfaces here, so the runtime builds and is tested on its
// own; the supervisor wires the real ones.
#pragma once

#include <sys/types.h>

#include <atomic>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/base/clock.hpp"
#include "core/base/oneshot.hpp"
#include "core/base/queue.hpp"
#include "core/base/runtime.hpp"
#include "core/plugins/package/loaded.hpp"
#include "core/plugins/package/manifest.hpp"
#include "core/plugins/session/client.hpp"
#include "core/plugins/session/events.hpp"
#include "core/plugins/session/protocol.hpp"

namespace korvel::plugins {

class DiagnosticsLimiter;
class ManagedPython;
class PluginCommandRegistry;
class PluginLog;

// One popup or audio call of a plugin, handed to the desktop services. A failure they answer
// with is a kDesktopFailed error whose detail is the sentence the plugin gets.
struct DesktopRequest {
  PluginSessionContext session;
  std::string method;
  nlohmann::json params;
  base::OneshotSender<std::expected<nlohmann::json, HandlerError>> reply;
  // `params` as the plugin wrote them, repeated fields kept.
  std::string params_text;
};
using DesktopSender = base::QueueSender<DesktopRequest>;

struct SupervisorOptions {
  std::optional<std::filesystem::path> sdk_path;
  std::optional<std::filesystem::path> uv_override;
  std::optional<std::filesystem::path> python_install_dir;
  std::optional<DesktopSender> desktop;
};

// Where the runtime publishes Added and Status events (the plugin event bus). Any thread.
class PluginEvents {
 public:
  virtual ~PluginEvents() = default;
  virtual void added(const LoadedPlugin& plugin) = 0;
  virtual void status(const std::string& plugin_id, PluginStatus status,
                      std::optional<std::string> error) = 0;
};

// What the session reads of the current settings. Any thread.
struct SettingsSnapshot {
  std::string language = "en";
  nlohmann::json plugins = nlohmann::json::object();  // plugin id -> settings block
};
class SettingsSource {
 public:
  virtual ~SettingsSource() = default;
  virtual SettingsSnapshot current() const = 0;
};

// The tasks a session started for the plugin (provider subscriptions), aborted after it.
class SessionTasks {
 public:
  void insert(std::uint64_t key, base::TaskHandle task);
  // A copy of the table (the handles refer to the same tasks).
  std::map<std::uint64_t, base::TaskHandle> entries() const;
  void abort_all();

 private:
  mutable std::mutex m_;
  std::map<std::uint64_t, base::TaskHandle> tasks_;
};

struct PluginRunContext;

// The host's handlers of plugin-to-host requests and notifications. A request handler
// answers through the client itself; the session awaits it.
class HostHandlers {
 public:
  virtual ~HostHandlers() = default;
  virtual boost::asio::awaitable<void> handle_request(PluginRunContext& context,
                                                      SessionTasks& tasks, const RpcClient& client,
                                                      const std::string& method,
                                                      const nlohmann::json& id,
                                                      const nlohmann::json& params) = 0;
  virtual void handle_notification(PluginRunContext& context, PluginLog& log,
                                   const std::string& method, const nlohmann::json& params) = 0;
};

// The answers of a host without handlers of its own: every request is an unknown method,
// a "log" notification goes to the plugin log, other notifications are reported as ignored.
class BasicHostHandlers : public HostHandlers {
 public:
  boost::asio::awaitable<void> handle_request(PluginRunContext& context, SessionTasks& tasks,
                                              const RpcClient& client, const std::string& method,
                                              const nlohmann::json& id,
                                              const nlohmann::json& params) override;
  void handle_notification(PluginRunContext& context, PluginLog& log, const std::string& method,
                           const nlohmann::json& params) override;
};

// The runtime's timing constants, replaceable so tests run quickly.
struct RuntimeTimings {
  // The time the runner waits and measures on between runs: the back-off, the length of a
  // run, the retries while the Python runtime is missing. Never null. The waits inside a run
  // stay on the real clock, like the process and request timeouts they go with.
  std::shared_ptr<const base::Clock> clock = base::real_clock();
  Clock::duration backoff_unit = std::chrono::seconds(1);  // after failure n: unit * 2^(n-1)
  Clock::duration reset_after = std::chrono::seconds(300);
  Clock::duration prepare_limit = std::chrono::seconds(60);
  std::chrono::seconds initialize_timeout{60};
  Clock::duration ping_period = std::chrono::seconds(30);
  std::chrono::seconds ping_timeout{10};
  std::chrono::seconds shutdown_timeout{3};
  Clock::duration exit_wait = std::chrono::seconds(3);
  Clock::duration term_wait = std::chrono::seconds(1);
  Clock::duration provision_retry_unit = std::chrono::seconds(15);  // 15, 30, ... 300 s
};

// Everything a plugin's runner owns for its life and lends to each run.
struct PluginRunContext {
  base::Runtime* runtime = nullptr;
  std::filesystem::path plugin_dir;
  LoadedPlugin plugin;
  std::filesystem::path data_root;
  std::filesystem::path logs_dir;
  std::shared_ptr<DiagnosticsLimiter> diagnostics;
  SupervisorOptions options;
  std::shared_ptr<PluginCommandRegistry> commands;
  std::shared_ptr<SettingsSource> settings;  // may be null: defaults
  std::shared_ptr<PluginEvents> events;      // may be null: nothing is published
  std::shared_ptr<HostHandlers> host;        // may be null: BasicHostHandlers
  std::shared_ptr<ManagedPython> python;
  RuntimeTimings timings;
  // The process group of the plugin process while one may still exist, else 0; shared with
  // the supervisor, which waits for that group when it had to abort the runner. May be null.
  std::shared_ptr<std::atomic<pid_t>> live_group;
  // The provider kinds offered in initialize (the platform's available kinds).
  std::vector<std::string> provider_kinds{"cpu", "memory", "disk", "network", "battery"};

  const std::string& plugin_id() const { return plugin.manifest.id; }
  void publish_status(PluginStatus status, std::optional<std::string> error = std::nullopt) const;
};

// A message on a plugin's control queue (64 messages).
struct TileAck {};
struct TileAction {
  std::string tile_id;
  std::string action;
  std::optional<nlohmann::json> value;
  base::OneshotSender<TileAck> reply;
};
struct SettingsChanged {
  nlohmann::json settings;
};
struct StopPlugin {};
using PluginControl = std::variant<TileAction, SettingsChanged, StopPlugin>;
using ControlSender = base::QueueSender<PluginControl>;
using ControlReceiver = base::QueueReceiver<PluginControl>;
inline constexpr std::size_t kControlCapacity = 64;

enum class WaitOutcome : unsigned char { kElapsed, kStopped };

// Waits `duration` on `clock` (a deadline fixed at the call) while watching the control
// queue: a stop or a closed queue ends it early; tile actions are dropped unanswered and
// settings changes dropped, without moving the deadline. The clock must outlive the await.
boost::asio::awaitable<WaitOutcome> wait_or_stop(const base::Clock& clock, Clock::duration duration,
                                                 ControlReceiver& control);

// Handles one control message taken outside a session: true when it asks to stop.
bool drop_control_message(PluginControl& message);

}  // namespace korvel::plugins
