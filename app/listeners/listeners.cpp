/*
 * Turns three broadcast streams, namely settings changes, plugin events and the runtime's status,
 * into events for the pages and work on the native windows. Each run_ coroutine loops on its
 * receiver until the channel closes and has its own answer to a lag. The config loop measures a
 * change against what it last applied and passes the difference to apply_config_change(), which
 * takes the monitor, the bar's edge, the page events and the window level in that order. The
 * plugin loop gathers renders into batches for the registry and passes popups and other plugin
 * events on singly.
 */
#include "app/listeners/listeners.hpp"

#include <atomic>
#include <optional>

#include <nlohmann/json.hpp>

#include "app/commands/page_state.hpp"
#include "app/commands/theme_events.hpp"
#include "app/commands/window_level.hpp"
#include "app/listeners/delivery_probe.hpp"
#include "app/platform/reservation.hpp"
#include "app/platform/window_ops.hpp"
#include "app/plugin_ui/registry.hpp"
#include "app/services/services.hpp"
#include "app/surfaces/bar_edge.hpp"
#include "app/surfaces/main_thread_calls.hpp"
#include "app/surfaces/monitor_relocation.hpp"
#include "app/surfaces/overlay.hpp"
#include "app/surfaces/settings_window.hpp"
#include "app/surfaces/surface_manager.hpp"
#include "app/webshell/shell.hpp"
#include "core/base/clock.hpp"
#include "core/base/json_string.hpp"
#include "core/base/runtime.hpp"
#include "core/config/page_form.hpp"
#include "core/i18n/locale.hpp"
#include "core/json/value.hpp"
#include "core/shortcuts/icons.hpp"

namespace korvel::listeners {
namespace {

constexpr std::string_view kConfigTarget = "korvel::listeners::config";
constexpr std::string_view kPluginTarget = "korvel::listeners::plugin_events";
constexpr std::string_view kRuntimeTarget = "korvel::listeners::runtime";

// One member written by a page-form writer, wrapped as an object: {"layout":{...}}.
template <class Write>
std::string member_object(Write write) {
  // The writer starts inside an object whose opening brace is already in the text, so the closing
  // brace has to be added by hand after take().
  json::Writer w = json::Writer::appending_to_object("{", true);
  auto done = write(w);
  if (!done) return {};
  std::string out = w.take();
  out += '}';
  return out;
}

// An empty list still gives the key with an empty array, such as {"disabled":[]}, so the pages
// learn that the last entry is gone.
std::string string_list_object(std::string_view key, const std::vector<std::string>& items) {
  json::Writer w;
  w.begin_object();
  w.key(key);
  w.begin_array();
  for (const auto& s : items) w.string(s);
  w.end_array();
  w.end_object();
  return w.take();
}

// A failed write gives the JSON value null, and the partial text stays behind in the writer.
std::string audio_payload(const config::AudioConfig& audio) {
  json::Writer w;
  if (!config::write_audio_settings(w, audio)) return "null";
  return w.take();
}

}  // namespace

void emit_to_pages(webshell::Shell& shell, std::string event, std::string payload_json) {
  shell.emit(std::move(event), std::move(payload_json));
}

// Builds the events without sending them, so it needs no shell and can run on the blocking pool.
// resolved_locale may be null; otherwise it is filled only when the language changed, and
// apply_config_change() takes the settings window's title from it.
std::vector<PageEvent> config_change_events(const config::ConfigChange& change,
                                            const std::filesystem::path& data_root,
                                            nlohmann::json* resolved_locale) {
  const config::KorvelConfig& b = change.current;
  using W = json::Writer;
  using config::PageSection;
  std::vector<PageEvent> out;
  // Shortcuts and audio have no case in the switch below, so they are compared here and slipped in
  // by catch_up().
  const bool shortcuts = !config::section_equals(change.previous.shortcuts, b.shortcuts);
  const bool audio = !config::section_equals(change.previous.audio, b.audio);
  bool shortcuts_sent = false, audio_sent = false;
  // Shortcuts go after the window level, audio after the appearance.
  auto catch_up = [&](PageSection next) {
    if (shortcuts && !shortcuts_sent && next > PageSection::kZOrder) {
      out.push_back({"shortcuts-changed", "null"});
      shortcuts_sent = true;
    }
    if (audio && !audio_sent && next > PageSection::kAppearance) {
      out.push_back({"audio-settings-changed", audio_payload(b.audio)});
      audio_sent = true;
    }
  };
  for (PageSection section : config::changed_sections(change.previous, b)) {
    catch_up(section);
    switch (section) {
      case PageSection::kLanguage: {
        nlohmann::json locale = i18n::resolve_locale(data_root, b.language);
        std::string payload = "{\"language\":";
        base::append_json_string(payload, b.language);
        payload += ",\"locale\":";
        payload += json::dump_tree(locale);
        payload += '}';
        out.push_back({"locale-changed", std::move(payload)});
        // Moved only after the payload was dumped from it; the other way round the pages would get
        // an emptied locale.
        if (resolved_locale) *resolved_locale = std::move(locale);
        break;
      }
      case PageSection::kLayout:
        out.push_back({"layout-changed", member_object([&](W& w) {
                         return config::write_layout_field(w, b.layout);
                       })});
        break;
      case PageSection::kZOrder:
        out.push_back({"z-order-changed", member_object([&](W& w) {
                         return config::write_z_order_field(w, b.z_order);
                       })});
        break;
      case PageSection::kEffects:
        out.push_back({"effects-changed", member_object([&](W& w) {
                         return config::write_effects_field(w, b.effects);
                       })});
        break;
      case PageSection::kAppearance:
        out.push_back({"appearance-changed", member_object([&](W& w) {
                         return config::write_appearance_field(w, b.appearance);
                       })});
        break;
      case PageSection::kPopups:
        out.push_back({"popups-changed", member_object([&](W& w) {
                         return config::write_popups_field(w, b.popups);
                       })});
        break;
      case PageSection::kSettingsWindow:
        out.push_back({"settings-window-changed", member_object([&](W& w) {
                         return config::write_settings_window_field(w, b.settings_window);
                       })});
        break;
      case PageSection::kPluginsHidden:
        out.push_back({"plugins-hidden-changed", string_list_object("disabled", b.plugins_hidden)});
        break;
      case PageSection::kPluginsDeactivated:
        out.push_back({"plugins-deactivated-changed",
                       string_list_object("deactivated", b.plugins_deactivated)});
        break;
      case PageSection::kPluginOrder:
        out.push_back({"plugin-order-changed", string_list_object("order", b.plugin_order)});
        break;
    }
  }
  // Sends what no later section in the loop has triggered. If audio is the only change and the
  // loop has no section to visit, this call alone adds audio-settings-changed.
  catch_up(PageSection::kPluginOrder);
  return out;
}

namespace {

// Two absent preferences are equal, and one absent is a difference. Both id and label count, so a
// new label on the same id applies the preference again.
bool same_monitor(const std::optional<config::MonitorPreference>& a,
                  const std::optional<config::MonitorPreference>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->id == b->id && a->label == b->label);
}

// A failed lookup counts as no bar, so callers skip the bar's work and have no error of their own
// to handle.
boost::asio::awaitable<bool> bar_exists(webshell::Shell& shell) {
  auto exists = co_await surfaces::window_exists(shell, "bar");
  co_return exists&&* exists == surfaces::Presence::kPresent;
}

}  // namespace

// Applies one difference in a fixed order. The failures handled here are logged and the later
// steps still run, so a monitor that cannot be set does not keep a new theme from the pages. All
// three arguments are references used across suspensions, so the caller must keep them alive until
// the coroutine ends. run_config_listener() awaits each call, which keeps two changes from
// overlapping.
boost::asio::awaitable<void> apply_config_change(webshell::Shell& shell, app::Services& services,
                                                 const config::ConfigChange& change) {
  const config::KorvelConfig& before = change.previous;
  const config::KorvelConfig& after = change.current;
  surfaces::SurfaceManager* manager = services.surfaces.get();

  // 1. The monitor.
  bool relocated = false;
  if (manager && !same_monitor(before.layout.monitor, after.layout.monitor)) {
    auto moved = co_await surfaces::apply_monitor_preference(*manager, shell, "preference");
    if (!moved) {
      log::error(kConfigTarget, "failed to apply monitor preference; keeping the current monitor",
                 {{"error", moved.error().message()}});
    } else {
      // Only a reported move skips step 2. After a failure or any other result, a changed edge is
      // still handled there.
      relocated = *moved == surfaces::Relocation::kMoved;
    }
  }

  // 2. The bar's edge: the page's report for the new edge finishes the move.
  if (manager && before.layout.position != after.layout.position && !relocated) {
    // Overlays are cleared before the reservation is released. A failure here is only logged,
    // since the edge has to change in any case.
    auto cleared =
        co_await surfaces::clear_transients_for_edge_move(*manager, shell, after.layout.position);
    if (!cleared) {
      log::warn(kConfigTarget, "failed to clear bar overlays before moving edge",
                {{"error", cleared.error().message()}});
    }
    if (co_await bar_exists(shell)) {
      // The empty request gives up the space held at the old edge.
      if (auto released = platform::schedule_screen_reservation({&shell, "bar"}, {}); !released) {
        log::warn(kConfigTarget, "failed to release the old bar-edge reservation",
                  {{"error", released.error().message()}});
      }
    }
  }

  // 3. to 15. The language with the settings window's title, the theme, the sections.
  // The language and theme files are read on the blocking pool, off the runtime's threads.
  nlohmann::json locale;
  // change and locale are captured by reference. That holds because this coroutine waits for the
  // result below, so its frame, with locale in it, outlives the work on the pool.
  auto build = [&change, root = services.data_root, &locale] {
    return config_change_events(change, root, &locale);
  };
  auto events = co_await base::run_blocking(shell.runtime(), std::move(build));
  std::size_t next = 0;
  // Only the first event is looked at, which relies on changed_sections() putting the language
  // ahead of the other sections. Without this event locale was never filled, so no title may be
  // taken from it.
  if (!events.empty() && events.front().name == "locale-changed") {
    std::string title = surfaces::settings_title(locale);
    shell.emit(events.front().name, events.front().payload_json);
    if (manager) manager->set_settings_title(title);
    // The window is looked up inside the posted task, not before it: by the time the main thread
    // runs the task, the settings window may have been closed or opened.
    shell.main_thread().post([&shell, title] {
      if (webshell::Window* w = shell.window("settings")) w->set_title(title);
    });
    // The locale event is already out. The loop below starts behind it, which leaves room for the
    // theme between the language and the other sections.
    next = 1;
  }
  if (before.theme != after.theme) {
    // The root and the theme's name are copied into the task, so it shares nothing with the
    // settings while it reads on the pool.
    auto payload_of = [root = services.data_root, name = after.theme] {
      return commands::theme_changed_payload(root, name);
    };
    auto payload = co_await base::run_blocking(shell.runtime(), std::move(payload_of));
    emit_to_pages(shell, "theme-changed", std::move(payload));
  }
  for (; next < events.size(); ++next) {
    shell.emit(events[next].name, events[next].payload_json);
    // The event goes out before the icons are asked for, and the result is dropped, so a prefetch
    // that fails does not hold up the remaining events.
    if (events[next].name == "shortcuts-changed") {
      (void)shortcuts::prefetch_website_icons(shell.runtime(), services.shortcuts,
                                              after.shortcuts.pinned);
    }
  }

  // 16. The bar's reservation and window level.
  const bool behavior_changed = before.layout.behavior != after.layout.behavior;
  if (behavior_changed) {
    // The flag is cleared before the window level is applied at the end, so a yield begun under
    // the old behavior is not carried into the new one.
    services.yield_to_fullscreen.exchange(false);
    if (manager && co_await bar_exists(shell)) {
      // The surface lock's or the reservation's failure, whichever came first.
      platform::ReservationRequest request{};
      std::optional<std::string> failure;
      if (after.layout.behavior == config::LayoutBehavior::kReserve) {
        // What lock() returns lives only in this block, so it is gone before the reservation is
        // scheduled and before the next suspension.
        auto state = manager->lock();
        if (!state) {
          failure = state.error().message();
        } else {
          const surfaces::BarPlacement& bar = (*state)->bar;
          // Space is asked for only with a rectangle reported for the edge now configured. If the
          // setting says top and the last report was for the bottom, request keeps its default and
          // no space is claimed from outdated geometry.
          if (bar.reported_edge == after.layout.position && bar.reported_rect) {
            request = surfaces::bar_reservation_request(config::LayoutBehavior::kReserve,
                                                        *bar.reported_edge, *bar.reported_rect);
          }
        }
      }
      // After a failed lock nothing is scheduled, because the default request would release a
      // reservation without the bar's state being known.
      if (!failure) {
        auto scheduled = platform::schedule_screen_reservation({&shell, "bar"}, request);
        if (!scheduled) failure = scheduled.error().message();
      }
      if (failure) {
        log::warn(kConfigTarget, "failed to apply bar reservation after behavior change",
                  {{"error", *failure}});
      }
    }
  } else if (before.layout.yield_to_fullscreen == after.layout.yield_to_fullscreen &&
             before.z_order == after.z_order) {
    // Neither the behavior, the fullscreen setting nor the z-order changed, so the window level is
    // left alone.
    co_return;
  }
  // Asked again and not remembered from above, as the bar may have come or gone during the
  // suspensions in between. This also serves the path where only the z-order or the fullscreen
  // setting changed.
  if (co_await bar_exists(shell)) {
    if (auto level = commands::apply_bar_window_level(services, shell); !level) {
      log::warn(kConfigTarget, "failed to apply native window-level change",
                {{"error", level.error().message()}});
    }
  }
}

// rx and subscribed are taken by value and so live in the coroutine's frame. subscribed must be
// the settings the windows started from: the first change is measured against it, and a wrong
// start would leave out sections that differ.
boost::asio::awaitable<void> run_config_listener(webshell::Shell& shell, app::Services& services,
                                                 base::BroadcastReceiver<config::ConfigChange> rx,
                                                 config::KorvelConfig subscribed) {
  // What the windows were last told. After a lag the skipped changes are gone from the
  // queue, so the difference to the settings now is applied in their place.
  std::optional<config::KorvelConfig> applied = std::move(subscribed);
  for (;;) {
    auto next = co_await rx.recv();
    if (!next) {
      if (next.error().kind == base::ChannelError::kClosed) co_return;
      log::warn(kConfigTarget, "config event listener lagged", {{"skipped", next.error().missed}});
      // Without the config service there is no current state to compare with. applied then stays
      // as it was, so the next change is measured from there and takes in what was skipped.
      if (!services.config || !applied) continue;
      config::ConfigChange catch_up{*applied, services.config->current()};
      if (config::config_equals(catch_up.previous, catch_up.current)) continue;
      co_await apply_config_change(shell, services, catch_up);
      // Moved only after the await, because apply_config_change() reads catch_up by reference for
      // as long as it runs.
      applied = std::move(catch_up.current);
      continue;
    }
    // Compared with what was applied, so a change the catch-up already covered adds nothing.
    config::ConfigChange change{applied ? *applied : next->previous, next->current};
    // If the windows were at A, changes up to C were skipped and the catch-up applied C, a queued
    // change from B to C is measured as C to C and ends here.
    if (config::config_equals(change.previous, change.current)) continue;
    co_await apply_config_change(shell, services, change);
    applied = std::move(change.current);
  }
}

namespace {

// The page form of a popup, with ttlMs only when the render has one.
std::string popup_payload_json(const plugins::PluginRender& render) {
  return plugins::page_item_json({render.plugin_id, render.tile_id, render.target}, render.html,
                                 {.ttl_ms = render.ttl_ms});
}

// A popup render for the notifications window: none while popups are off; shown at once
// (after the window is concealed for its new content) when the page is ready, else held in
// the start-up queue, which keeps the newest 50.
boost::asio::awaitable<void> present_popup(webshell::Shell& shell, app::Services& services,
                                           const plugins::PluginRender& render) {
  // The setting is read when the popup is presented, so switching popups off also stops those
  // still waiting on the bus.
  if (services.config && !services.config->current().popups.enabled) co_return;
  if (!services.surfaces) co_return;
  auto fail = [&](const std::string& error) {
    log::error(kPluginTarget, "failed to present plugin popup",
               {{"error", error}, {"plugin_id", render.plugin_id}, {"tile_id", render.tile_id}});
  };
  std::string payload = popup_payload_json(render);
  // Read before the window is ensured, so it describes the page as the popup found it. Only a page
  // that was ready then has its window concealed below.
  auto readiness =
      surfaces::page_readiness(*services.surfaces, surfaces::SurfaceKind::kNotifications);
  if (!readiness) {
    fail(readiness.error().message());
    co_return;
  }
  auto window = co_await surfaces::ensure_notifications_surface(*services.surfaces, shell);
  if (!window) {
    fail(window.error().message());
    co_return;
  }
  if (*readiness == surfaces::PageReadiness::kReady) {
    platform::SurfaceWindow notifications{&shell, "notifications"};
    // The return on failure comes before the send, so a popup whose window could not be concealed
    // is logged and dropped.
    auto concealed = co_await platform::conceal_transient_surface(std::move(notifications));
    if (!concealed) {
      fail(concealed.error().message());
      co_return;
    }
  }
  auto send = [&shell](std::string popup) {
    shell.emit_to("notifications", "plugin-ui", std::move(popup));
  };
  // Both ways out are passed along, send and hold_startup_popup(), so the choice is made at this
  // point and not from the readiness read before the suspensions above.
  if (auto sent =
          services.surfaces->send_or_hold_popup(std::move(payload), send, &hold_startup_popup);
      !sent)
    fail(sent.error().message());
}

// One event that is not batched: the registry first, then the page event.
boost::asio::awaitable<void> forward_plugin_event(webshell::Shell& shell, app::Services& services,
                                                  const plugins::PluginEvent& event) {
  if (const auto* render = std::get_if<plugins::PluginRender>(&event)) {
    // A popup goes to its window and never into the registry, whose contents pages can pull again
    // later.
    if (render->target == plugins::RenderTarget::kPopup) {
      co_await present_popup(shell, services, *render);
    } else if (services.plugin_ui) {
      services.plugin_ui->deliver(services.surfaces.get(), shell, std::span(&event, 1));
    }
    co_return;
  }
  // The registry is brought up to date before the page event, so a page that pulls as soon as it
  // hears of the plugin finds the new state. The span covers the event itself, without a copy.
  if (services.plugin_ui)
    services.plugin_ui->deliver(services.surfaces.get(), shell, std::span(&event, 1));
  if (const auto* added = std::get_if<plugins::PluginAdded>(&event)) {
    shell.emit("plugin-added", commands::plugin_record_json(added->plugin));
  } else if (const auto* removed = std::get_if<plugins::PluginRemoved>(&event)) {
    nlohmann::ordered_json payload{{"pluginId", removed->plugin_id}};
    shell.emit("plugin-removed", payload.dump());
  } else if (const auto* status = std::get_if<plugins::PluginStatusChanged>(&event)) {
    nlohmann::ordered_json payload;
    payload["pluginId"] = status->plugin_id;
    payload["status"] = plugins::plugin_status_name(status->status);
    // The key is written as null when there is no error, so pages find it in each plugin-status
    // event.
    payload["error"] = status->error ? nlohmann::ordered_json(*status->error) : nullptr;
    shell.emit("plugin-status", json::dump_ordered_tree(payload));
  }
}

// After a lag: the events still queued are forwarded (renders of kept targets are covered by
// the snapshot), the registry is rebuilt from the bus's latest renders, and the bar and the
// open flyout are told again.
boost::asio::awaitable<void> resynchronise(webshell::Shell& shell, app::Services& services,
                                           plugins::PluginEventReceiver& rx,
                                           const plugins::PluginEventBus& bus,
                                           std::uint64_t skipped) {
  log::warn(kPluginTarget, "plugin event listener lagged", {{"skipped", skipped}});
  plugins::PluginEventBus::Drained drained = bus.drain_with_snapshot(rx);
  for (const auto& event : drained.events) {
    const auto* render = std::get_if<plugins::PluginRender>(event.get());
    // A queued tile, hover or flyout render may be older than the snapshot, so passing it on would
    // show old content for a moment. Popups and the other plugin events have no such replacement
    // and go out one by one, in their order.
    if (render && render->target != plugins::RenderTarget::kPopup) continue;
    co_await forward_plugin_event(shell, services, *event);
  }
  // Tested only after the loop, so popups and plugin events still go out when there is no registry
  // to rebuild.
  if (!services.plugin_ui) co_return;
  auto emit = [&shell](std::string label, std::string name, std::string payload) {
    shell.emit_to(std::move(label), std::move(name), std::move(payload));
  };
  auto send_flyout = [&shell](const surfaces::FlyoutState& flyout,
                              const surfaces::FlyoutContent& content) {
    shell.emit("surface-flyout", surfaces::flyout_record_json(flyout, &content));
    return true;
  };
  auto restored = services.plugin_ui->resynchronise(services.surfaces.get(), emit, drained.snapshot,
                                                    send_flyout);
  if (!restored) {
    log::error(kPluginTarget,
               "failed to restore plugin UI after event lag; reload the affected window if it "
               "stays stale",
               {{"error", restored.error().message()}});
  }
}

}  // namespace

void hold_startup_popup(std::vector<std::string>& waiting, std::string payload) {
  constexpr std::size_t kPopupStartupQueue = 50;
  // With 50 waiting, the first is removed before the new one is added, so the queue stays at 50
  // and keeps its order of arrival.
  if (waiting.size() >= kPopupStartupQueue) {
    std::string oldest;
    // The last argument turns exceptions off: text that does not parse gives a value that is no
    // object. A missing pluginId reads as null, not as a string. In both cases the warning has an
    // empty plugin name and the entry is still removed.
    auto parsed = nlohmann::json::parse(waiting.front(), nullptr, false);
    if (parsed.is_object() && parsed["pluginId"].is_string()) oldest = parsed["pluginId"];
    waiting.erase(waiting.begin());
    log::warn("korvel::surfaces::notifications",
              "popup startup queue is full; oldest waiting notification discarded",
              {{"plugin", oldest}});
  }
  waiting.push_back(std::move(payload));
}

// rx and bus are taken by value, so they live as long as the loop. Events are handled one after
// another on this coroutine: a popup that waits for its window delays what is behind it but is not
// overtaken.
boost::asio::awaitable<void> run_plugin_event_listener(webshell::Shell& shell,
                                                       app::Services& services,
                                                       plugins::PluginEventReceiver rx,
                                                       plugins::PluginEventBus bus) {
  // Renders of tiles, hover cards and flyouts go to the registry in batches of up to 100 ms,
  // so a plugin that renders a thousand times a second signals the pages a few times.
  constexpr auto kBatchWindow = std::chrono::milliseconds(100);
  auto batched = [](const plugins::PluginEvent& e) {
    const auto* r = std::get_if<plugins::PluginRender>(&e);
    return r && r->target != plugins::RenderTarget::kPopup;
  };
  PluginDeliveryProbe probe(services.memory_probe);
  // The event or error that ended a batch. The loop takes it before it reads from rx again, so
  // there is never more than one and the order is kept.
  std::optional<std::expected<plugins::SharedPluginEvent, base::RecvError>> held;
  for (;;) {
    // Not a conditional expression around the co_await: g++ 12 destroys the result of a
    // co_await inside `?:` twice, which released each event once too often.
    std::expected<plugins::SharedPluginEvent, base::RecvError> next =
        std::unexpected(base::RecvError{base::ChannelError::kClosed});
    if (held) {
      next = std::move(*held);
      held.reset();
    } else {
      auto received = co_await rx.recv();
      next = std::move(received);
    }
    if (next && batched(**next)) {
      // The bus hands out shared events, while account() and deliver() take a contiguous span, so
      // the batch holds copies.
      std::vector<plugins::PluginEvent> batch{**next};
      const base::Clock& clock = *base::real_clock();
      // Fixed by the first render and not extended by later ones: with renders at 0, 60 and 90 ms
      // the batch is delivered at about 100 ms, so steady traffic does not push the delivery back.
      auto deadline = clock.now() + kBatchWindow;
      for (;;) {
        // What is already queued is taken without waiting. Only an empty queue leads to the clock
        // and to a wait for the rest of the window.
        auto more = rx.try_recv();
        if (!more) {
          if (clock.now() >= deadline) break;
          auto waited = co_await rx.recv_until(clock, deadline);
          if (!waited && waited.error().kind == base::ChannelError::kTimedOut) break;
          // A close or a lag is passed on like an event. It fails the test below, lands in held
          // and is dealt with once the batch is delivered.
          more = std::move(waited);
        }
        if (*more && batched(***more)) {
          batch.push_back(***more);
          continue;
        }
        held = std::move(*more);  // ends the batch; handled next, in bus order
        break;
      }
      // Counted before the delivery, because the answer decides whether the pages are signalled.
      // The registry gets the batch either way, so a page that pulls by itself still finds the
      // latest fragments.
      const bool suppressed = probe.account(batch);
      if (services.plugin_ui)
        services.plugin_ui->deliver(services.surfaces.get(), shell, batch, !suppressed);
      continue;
    }
    if (!next) {
      // A channel that closed during a batch comes here through held, after that batch went out,
      // so the renders gathered before the close are not lost.
      if (next.error().kind == base::ChannelError::kClosed) co_return;
      co_await resynchronise(shell, services, rx, bus, next.error().missed);
      continue;
    }
    // Only popups and events that are not renders get this far; other renders were batched above.
    // next keeps the shared event alive while the call is suspended.
    co_await forward_plugin_event(shell, services, **next);
  }
}

// Each status goes to the pages as it comes, with no batching and nothing remembered between
// rounds.
boost::asio::awaitable<void> run_runtime_status_listener(
    webshell::Shell& shell, base::BroadcastReceiver<plugins::RuntimeStatus> rx) {
  for (;;) {
    auto next = co_await rx.recv();
    if (!next) {
      if (next.error().kind == base::ChannelError::kClosed) co_return;
      log::warn(kRuntimeTarget, "runtime status listener lagged",
                {{"skipped", next.error().missed}});
      // A lag does not end the loop: it is logged with the number missed, and reading goes on with
      // the next status.
      continue;
    }
    shell.emit("runtime-status", next->to_json());
  }
}

}  // namespace korvel::listeners
