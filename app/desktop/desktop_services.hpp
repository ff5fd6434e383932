// The desktop services: plugin popups with their queue, and plugin audio calls, fed by the
// plugin sessions through the desktop request queue. One task executes the requests in
// queue order and sweeps the popup queue every 100 ms; the notifications page reads the
// queue (get_managed_popups) and reports what became of each popup (popup_event_report).
// What goes back to a plugin passes through that plugin's own forwarder, so a plugin that
// stops reading holds up nobody else.
//
// Lives on the runtime; the audio worker is its own thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/desktop/forwarder.hpp"
#include "app/desktop/popups.hpp"
#include "core/audio/worker.hpp"
#include "core/base/clock.hpp"
#include "core/base/guarded.hpp"
#include "core/base/queue.hpp"
#include "core/plugins/session/context.hpp"

namespace korvel::config {
class ConfigWatcher;
}

namespace korvel::app {

class Application;

inline constexpr auto kPopupSweepPeriod = std::chrono::milliseconds(100);

// What the services reach outside themselves; start_desktop_services fills what is empty.
struct DesktopDeps {
  // Makes sure the notifications window exists, awaited on the runtime (the window is made
  // on the main thread); its error text goes to the plugin.
  std::function<boost::asio::awaitable<std::expected<void, DesktopError>>()> ensure_notifications;
  // Emits managed-popups-changed to the pages.
  std::function<std::expected<void, DesktopError>()> announce;
  // popups.enabled of the current settings.
  std::function<bool()> popups_enabled;
  std::shared_ptr<const base::Clock> clock = base::real_clock();
};

class DesktopServices {
 public:
  DesktopServices(audio::AudioSender audio, std::shared_ptr<config::ConfigWatcher> config,
                  base::Runtime& rt, DesktopDeps deps)
      : audio_(std::move(audio)),
        config_(std::move(config)),
        forwarders_(rt),
        deps_(std::move(deps)) {}
  // The sending end of the audio worker's queue; the worker lives as long as it does.
  const audio::AudioSender& audio() const { return audio_; }
  const std::shared_ptr<config::ConfigWatcher>& config() const { return config_; }
  base::Guarded<PopupQueue>& popups() { return popups_; }
  PluginForwarders& forwarders() { return forwarders_; }
  const DesktopDeps& deps() const { return deps_; }

  // Queues ui.popup.event {tileId, popupId, instanceId, state, reason} to the entry's owner.
  void send_popup_event(const PopupEntry& entry, std::string_view state, std::string_view reason);
  // Emits managed-popups-changed; fails with "could not announce updated popups".
  [[nodiscard]] std::expected<void, DesktopError> announce_popups_changed();

 private:
  audio::AudioSender audio_;
  std::shared_ptr<config::ConfigWatcher> config_;
  base::Guarded<PopupQueue> popups_;
  PluginForwarders forwarders_;
  DesktopDeps deps_;
};

// Executes one popup or audio call: its JSON result or the sentence the plugin gets.
boost::asio::awaitable<std::expected<nlohmann::json, DesktopError>> handle_desktop_request(
    DesktopServices& services, const plugins::DesktopRequest& request);

// The task: requests in queue order, the popup sweep every 100 ms (the first at once). Ends
// when every sender of `requests` is gone.
boost::asio::awaitable<void> run_desktop_services(
    std::shared_ptr<DesktopServices> services,
    base::QueueReceiver<plugins::DesktopRequest> requests);

// The page command popup_event_report from the window `window_label`.
boost::asio::awaitable<std::expected<void, DesktopError>> popup_event_report(
    DesktopServices& services, std::string_view window_label, std::uint64_t instance_id,
    std::string_view state);

// A click or submit in a managed popup's markup, for the plugin that showed the popup.
struct PopupAction {
  std::uint64_t instance_id = 0;
  std::string plugin_id;
  std::string tile_id;
  std::string action;
  std::optional<nlohmann::json> value;  // none: the notification carries no value
};

// The popup road of plugin_action: finds the first popup of the queue with the action's
// instance, plugin and tile ids and sends its session the notification `event` {tileId,
// action, value} (without `value` when there is none), waiting for room in the session's
// output. The queue's lock is held only for the search; the plugin supervisor is not asked.
// Fails with "popup state unavailable" (the lock is poisoned), "popup is no longer active"
// (no such popup) or "popup's plugin session ended; open its current tile". Resumes on the
// caller's executor.
boost::asio::awaitable<std::expected<void, DesktopError>> send_popup_action(
    DesktopServices& services, PopupAction action);

// The page command get_managed_popups.
[[nodiscard]] std::expected<nlohmann::ordered_json, DesktopError> get_managed_popups(
    DesktopServices& services);

// What start_desktop_services plays through (the system's output unless a test gives one)
// and its seams.
struct DesktopOptions {
  std::shared_ptr<audio::AudioOutput> audio_output;
  DesktopDeps deps;
};

// Starts the audio worker thread (failing with "failed to start native audio worker: <cause>"
// and keeping nothing), keeps `DesktopServices` in the services (an earlier one stays) and
// starts run_desktop_services on `requests`.
boost::asio::awaitable<std::expected<void, DesktopError>> start_desktop_services(
    Application& app, base::QueueReceiver<plugins::DesktopRequest> requests,
    std::shared_ptr<config::ConfigWatcher> config, DesktopOptions options = {});

}  // namespace korvel::app
