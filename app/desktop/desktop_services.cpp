/*
 * Serves the plugins' requests for sound and popups, and keeps the popups on the notifications
 * page in step with their owners. start_desktop_services starts the audio worker, fills in
 * dependencies the caller left unset and spawns run_desktop_services, which handles one request at
 * a time and sweeps out stale popups in between. The page's side comes in through
 * popup_event_report, send_popup_action and get_managed_popups. All of them share the popup list
 * behind one lock, which is held only to read or change the list; events, announcements and awaits
 * come after it is released. Events to a plugin go through its forwarder, and the reply to a
 * request is queued behind them.
 */
#include "app/desktop/desktop_services.hpp"

#include "app/audio/system_output.hpp"
#include "app/services/application.hpp"
#include "app/surfaces/surface_manager.hpp"
#include "core/base/error.hpp"
#include "core/base/log.hpp"
#include "core/base/runtime.hpp"
#include "core/config/watcher.hpp"

namespace korvel::app {

using nlohmann::json;

namespace {

constexpr std::string_view kDesktopServicesTarget = "korvel::desktop";
// The only window whose popup reports are accepted.
constexpr std::string_view kNotificationsLabel = "notifications";
using Outcome = std::expected<json, DesktopError>;
using Code = DesktopError::Code;

std::unexpected<DesktopError> fail(Code code) { return std::unexpected(DesktopError::of(code)); }

// Checks the request before it touches any state, so a refused one leaves no trace. A popup that
// pushes another out of the list still succeeds; the owner of the evicted one is told.
boost::asio::awaitable<Outcome> show_popup(DesktopServices& services,
                                           const plugins::PluginSessionContext& session,
                                           const json& params) {
  PopupShow show = KORVEL_CO_TRY(read_popup_show(params));
  KORVEL_CO_TRY(validate_popup_ref(session.tile_ids, show.tile_id, show.popup_id));
  if (show.html.size() > kMaxPopupHtml) co_return fail(Code::kPopupHtmlTooLong);

  const auto& deps = services.deps();
  // Switched-off popups are no error: the plugin gets a suppressed event and a suppressed reply,
  // and the notifications window is never created.
  if (!deps.popups_enabled()) {
    services.forwarders().notify(
        session, "ui.popup.event",
        {{"tileId", show.tile_id}, {"popupId", show.popup_id}, {"state", "suppressed"}});
    co_return json{{"state", "suppressed"}};
  }
  // Awaited before the lock is taken, so the popup list is not held while the window is being
  // made.
  auto window = co_await deps.ensure_notifications();
  KORVEL_CO_TRY(std::move(window));

  ShowOutcome outcome;
  {
    auto locked =
        KORVEL_CO_TRY(services.popups().lock_or(DesktopError::of(Code::kStateUnavailable)));
    outcome = upsert_popup(*locked, session, std::move(show));
  }
  // Sent from the copy in `outcome`, after the lock is gone. An upsert that evicted nothing skips
  // it.
  if (outcome.evicted) services.send_popup_event(*outcome.evicted, "dropped", "queueFull");
  KORVEL_CO_TRY(services.announce_popups_changed());
  co_return json{{"state", "accepted"}, {"instanceId", outcome.instance_id}};
}

Outcome dismiss_popup(DesktopServices& services, const plugins::PluginSessionContext& session,
                      const json& params) {
  PopupId id = KORVEL_TRY(read_popup_id(params));
  KORVEL_TRY(validate_popup_ref(session.tile_ids, id.tile_id, id.popup_id));
  std::optional<PopupEntry> removed;
  {
    auto locked = KORVEL_TRY(services.popups().lock_or(DesktopError::of(Code::kStateUnavailable)));
    // Matching on the session's generation as well as the two ids keeps one session from removing
    // a popup that belongs to another.
    removed = remove_popup(*locked, session.generation, id.tile_id, id.popup_id);
  }
  // Dismissing a popup that is already gone gets the same reply, but sends no event and no
  // announcement, so a repeated request does no harm.
  if (removed) {
    services.send_popup_event(*removed, "dismissed", "plugin");
    KORVEL_TRY(services.announce_popups_changed());
  }
  return json{{"state", "dismissed"}};
}

// Removes popups of ended sessions, or all of them while popups are switched off, and tells
// their owners and the page.
void sweep(DesktopServices& services) {
  bool enabled = services.deps().popups_enabled();
  std::vector<PopupEntry> removed;
  std::optional<std::string> error;
  {
    auto locked = services.popups().lock_or(std::string(kPopupStateUnavailable));
    if (locked) {
      removed = sweep_popups(**locked, enabled);
    } else {
      error = std::move(locked).error();
    }
  }
  // Runs even when the popup lock failed, so forwarders are pruned in either case.
  services.forwarders().prune();
  if (!error) {
    // Nothing was removed, so the page's list is unchanged and needs no announcement.
    if (removed.empty()) return;
    for (const auto& e : removed) services.send_popup_event(e, "suppressed", "disabled");
    if (auto announced = services.announce_popups_changed(); !announced)
      error = announced.error().message();
  }
  if (error)
    log::error(kDesktopServicesTarget, "could not clean up plugin notifications",
               {{"error", *error}});
}

bool nothing_to_sweep(DesktopServices& services) {
  if (services.forwarders().size() != 0) return false;
  auto locked = services.popups().lock_or(std::string(kPopupStateUnavailable));
  // A lock that cannot be taken counts as something to sweep: the loop keeps its timer, and sweep
  // logs the error.
  return locked && (**locked).entries.empty();
}

}  // namespace

void DesktopServices::send_popup_event(const PopupEntry& entry, std::string_view state,
                                       std::string_view reason) {
  forwarders_.notify(entry.owner, "ui.popup.event", popup_event_params(entry, state, reason));
}

std::expected<void, DesktopError> DesktopServices::announce_popups_changed() {
  if (auto sent = deps_.announce(); !sent) return fail(Code::kAnnounceFailed);
  return {};
}

// Chooses the handler by method name: anything starting with `audio.` goes to the audio worker
// with its name unchanged, two popup methods are handled here, and any other name is refused.
// `request` is held by reference, so the caller must keep it alive until the awaitable finishes.
boost::asio::awaitable<std::expected<json, DesktopError>> handle_desktop_request(
    DesktopServices& services, const plugins::DesktopRequest& request) {
  const std::string& method = request.method;
  if (method.starts_with("audio.")) {
    // The raw text, so that the audio reader can refuse a field written twice.
    audio::ParamsText params{request.params_text};
    // The clock named, not left to the default argument: g++ 12 destroys a temporary of a
    // co_await twice, and a second release of the clock's share would free it.
    std::shared_ptr<const base::Clock> clock = base::real_clock();
    auto reply =
        co_await audio::send_audio_request(services.audio(), request.session, method,
                                           std::move(params), audio::NotificationSound::kNo, clock);
    if (!reply) co_return std::unexpected(DesktopError::failed(std::move(reply).error()));
    co_return std::move(*reply);
  }
  if (method == "ui.popup.show")
    co_return co_await show_popup(services, request.session, request.params);
  if (method == "ui.popup.dismiss")
    co_return dismiss_popup(services, request.session, request.params);
  co_return fail(Code::kUnknownPopupMethod);
}

// Runs until the request queue closes. A request is handled to its end before the next is taken,
// so a slow one also delays the sweep.
boost::asio::awaitable<void> run_desktop_services(
    std::shared_ptr<DesktopServices> services,
    base::QueueReceiver<plugins::DesktopRequest> requests) {
  // This reference stays valid because the coroutine holds its own share of `services`.
  const base::Clock& clock = *services->deps().clock;
  // Already due, so the first pass sweeps before it waits for a request.
  auto next_sweep = clock.now();
  for (;;) {
    if (clock.now() >= next_sweep) {
      sweep(*services);
      next_sweep += kPopupSweepPeriod;
      // After a long gap the schedule restarts from now instead of catching up with a burst of
      // sweeps. With a 100 ms period, a sweep due at 0 but run at 350 would next fall at 100, so
      // it is set to 450.
      if (next_sweep <= clock.now()) next_sweep = clock.now() + kPopupSweepPeriod;
      continue;
    }
    // With no popup held and no plugin's forwarder left, a sweep has nothing to do: the
    // loop then sleeps until the next request instead of waking ten times a second.
    std::expected<plugins::DesktopRequest, base::ChannelError> next =
        std::unexpected(base::ChannelError::kTimedOut);
    if (nothing_to_sweep(*services)) {
      next = co_await requests.recv();
    } else {
      next = co_await requests.recv_until(clock, next_sweep);
    }
    if (!next) {
      // A timeout only means that the sweep is due, which the top of the loop handles; any other
      // error ends the loop.
      if (next.error() == base::ChannelError::kTimedOut) continue;
      break;
    }
    plugins::DesktopRequest& request = *next;
    // With nobody left to hear the answer, the request is dropped before it can play a sound or
    // show a popup.
    if (!request.reply.receiver_alive() || session_ended(request.session)) continue;
    auto outcome = co_await handle_desktop_request(*services, request);
    // The answer follows whatever this call sent the plugin before it.
    auto reply = std::make_shared<decltype(request.reply)>(std::move(request.reply));
    auto result = std::make_shared<decltype(outcome)>(std::move(outcome));
    // For a popup shown while popups are off, the plugin therefore sees the suppressed event first
    // and then the suppressed reply.
    services->forwarders().after(request.session, [reply, result] {
      if (*result) {
        reply->send(std::move(**result));
      } else {
        reply->send(std::unexpected(plugins::HandlerError{
            plugins::HandlerError::Code::kDesktopFailed, result->error().message()}));
      }
    });
  }
  log::debug(kDesktopServicesTarget, "desktop services ended");
}

// Handles what the notifications page says became of a popup. `shown` marks the entry and may
// start its sound; the other three states remove it. The awaitable starts only when awaited, so
// the text behind both string views must live until then.
boost::asio::awaitable<std::expected<void, DesktopError>> popup_event_report(
    DesktopServices& services, std::string_view window_label, std::uint64_t instance_id,
    std::string_view state) {
  if (window_label != kNotificationsLabel) co_return fail(Code::kWrongWindow);
  bool shown = state == "shown";
  if (!shown && state != "dismissed" && state != "expired" && state != "dropped")
    co_return fail(Code::kUnsupportedState);

  std::optional<PopupEntry> entry;
  {
    auto locked =
        KORVEL_CO_TRY(services.popups().lock_or(DesktopError::of(Code::kStateUnavailable)));
    auto& entries = locked->entries;
    if (!shown) {
      // Moves the entry out of the list, so a second report for the same instance finds nothing
      // and sends no second event.
      entry = remove_instance(*locked, instance_id);
    } else {
      for (auto& e : entries) {
        if (e.instance_id != instance_id) continue;
        // A popup already marked as shown, or one whose session has ended, leaves `entry` empty,
        // so a repeated report neither notifies the plugin nor plays the sound again.
        if (e.shown || session_ended(e.owner)) break;
        e.shown = true;
        // A copy, because the entry in the list may change or go once the lock is released.
        entry = e;
        break;
      }
    }
  }
  // An unknown instance is no error: a sweep or a dismissal may have removed it before the page's
  // report came in.
  if (!entry) co_return std::expected<void, DesktopError>{};
  services.send_popup_event(*entry, state, "surface");
  if (!shown) {
    auto announced = services.announce_popups_changed();
    co_return announced;
  }
  if (!entry->sound) co_return std::expected<void, DesktopError>{};

  // The playback id comes from the instance, so instance 7 plays as `popup-7` and two popups of
  // one plugin do not share an id.
  json play = {{"playbackId", "popup-" + std::to_string(entry->instance_id)},
               {"source",
                {{"root", entry->sound->root == audio::AudioRoot::kPlugin ? "plugin" : "data"},
                 {"path", entry->sound->path}}},
               {"volume", 100},
               {"loop", false}};
  // Named arguments, not temporaries of the co_await (see handle_desktop_request).
  std::string method = "audio.play";
  std::shared_ptr<const base::Clock> clock = base::real_clock();
  auto played =
      co_await audio::send_audio_request(services.audio(), entry->owner, method, std::move(play),
                                         audio::NotificationSound::kYes, clock);
  // A failed sound does not fail the report: the popup stays, the plugin gets an audio error
  // event, and the page gets success.
  if (!played) {
    log::warn(kDesktopServicesTarget, "popup sound failed; notification remains visible",
              {{"plugin", entry->plugin_id}, {"error", played.error()}});
    services.forwarders().notify(
        entry->owner, "audio.event",
        {{"state", "error"}, {"popupId", entry->popup_id}, {"error", played.error()}});
  }
  co_return std::expected<void, DesktopError>{};
}

// Passes a click or input on a popup to the plugin that owns it. The instance, plugin and tile
// must all match one entry, so an action for a popup that has since been replaced or removed is
// answered with kNoLongerActive.
boost::asio::awaitable<std::expected<void, DesktopError>> send_popup_action(
    DesktopServices& services, PopupAction action) {
  std::optional<plugins::PluginSessionContext> owner;
  bool poisoned = false;
  {
    auto locked = services.popups().lock_or(DesktopError::of(Code::kStateUnavailable));
    if (!locked) {
      poisoned = true;
    } else {
      for (const auto& e : (*locked)->entries) {
        if (e.instance_id == action.instance_id && e.plugin_id == action.plugin_id &&
            e.tile_id == action.tile_id) {
          // Copies the session out, so the send below needs neither the entry nor the lock.
          owner = e.owner;
          break;
        }
      }
    }
  }
  if (poisoned) co_return fail(Code::kStateUnavailable);
  if (!owner) co_return fail(Code::kNoLongerActive);
  json params = {{"tileId", action.tile_id}, {"action", action.action}};
  // `value` is left out when the action has none, so the plugin can tell that from a null value.
  if (action.value) params["value"] = std::move(*action.value);
  // The send waits for room in the plugin's output with no lock held.
  bool sent = co_await plugins::notify_plugin(*owner, "event", params);
  if (!sent) co_return fail(Code::kSessionEnded);
  co_return std::expected<void, DesktopError>{};
}

std::expected<nlohmann::ordered_json, DesktopError> get_managed_popups(DesktopServices& services) {
  // The guard lives to the end of the function, so the list is built from one consistent state.
  auto locked = KORVEL_TRY(services.popups().lock_or(DesktopError::of(Code::kStateUnavailable)));
  return managed_popups(*locked);
}

boost::asio::awaitable<std::expected<void, DesktopError>> start_desktop_services(
    Application& app, base::QueueReceiver<plugins::DesktopRequest> requests,
    std::shared_ptr<config::ConfigWatcher> config, DesktopOptions options) {
  auto [audio_tx, audio_rx] = base::make_queue<audio::AudioRequest>(audio::kAudioQueueCapacity);
  audio::AudioWorkerOptions worker;
  worker.runtime = &app.runtime();
  // Reads the configuration at each call, so a changed audio setting is seen without a restart of
  // the worker.
  worker.settings = [config] { return config->current().audio; };
  worker.output = options.audio_output ? options.audio_output : make_system_audio_output();
  auto started = audio::start_audio_worker(std::move(audio_rx), std::move(worker));
  if (!started)
    co_return std::unexpected(DesktopError::of(Code::kNoAudioWorker, {}, started.error()));

  DesktopDeps deps = std::move(options.deps);
  Application* a = &app;
  // This default and the two below apply only where the caller set nothing, so a caller can supply
  // its own. Two of them keep a bare pointer to the Application, which must outlive the services.
  if (!deps.ensure_notifications) {
    deps.ensure_notifications = [a]() -> boost::asio::awaitable<std::expected<void, DesktopError>> {
      auto surfaces = a->services().surfaces;
      if (!surfaces || !a->has_shell())
        co_return std::unexpected(DesktopError::of(Code::kNoNotificationsYet));
      auto window = co_await surfaces::ensure_notifications_surface(*surfaces, a->shell());
      if (!window) co_return std::unexpected(DesktopError::failed(window.error().message()));
      co_return std::expected<void, DesktopError>{};
    };
  }
  if (!deps.announce) {
    deps.announce = [a]() -> std::expected<void, DesktopError> {
      // The event only says that something changed; its payload is the JSON text `null`, and the
      // list itself is read through get_managed_popups.
      a->emit("managed-popups-changed", "null");
      return {};
    };
  }
  if (!deps.popups_enabled)
    deps.popups_enabled = [config] { return config->current().popups.enabled; };

  // A desktop service that is already installed is kept, and the loop below then works on that
  // one.
  if (!app.services().desktop) {
    app.services().desktop = std::make_shared<DesktopServices>(std::move(audio_tx), config,
                                                               app.runtime(), std::move(deps));
  }
  auto desktop = app.services().desktop;
  // The receiver can only be handed over once, so the spawned function moves it out of this shared
  // holder; sharing it keeps the lambda copyable.
  auto rx = std::make_shared<base::QueueReceiver<plugins::DesktopRequest>>(std::move(requests));
  base::spawn(
      app.runtime(), "desktop services",
      [rx, desktop]() -> boost::asio::awaitable<void> {
        co_await run_desktop_services(desktop, std::move(*rx));
      },
      std::string(kDesktopServicesTarget));
  co_return std::expected<void, DesktopError>{};
}

}  // namespace korvel::app
