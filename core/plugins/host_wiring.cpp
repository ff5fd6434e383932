/*
 * Adapts the plugin event bus, the config watcher and the host's free handler functions to the
 * interfaces that a plugin session calls. make_host_wiring builds one adapter of each kind, and
 * HostWiring::apply shares them with a runner's context. From then on events go straight to the
 * bus, settings are read from the watcher on demand, and requests and notifications pass through
 * ProtocolHost, which builds a fresh host context for each call. The adapters keep no state per
 * session, so what belongs to a session comes in as arguments.
 */
#include "core/plugins/host_wiring.hpp"

#include <nlohmann/json.hpp>

#include "core/config/watcher.hpp"
#include "core/plugins/session/diagnostics.hpp"
#include "core/plugins/session/handlers.hpp"
#include "core/plugins/session/logfile.hpp"
#include "core/plugins/settings_store.hpp"

namespace korvel::plugins {
namespace {

namespace asio = boost::asio;
using Json = nlohmann::json;

class BusEvents final : public PluginEvents {
 public:
  explicit BusEvents(PluginEventBus bus) : bus_(std::move(bus)) {}

  void added(const LoadedPlugin& plugin) override {
    // Subscribers get the descriptor derived from the plugin, while status() below sends only the
    // id, the status and an optional error.
    emit_plugin_event(bus_, PluginAdded{plugin_descriptor(plugin)});
  }

  void status(const std::string& plugin_id, PluginStatus status,
              std::optional<std::string> error) override {
    emit_plugin_event(bus_, PluginStatusChanged{plugin_id, status, std::move(error)});
  }

 private:
  PluginEventBus bus_;
};

// Reads the watcher on every call and caches nothing, so a caller sees the settings as they are at
// that moment. The watcher must not be null, since current() dereferences it unchecked.
class WatcherSettings final : public SettingsSource {
 public:
  explicit WatcherSettings(std::shared_ptr<config::ConfigWatcher> watcher)
      : watcher_(std::move(watcher)) {}

  SettingsSnapshot current() const override {
    // This is a local object, which is why the language and the settings blocks can be moved out
    // of it below.
    auto config = watcher_->current();
    SettingsSnapshot snapshot;
    snapshot.language = std::move(config.language);
    for (auto& [id, block] : config.plugins) snapshot.plugins[id] = std::move(block.tree());
    return snapshot;
  }

 private:
  std::shared_ptr<config::ConfigWatcher> watcher_;
};

// The runtime's limiter under the handlers' interface.
class LimiterSink final : public DiagnosticsSink {
 public:
  explicit LimiterSink(std::shared_ptr<DiagnosticsLimiter> limiter)
      : limiter_(std::move(limiter)) {}
  void limit_diagnostics(std::string_view plugin_id, std::string_view text) override {
    limiter_->limit(plugin_id, text);
  }

 private:
  std::shared_ptr<DiagnosticsLimiter> limiter_;
};

// The runner's open log under the handlers' interface, for one notification.
class LogSink final : public PluginLogSink {
 public:
  explicit LogSink(PluginLog& log) : log_(log) {}
  void append_plugin_log(std::string_view level, std::string_view source, std::string_view message,
                         const Json* fields) override {
    // The qualifier is needed because the member function of the same name hides the free one. The
    // handlers below qualify their calls for the same reason.
    plugins::append_plugin_log(log_, level, source, message, fields);
  }

 private:
  // Not owned: the log must outlive the sink, which handle_notification ensures by keeping the
  // sink on its own stack.
  PluginLog& log_;
};

class ProtocolHost final : public HostHandlers {
 public:
  explicit ProtocolHost(HostNeighbours neighbours) : n_(std::move(neighbours)) {}

  // Lends the session's tasks to the free handler as a subscription table and puts back whatever
  // the table holds afterwards, including a subscription the handler added. The host context is a
  // local of the coroutine, so it stays alive while the handler is suspended.
  asio::awaitable<void> handle_request(PluginRunContext& context, SessionTasks& tasks,
                                       const RpcClient& client, const std::string& method,
                                       const Json& id, const Json& params) override {
    const PluginHostContext host = host_context(context);
    // The session's subscriptions live in its task table, keyed by provider kind, so that
    // a second subscription of a kind is refused and all of them end with the session.
    SubscriptionTable subscriptions;
    // Keys are provider kinds cast to integers. The loop after the call casts them back the same
    // way, so a task returns under the key it came from.
    for (auto& [key, task] : tasks.entries())
      subscriptions.emplace(static_cast<providers::ProviderKind>(key), std::move(task));
    co_await plugins::handle_request(host, id, method, params, client.outbound, subscriptions);
    for (auto& [kind, task] : subscriptions)
      tasks.insert(static_cast<std::uint64_t>(kind), std::move(task));
  }

  void handle_notification(PluginRunContext& context, PluginLog& log, const std::string& method,
                           const Json& params) override {
    LogSink sink(log);
    plugins::handle_notification(host_context(context), sink, method, params);
  }

 private:
  // Combines what differs per session (plugin id, tiles, limiter) with the neighbours all sessions
  // share. A runtime given in the neighbours wins; the context's own is used only when that
  // pointer is null.
  PluginHostContext host_context(const PluginRunContext& context) const {
    std::shared_ptr<DiagnosticsSink> diagnostics;
    // Without a limiter in the context the sink stays null, rather than becoming an adapter around
    // a null pointer.
    if (context.diagnostics) diagnostics = std::make_shared<LimiterSink>(context.diagnostics);
    return PluginHostContext{.plugin_id = context.plugin_id(),
                             .tiles = context.plugin.manifest.tiles,
                             .diagnostics = std::move(diagnostics),
                             .events = n_.events,
                             .settings = n_.settings,
                             .providers = n_.providers,
                             .runtime = n_.runtime ? n_.runtime : context.runtime};
  }

  HostNeighbours n_;
};

}  // namespace

std::shared_ptr<PluginEvents> bus_plugin_events(PluginEventBus bus) {
  return std::make_shared<BusEvents>(std::move(bus));
}

std::shared_ptr<SettingsSource> config_settings_source(
    std::shared_ptr<config::ConfigWatcher> watcher) {
  return std::make_shared<WatcherSettings>(std::move(watcher));
}

std::shared_ptr<HostHandlers> protocol_host_handlers(HostNeighbours neighbours) {
  return std::make_shared<ProtocolHost>(std::move(neighbours));
}

// Overwrites these three members and no others. The limiter and the runtime that ProtocolHost
// reads must be set in the context separately.
void HostWiring::apply(PluginRunContext& context) const {
  context.events = events;
  context.settings = settings;
  context.host = host;
}

HostWiring make_host_wiring(base::Runtime& runtime, PluginEventBus bus,
                            std::shared_ptr<config::ConfigWatcher> watcher,
                            providers::ProviderHub providers) {
  HostWiring wiring;
  // The bus is copied here because the host handlers need it too; only its last use, below, may
  // move it.
  wiring.events = bus_plugin_events(bus);
  wiring.settings = config_settings_source(watcher);
  wiring.host = protocol_host_handlers(HostNeighbours{.events = std::move(bus),
                                                      .settings = config_settings_store(watcher),
                                                      .providers = std::move(providers),
                                                      .runtime = &runtime});
  return wiring;
}

}  // namespace korvel::plugins
