/*
 * Moves the surfaces to another monitor when the preference or the set of displays changes.
 * apply_monitor_preference() chooses the target and either just stores the new inventory or runs
 * relocate(), which hides the surfaces, releases the old reservation, stores the selection and
 * places settings again. Steps that hide something record it in a Hidden value, which the caller
 * uses to show those surfaces again on failure. GDK signals enter through watch_monitor_changes()
 * and reach the same path in a spawned task.
 */
#include "app/surfaces/monitor_relocation.hpp"

#include <gdk/gdk.h>

#include <atomic>
#include <functional>

#include "app/platform/reservation.hpp"
#include "app/platform/window_ops.hpp"
#include "app/surfaces/bar_edge.hpp"
#include "app/surfaces/main_thread_calls.hpp"
#include "app/webshell/shell.hpp"
#include "core/base/error.hpp"
#include "core/base/log.hpp"
#include "core/base/runtime.hpp"
#include "core/config/watcher.hpp"

namespace korvel::surfaces {
namespace {

constexpr std::string_view kMonitorRelocationTarget = "korvel::surfaces::monitor";

// The id already covers name, size, origin and scale, but not the work area. If a panel shrinks
// the work area from 1080 to 1040 pixels high, the ids still match, yet this returns false and the
// surfaces are relocated.
bool same_place(const MonitorDescriptor& a, const MonitorDescriptor& b) {
  return a.id == b.id && a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height &&
         a.work_area == b.work_area && a.scale_factor == b.scale_factor;
}

// Inventory, effective id and work area are written under one lock, so a reader holding the lock
// finds an id and work area that belong to the stored list. Fails without writing when the lock
// cannot be taken.
std::expected<void, SurfaceError> store_selection(SurfaceManager& manager,
                                                  const std::vector<MonitorDescriptor>& inventory,
                                                  const MonitorDescriptor& chosen) {
  auto state = KORVEL_TRY(manager.lock());
  state->monitors = inventory;
  state->effective_monitor_id = chosen.id;
  state->work_area = chosen.work_area;
  return {};
}

// A window operation's failure as the surfaces' error, its sentence unchanged.
std::expected<void, SurfaceError> from_platform(std::expected<void, gtk::PlatformError> done) {
  if (!done) return std::unexpected(SurfaceError::failed(done.error().message()));
  return {};
}

// Null means no hook is installed, and each step then runs its real operation.
std::atomic<RelocationFaultHook> g_fault_hook{nullptr};

// The test hook's failure for `step` as the operation's result, else a success: the caller
// then runs the operation itself. Without a hook this is one load.
template <class T = void>
std::expected<T, SurfaceError> injected(RelocationStep step) {
  RelocationFaultHook hook = g_fault_hook.load(std::memory_order_relaxed);
  const char* error = hook ? hook(step) : nullptr;
  if (error) return std::unexpected(SurfaceError::failed(error));
  // For a non-void T this holds a value-initialized placeholder, such as kAbsent for Presence.
  // Callers overwrite it with the real answer, so it must not be read as one.
  return std::expected<T, SurfaceError>{};
}

// What the relocation hid, to show again when a later step fails.
struct Hidden {
  // A flag is set only after its hide step succeeded, so the recovery does not show a surface that
  // was hidden before the move began.
  bool bar = false, settings = false, notifications = false;
};

// All questions about the windows come before the first change, so a failure among them leaves
// nothing to undo. From the concealing of the bar on, `hidden` tells the caller what to show
// again; it is a reference because the caller needs it after an error return. Each step starts
// from injected() and runs its operation only if that succeeded.
boost::asio::awaitable<std::expected<void, SurfaceError>> relocate(
    SurfaceManager& manager, webshell::Shell& shell,
    const std::vector<MonitorDescriptor>& inventory, const MonitorDescriptor& chosen,
    const config::KorvelConfig& settings, Hidden& hidden) {
  using Result = std::expected<void, SurfaceError>;
  auto bar_exists = injected<Presence>(RelocationStep::kFindBar);
  if (bar_exists) bar_exists = co_await window_exists(shell, "bar");
  // No answer and an absent bar end the move alike; the cause is not kept in the sentence.
  if (!bar_exists || *bar_exists == Presence::kAbsent)
    co_return std::unexpected(
        SurfaceError::failed("bar surface is unavailable during monitor change"));
  auto settings_exists = co_await window_exists(shell, "settings");
  // An error counts as no settings window here, which skips the placement further down.
  bool has_settings = settings_exists && *settings_exists == Presence::kPresent;
  auto settings_visible = injected<Visibility>(RelocationStep::kReadSettingsVisibility);
  if (settings_visible) settings_visible = co_await window_visible(shell, "settings");
  if (!settings_visible)
    co_return std::unexpected(SurfaceError::failed(
        "failed to read settings visibility before monitor change: ", settings_visible.error()));
  auto notifications_visible = injected<Visibility>(RelocationStep::kReadNotificationsVisibility);
  if (notifications_visible)
    notifications_visible = co_await window_visible(shell, "notifications");
  if (!notifications_visible)
    co_return std::unexpected(
        SurfaceError::failed("failed to read notification visibility before monitor change: ",
                             notifications_visible.error()));
  // Concealing starts only now that both visibilities are known, since they decide what else has
  // to be hidden.
  auto concealed = injected(RelocationStep::kConcealBar);
  if (concealed) concealed = from_platform(platform::set_bar_concealed({&shell, "bar"}, true));
  if (!concealed)
    co_return std::unexpected(
        SurfaceError::failed("failed to conceal bar before monitor change: ", concealed.error()));
  // Stays set to the end of this function, so a failure in any later step makes the caller reveal
  // the bar.
  hidden.bar = true;
  // Reading the value is fine because an error in `settings_visible` has already returned.
  if (*settings_visible == Visibility::kVisible) {
    auto h = injected(RelocationStep::kHideSettings);
    if (h) h = from_platform(platform::hide_surface({&shell, "settings"}));
    if (!h)
      co_return std::unexpected(
          SurfaceError::failed("failed to conceal settings before monitor change: ", h.error()));
    hidden.settings = true;
  }
  if (*notifications_visible == Visibility::kVisible) {
    platform::SurfaceWindow notifications{&shell, "notifications"};
    auto h = injected(RelocationStep::kConcealNotifications);
    if (h)
      h = from_platform(co_await platform::conceal_transient_surface(std::move(notifications)));
    if (!h)
      co_return std::unexpected(SurfaceError::failed(
          "failed to conceal notifications before monitor change: ", h.error()));
    hidden.notifications = true;
  }
  auto cleared = injected(RelocationStep::kClearTransients);
  if (cleared)
    cleared = co_await clear_transients_for_edge_move(manager, shell, settings.layout.position);
  if (!cleared) co_return cleared;
  auto released = injected(RelocationStep::kReleaseReservation);
  // The empty second argument stands for no reservation. This comes before the new selection is
  // stored, so a failure here leaves the stored monitor as it was.
  if (released)
    released = from_platform(platform::schedule_screen_reservation({&shell, "bar"}, {}));
  if (!released)
    co_return std::unexpected(SurfaceError::failed(
        "failed to release the previous monitor reservation: ", released.error()));
  auto stored = injected(RelocationStep::kStoreSelection);
  // From here on, code that reads the manager's state sees the new monitor; the settings placement
  // below uses `chosen` directly.
  if (stored) stored = store_selection(manager, inventory, chosen);
  if (!stored) co_return stored;
  // A hidden settings window is placed too, so that it is already on the new monitor when it is
  // next shown.
  if (has_settings) {
    platform::PhysicalRect area{chosen.work_area.x, chosen.work_area.y, chosen.work_area.width,
                                chosen.work_area.height};
    platform::SettingsGeometry saved{settings.settings_window.x, settings.settings_window.y,
                                     settings.settings_window.width,
                                     settings.settings_window.height};
    double scale = chosen.scale_factor;
    webshell::Shell* sh = &shell;
    // Area, scale and saved geometry are captured by value, so the closure does not refer to this
    // coroutine's locals when it runs on the main thread.
    std::function<std::expected<void, SurfaceError>()> place =
        [sh, area, scale, saved]() -> std::expected<void, SurfaceError> {
      auto placed = platform::place_settings_surface({sh, "settings"}, area, scale, saved);
      if (!placed) return std::unexpected(SurfaceError::failed(placed.error().message()));
      return {};
    };
    auto placed = injected(RelocationStep::kPlaceSettings);
    if (placed) placed = co_await run_on_main(shell, std::move(place));
    if (!placed) co_return placed;
    // Settings is shown and focused only if this move hid it, and only after it was placed, so it
    // does not appear at its old position.
    if (hidden.settings) {
      auto shown = injected(RelocationStep::kShowSettings);
      if (shown) shown = from_platform(platform::show_surface({&shell, "settings"}));
      if (!shown)
        co_return std::unexpected(SurfaceError::failed(
            "failed to reveal settings after monitor change: ", shown.error()));
      // Cleared before focusing, so that a failed focus does not make the caller show the window a
      // second time.
      hidden.settings = false;
      auto focused = injected(RelocationStep::kFocusSettings);
      if (focused) focused = from_platform(platform::focus_surface({&shell, "settings"}));
      if (!focused)
        co_return std::unexpected(SurfaceError::failed(
            "failed to refocus settings after monitor change: ", focused.error()));
    }
  }
  // The events go out last, when the selection is stored and settings is placed; a failed move
  // sends neither.
  shell.emit("surface-context-changed", "null");
  shell.emit("monitors-changed", "null");
  co_return Result{};
}

}  // namespace

void set_relocation_fault_hook_for_testing(RelocationFaultHook hook) { g_fault_hook.store(hook); }

// Given an inventory, the choice is made from it; without one, from the stored list. Returns
// kStayed when the chosen monitor has the same id, geometry and work area as the previous one, and
// kMoved after a completed relocation. On an error, the surfaces hidden so far are shown again
// before it is returned.
boost::asio::awaitable<std::expected<Relocation, SurfaceError>> apply_monitor_preference(
    SurfaceManager& manager, webshell::Shell& shell, std::string_view reason,
    std::optional<std::vector<MonitorDescriptor>> inventory) {
  std::vector<MonitorDescriptor> monitors;
  std::optional<std::string> previous_id;
  std::optional<MonitorDescriptor> previous;
  {
    // The block limits the life of `state`: it ends before the first co_await and before
    // store_selection() takes the lock again.
    auto state = KORVEL_CO_TRY(manager.lock());
    monitors = inventory ? std::move(*inventory) : state->monitors;
    previous_id = state->effective_monitor_id;
    // The previous descriptor comes from the stored list, not the new one, so the comparison below
    // sees the old geometry. It stays empty when no id was stored or the list lacks it.
    for (const auto& m : state->monitors)
      if (previous_id && m.id == *previous_id) previous = m;
  }
  // Held as a local object, so one set of settings serves the whole move, across its suspensions.
  // Defaults apply when the manager has no config.
  const config::KorvelConfig settings =
      manager.config() ? manager.config()->current() : config::default_config();
  std::optional<std::string> preferred;
  if (settings.layout.monitor) preferred = settings.layout.monitor->id;
  auto choice = KORVEL_CO_TRY(choose_monitor(monitors, preferred));
  const MonitorDescriptor chosen = monitors[choice.index];
  // A display of the stored inventory that left the new one counts as gone.
  bool previous_connected = false;
  for (const auto& m : monitors)
    if (previous && m.id == previous->id) previous_connected = true;

  if (previous && previous_connected && same_place(*previous, chosen)) {
    // The inventory is stored even though the bar stays, because other displays may have come or
    // gone. With A as the bar's monitor, plugging in B changes the list but hides nothing.
    KORVEL_CO_TRY(store_selection(manager, monitors, chosen));
    log::debug(kMonitorRelocationTarget, "displays changed; the bar stays on its monitor",
               {{"reason", reason}, {"connected", std::uint64_t(monitors.size())}});
    shell.emit("monitors-changed", "null");
    co_return Relocation::kStayed;
  }

  Hidden hidden;
  auto moved = co_await relocate(manager, shell, monitors, chosen, settings, hidden);
  if (!moved) {
    // Results are discarded because the error that stopped the move is the one to report. If
    // settings was visible and its placement failed, both the bar and settings are shown again
    // here.
    if (hidden.bar) (void)platform::set_bar_concealed({&shell, "bar"}, false);
    if (hidden.settings) (void)platform::show_surface({&shell, "settings"});
    if (hidden.notifications)
      (void)platform::present_transient_without_focus({&shell, "notifications"});
    co_return std::unexpected(std::move(moved).error());
  }
  const std::uint64_t connected = monitors.size();
  const std::string_view fallback = choice.fallback_reason;
  // Absent ids are left out of the line rather than written empty.
  if (preferred && previous_id) {
    log::info(kMonitorRelocationTarget, "effective monitor changed",
              {{"reason", reason},
               {"preferred", *preferred},
               {"previous", *previous_id},
               {"effective", chosen.id},
               {"fallback_reason", fallback},
               {"connected", connected}});
  } else if (preferred) {
    log::info(kMonitorRelocationTarget, "effective monitor changed",
              {{"reason", reason},
               {"preferred", *preferred},
               {"effective", chosen.id},
               {"fallback_reason", fallback},
               {"connected", connected}});
  } else if (previous_id) {
    log::info(kMonitorRelocationTarget, "effective monitor changed",
              {{"reason", reason},
               {"previous", *previous_id},
               {"effective", chosen.id},
               {"fallback_reason", fallback},
               {"connected", connected}});
  } else {
    log::info(kMonitorRelocationTarget, "effective monitor changed",
              {{"reason", reason},
               {"effective", chosen.id},
               {"fallback_reason", fallback},
               {"connected", connected}});
  }
  co_return Relocation::kMoved;
}

// Takes the list by value and moves it on, so the choice uses the displays seen at the signal
// rather than the stored ones.
boost::asio::awaitable<std::expected<Relocation, SurfaceError>> apply_monitor_inventory(
    SurfaceManager& manager, webshell::Shell& shell, std::vector<MonitorDescriptor> inventory) {
  auto moved = co_await apply_monitor_preference(manager, shell, "hotplug", std::move(inventory));
  co_return moved;
}

namespace {

// The pointers are not owned. The signal handlers keep using them, so both objects have to outlive
// the connections.
struct Watch {
  SurfaceManager* manager;
  webshell::Shell* shell;
};

// Takes a snapshot of the displays inside the signal handler and leaves the move to a task, since
// the handler cannot co_await.
void on_monitors_changed(Watch* watch) {
  std::vector<MonitorDescriptor> inventory = connected_monitors();
  if (inventory.empty()) return;  // between an output going and the next one coming
  SurfaceManager* manager = watch->manager;
  webshell::Shell* shell = watch->shell;
  // Copies of the closure share this one list. The task body moves it out, so the body is good for
  // a single run.
  auto shared = std::make_shared<std::vector<MonitorDescriptor>>(std::move(inventory));
  // The captures live in the closure and not in the coroutine frame, so the closure has to stay
  // alive until the task ends.
  base::spawn(
      shell->runtime(), "monitor hot-plug",
      [manager, shell, shared]() -> boost::asio::awaitable<void> {
        auto moved = co_await apply_monitor_inventory(*manager, *shell, std::move(*shared));
        if (!moved) {
          log::error(kMonitorRelocationTarget,
                     "failed to follow the changed displays; keeping the current monitor",
                     {{"error", moved.error().message()}});
        }
      },
      std::string(kMonitorRelocationTarget));
}

}  // namespace

// Without a default display nothing is watched and the call returns silently. Each call connects a
// further set of handlers, so a second call would start two tasks for one change.
void watch_monitor_changes(SurfaceManager& manager, webshell::Shell& shell) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  auto* watch = new Watch{&manager, &shell};  // lives as long as the display connection
  // The plus sign turns the lambda into a plain function pointer, which G_CALLBACK can cast. The
  // cast drops type checking, so the parameters must match the signal by hand: these two signals
  // pass a monitor, the screen's signal does not.
  auto handler = +[](GdkDisplay*, GdkMonitor*, gpointer data) {
    on_monitors_changed(static_cast<Watch*>(data));
  };
  g_signal_connect(display, "monitor-added", G_CALLBACK(handler), watch);
  g_signal_connect(display, "monitor-removed", G_CALLBACK(handler), watch);
  // A monitor that changes its size or place in the layout changes the inventory as well.
  GdkScreen* screen = gdk_display_get_default_screen(display);
  auto screen_handler =
      +[](GdkScreen*, gpointer data) { on_monitors_changed(static_cast<Watch*>(data)); };
  if (screen) g_signal_connect(screen, "monitors-changed", G_CALLBACK(screen_handler), watch);
}

}  // namespace korvel::surfaces
