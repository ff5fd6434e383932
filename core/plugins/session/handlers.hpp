// The host's handlers of what a running plugin sends: requests (settings.get,
// settings.set, provider.subscribe, provider.action; anything else is method-not-found)
// and notifications (ui.render, log; anything else is ignored with a diagnostic).
//
// Malformed plugin input is never fatal: a request gets a JSON-RPC error, a notification is
// dropped, and the reason goes to the plugin's log through the diagnostics limiter.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "core/base/runtime.hpp"
#include "core/plugins/package/manifest.hpp"
#include "core/plugins/session/events.hpp"
#include "core/plugins/session/protocol.hpp"
#include "core/plugins/session/rpc.hpp"
#include "core/providers/hub.hpp"
#include "core/providers/kind.hpp"

namespace korvel::plugins {

// The diagnostics limiter of the plugin runtime: writes each distinct text once to the
// plugin's log, within the plugin's allowance. Called from any thread.
class DiagnosticsSink {
 public:
  virtual ~DiagnosticsSink() = default;
  virtual void limit_diagnostics(std::string_view plugin_id, std::string_view text) = 0;
};

// One plugin's log file. `fields` is null when the entry has none.
class PluginLogSink {
 public:
  virtual ~PluginLogSink() = default;
  virtual void append_plugin_log(std::string_view level, std::string_view source,
                                 std::string_view message, const nlohmann::json* fields) = 0;
};

// The plugins' settings blocks of the settings service.
class PluginSettingsStore {
 public:
  virtual ~PluginSettingsStore() = default;
  // Copies the plugin's block into `out`; false when the plugin has none.
  virtual bool plugin_settings(std::string_view plugin_id, nlohmann::json& out) const = 0;
  // Replaces the plugin's block with `settings` (an object), saving and announcing the
  // change; an equal block is no change. Blocks while it writes; on failure the settings and
  // the file stay as they were and a kSettingsNotSaved error with the settings error's
  // display text comes back.
  [[nodiscard]] virtual std::expected<void, HandlerError> set_plugin_settings(
      std::string_view plugin_id, const nlohmann::json& settings) = 0;
};

// What the handlers of one plugin session use.
struct PluginHostContext {
  std::string plugin_id;
  std::vector<PluginTileDef> tiles;  // the manifest's tiles, in manifest order
  std::shared_ptr<DiagnosticsSink> diagnostics;
  PluginEventBus events;
  std::shared_ptr<PluginSettingsStore> settings;
  providers::ProviderHub providers;
  base::Runtime* runtime = nullptr;  // for the blocking settings write
};

// Per session: the forwarding task of each subscribed kind. The session aborts them all
// when it ends.
using SubscriptionTable = std::map<providers::ProviderKind, base::TaskHandle>;

// Answers one plugin request on `out` (exactly once) and returns after the answer is
// queued. `id` is echoed unchanged; `params` is null when absent. The references must stay
// valid until the await ends. Cancellation throws operation_aborted out of the await.
boost::asio::awaitable<void> handle_request(const PluginHostContext& context,
                                            const nlohmann::json& id, std::string_view method,
                                            const nlohmann::json& params, OutboundQueue& out,
                                            SubscriptionTable& subscriptions);

// Handles one plugin notification; never answers, never fails, never waits.
void handle_notification(const PluginHostContext& context, PluginLogSink& log,
                         std::string_view method, const nlohmann::json& params);

// The popup lifetime of a render and the note about it, if the input needed one.
struct RenderTtl {
  std::optional<std::uint32_t> ttl_ms;  // none: sticky
  std::optional<std::string> note;
  friend bool operator==(const RenderTtl&, const RenderTtl&) = default;
};
RenderTtl read_render_ttl(const nlohmann::json& params);

// A validated provider.action command.
struct MediaAction {
  std::string command;  // play, pause, playPause, next, previous
  std::optional<std::string> session_id;
  friend bool operator==(const MediaAction&, const MediaAction&) = default;
};
struct AudioSetVolume {
  std::uint8_t volume_percent;
  friend bool operator==(const AudioSetVolume&, const AudioSetVolume&) = default;
};
struct AudioSetMuted {
  bool muted;
  friend bool operator==(const AudioSetMuted&, const AudioSetMuted&) = default;
};
using ProviderAction = std::variant<MediaAction, AudioSetVolume, AudioSetMuted>;

// The action, or the rejection.
[[nodiscard]] std::expected<ProviderAction, HandlerError> parse_provider_action(
    const nlohmann::json& params);
// The requested interval (0: the provider's default), or kBadInterval.
[[nodiscard]] std::expected<std::uint64_t, HandlerError> read_subscribe_interval(
    const nlohmann::json& params);

}  // namespace korvel::plugins
