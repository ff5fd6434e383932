// Creating, showing and dismissing the four windows.
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include <nlohmann/json.hpp>

#include "app/platform/pointer.hpp"
#include "app/platform/window_ops.hpp"
#include "app/surfaces/bar_edge.hpp"
#include "app/surfaces/surface_manager.hpp"
#include "app/webshell/shell.hpp"
#include "core/base/error.hpp"
#include "core/base/log.hpp"
#include "core/base/oneshot.hpp"
#include "core/config/watcher.hpp"

namespace korvel::surfaces {
namespace {

constexpr std::string_view kWindowsTarget = "korvel::surfaces";
constexpr std::string_view kSettingsTarget = "korvel::surfaces::settings";

// The smallest settings window. The window definition, the window manager's size hint and the
// saved geometry share these values, so a size that is saved can also be opened.
constexpr std::uint32_t kSettingsMinWidth = 640, kSettingsMinHeight = 480;

// Returns a copy, so the caller's values stay the same while the configuration changes. A manager
// without a configuration gives the defaults.
config::KorvelConfig current_settings(const SurfaceManager& manager) {
  return manager.config() ? manager.config()->current() : config::default_config();
}

// The window operations below run on the main thread only: a caller elsewhere awaits them
// there (base::call_on_main) rather than block its own thread on them.
std::expected<void, SurfaceError> on_main_thread(webshell::Shell& shell, std::string_view what) {
  if (shell.main_thread().is_main_thread()) return {};
  return std::unexpected(SurfaceError::failed(std::string(what) + " must run on the main thread"));
}

// The overlay and the notifications window start from this definition. They are created invisible,
// and finish_window leaves them hidden.
webshell::WindowDefinition transient_definition(SurfaceKind kind, const std::string& title) {
  webshell::WindowDefinition d;
  d.label = std::string(surface_label(kind));
  d.title = title;
  d.visible = false;
  d.resizable = false;
  d.decorations = false;
  d.transparent = true;
  d.shadow = false;
  d.always_on_top = true;
  d.skip_taskbar = true;
  d.accept_first_mouse = true;
  d.width = 420;
  d.height = 720;
  // A popup that arrives must not take the keyboard focus from the window the user is typing in.
  if (kind == SurfaceKind::kNotifications) d.focusable = false;
  return d;
}

webshell::WindowDefinition settings_definition(const SurfaceManager& manager,
                                               const config::KorvelConfig& settings) {
  webshell::WindowDefinition d;
  d.label = "settings";
  d.title = manager.settings_title();
  d.visible = false;
  d.resizable = true;
  d.decorations = false;  // the page draws its own title bar, drag area and resize edges
  // A saved width of 500 is raised to 640, while 900 stays 900; the height is held to 480 in the
  // same way.
  d.width = std::max<std::uint32_t>(settings.settings_window.width, kSettingsMinWidth);
  d.height = std::max<std::uint32_t>(settings.settings_window.height, kSettingsMinHeight);
  return d;
}

}  // namespace

namespace {

// Declared ahead because deliver_popup_now needs it; the body follows create, which it calls.
std::expected<webshell::Window*, SurfaceError> ensure_now(SurfaceManager& manager,
                                                          webshell::Shell& shell, SurfaceKind kind);

// Main thread.
std::expected<void, SurfaceError> deliver_popup_now(SurfaceManager& manager, webshell::Shell& shell,
                                                    std::string item_json) {
  (void)KORVEL_TRY(ensure_now(manager, shell, SurfaceKind::kNotifications));
  {
    // The lock covers the check and the queueing together, and ends with this block, before
    // anything is sent to the page.
    auto state = KORVEL_TRY(manager.lock());
    // Behind popups still held for the page: their order is kept.
    if (!state->ready.contains(SurfaceKind::kNotifications) || !state->buffered_popups.empty()) {
      // If A and B were queued before the page was ready and are still waiting, a new C goes
      // behind them even when the page is ready by now. Sent directly, it would overtake both.
      state->buffered_popups.push_back(std::move(item_json));
      return {};
    }
  }
  shell.emit_to("notifications", "plugin-ui", std::move(item_json));
  return {};
}

}  // namespace

// On the main thread the result is that of the delivery itself. Elsewhere success only means that
// the job was posted, and a later failure shows up in the log alone.
std::expected<void, SurfaceError> deliver_popup(SurfaceManager& manager, webshell::Shell& shell,
                                                std::string item_json) {
  if (shell.main_thread().is_main_thread())
    return deliver_popup_now(manager, shell, std::move(item_json));
  // The job holds the manager and the shell by reference, so both must outlive it; the text is
  // moved in and belongs to the job.
  shell.main_thread().post([&manager, &shell, item = std::move(item_json)]() mutable {
    if (auto done = deliver_popup_now(manager, shell, std::move(item)); !done) {
      std::string error = done.error().message();
      log::error("korvel::surfaces::notifications", "failed to deliver plugin popup",
                 {{"error", error}});
    }
  });
  return {};
}

namespace {

// The steps after a window was built: the window-manager hints, hover tracking, the first
// placement of the bar. Main thread.
std::expected<void, SurfaceError> finish_window(SurfaceManager& manager, webshell::Shell& shell,
                                                SurfaceKind kind, webshell::Window& window) {
  std::string label(surface_label(kind));
  // Asked for every kind, although only the bar's placement uses it: without a monitor the step
  // fails for any window, and create destroys the window again.
  auto monitor = KORVEL_TRY(effective_monitor(manager));
  GtkWindow* gtk = window.gtk_window();
  // GTK wants the type hint before the window is first shown, which is why create builds each kind
  // invisible.
  switch (kind) {
    case SurfaceKind::kBar:
      // A dock to the window manager: it keeps the bar off its own window lists and honours
      // the struts the screen reservation sets on it.
      gtk_window_set_type_hint(gtk, GDK_WINDOW_TYPE_HINT_DOCK);
      break;
    case SurfaceKind::kOverlay:
      // A managed utility window: the window manager stacks it above the bar and keeps it
      // off its window lists, and it gives it the focus when a pinned flyout or a menu
      // asks with the time of the user's click.
      gtk_window_set_type_hint(gtk, GDK_WINDOW_TYPE_HINT_UTILITY);
      break;
    case SurfaceKind::kNotifications:
      gtk_window_set_type_hint(gtk, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
      break;
    case SurfaceKind::kSettings: {
      gtk_window_set_type_hint(gtk, GDK_WINDOW_TYPE_HINT_NORMAL);
      // GDK_HINT_MIN_SIZE makes GTK read the two minimum fields only; the others stay zero and
      // count for nothing.
      GdkGeometry hints{};
      hints.min_width = static_cast<int>(kSettingsMinWidth);
      hints.min_height = static_cast<int>(kSettingsMinHeight);
      gtk_window_set_geometry_hints(gtk, nullptr, &hints, GDK_HINT_MIN_SIZE);
      break;
    }
  }
  // Hover is tracked for the bar and the overlay alone, so the choice between two values below is
  // complete.
  if (kind == SurfaceKind::kBar || kind == SurfaceKind::kOverlay) {
    auto hover =
        kind == SurfaceKind::kBar ? platform::HoverSurface::kBar : platform::HoverSurface::kOverlay;
    if (auto tracked = platform::install_hover_tracking({&shell, label}, hover); !tracked)
      return std::unexpected(SurfaceError::failed(tracked.error().message()));
    wake_pointer_watchdog_on_entry(manager, window);
  }
  // The other windows stay hidden until a caller shows them. The bar goes on to be placed and
  // shown here.
  if (kind != SurfaceKind::kBar) {
    window.hide();
    return {};
  }
  Rect area = monitor.work_area;
  // A work area recorded in the state goes before the monitor's own. If the lock fails, the
  // monitor's value stands. The guard ends with this statement, so the state is not locked during
  // the placement.
  if (auto state = manager.lock(); state && (*state)->work_area) area = *(*state)->work_area;
  // Placed before it is shown, so that the bar does not first appear somewhere else and then jump.
  KORVEL_TRY(place_bootstrap_bar(window, monitor, area, current_settings(manager).layout.position));
  window.show();
  return {};
}

// Builds the window of `kind`; a window that fails after it was built is destroyed again.
// Main thread.
std::expected<webshell::Window*, SurfaceError> create(SurfaceManager& manager,
                                                      webshell::Shell& shell, SurfaceKind kind) {
  webshell::WindowDefinition def;
  if (kind == SurfaceKind::kBar) {
    // The bar is the one window whose definition comes from the application's configuration; the
    // others are put together in code. Without that entry there is no bar.
    const webshell::WindowDefinition* bar = shell.context().config.find_window("bar");
    if (!bar) return std::unexpected(SurfaceError::failed("missing window definition `bar`"));
    def = *bar;
    // Overrides the configured value, because finish_window must set the hints and the place
    // before the bar is seen.
    def.visible = false;
  } else if (kind == SurfaceKind::kSettings) {
    def = settings_definition(manager, current_settings(manager));
  } else {
    def = transient_definition(kind, "korvel " + std::string(surface_label(kind)));
  }
  auto window = shell.create_window(def);
  if (!window) {
    std::string what = kind == SurfaceKind::kBar ? "window" : "surface";
    return std::unexpected(SurfaceError::failed("failed to create `" + def.label + "` " + what +
                                                ": " + window.error().message()));
  }
  if (auto finished = finish_window(manager, shell, kind, **window); !finished) {
    // Left alive, the half-finished window would be found under its label by the next ensure_now
    // and handed out as a good one.
    shell.destroy_window(def.label);
    return std::unexpected(finished.error());
  }
  log::info(kWindowsTarget, "surface created", {{"surface", def.label}});
  return *window;
}

// ensure_surface's body. Main thread.
std::expected<webshell::Window*, SurfaceError> ensure_now(SurfaceManager& manager,
                                                          webshell::Shell& shell,
                                                          SurfaceKind kind) {
  // An existing window is returned as it is, with its ready flag untouched, so repeated calls give
  // one window per kind.
  if (webshell::Window* existing = shell.window(surface_label(kind))) return existing;
  {
    // A new window's page has not reported ready yet.
    auto state = KORVEL_TRY(manager.lock());
    // A flag left by an earlier window would make callers send events to a page that is not
    // listening yet, instead of holding them back. The block closes before create because
    // finish_window takes the lock itself.
    state->ready.erase(kind);
  }
  return create(manager, shell, kind);
}

// The event's payload is JSON text, hence the words rather than a bool.
void emit_settings_open(webshell::Shell& shell, bool open) {
  shell.emit_to("bar", "settings-open-changed", open ? "true" : "false");
}

}  // namespace

// The form for callers already on the main thread. Elsewhere it fails at once instead of waiting;
// such callers use await_surface.
std::expected<webshell::Window*, SurfaceError> ensure_surface(SurfaceManager& manager,
                                                              webshell::Shell& shell,
                                                              SurfaceKind kind) {
  if (!shell.main_thread().is_main_thread())
    return std::unexpected(
        SurfaceError::failed("surface creation must be awaited off the main thread"));
  return ensure_now(manager, shell, kind);
}

// Works from any thread: on the main thread it creates the window directly, elsewhere it posts the
// job and suspends until the answer comes. The manager and the shell are held by reference and
// must last until the job has run.
boost::asio::awaitable<std::expected<webshell::Window*, SurfaceError>> await_surface(
    SurfaceManager& manager, webshell::Shell& shell, SurfaceKind kind) {
  using Result = std::expected<webshell::Window*, SurfaceError>;
  if (shell.main_thread().is_main_thread()) co_return ensure_now(manager, shell, kind);
  auto [tx, rx] = base::make_oneshot<Result>();
  // The shared pointer lets the job be copied while all copies keep the same sender.
  shell.main_thread().post([tx = std::make_shared<base::OneshotSender<Result>>(std::move(tx)),
                            &manager, &shell,
                            kind]() mutable { tx->send(ensure_now(manager, shell, kind)); });
  auto answer = co_await rx.wait();
  // An empty answer means that no result was ever sent, which is different from a creation that
  // failed: that error travels inside the answer.
  if (!answer)
    co_return std::unexpected(
        SurfaceError::failed("surface creation on the main thread did not report back"));
  co_return std::move(*answer);
}

boost::asio::awaitable<std::expected<webshell::Window*, SurfaceError>> ensure_notifications_surface(
    SurfaceManager& manager, webshell::Shell& shell) {
  auto window = co_await await_surface(manager, shell, SurfaceKind::kNotifications);
  co_return window;
}

std::expected<void, SurfaceError> ensure_overlay_surface(SurfaceManager& manager,
                                                         webshell::Shell& shell) {
  (void)KORVEL_TRY(ensure_surface(manager, shell, SurfaceKind::kOverlay));
  return {};
}

// Answers from the group kept in the state, not from the window. show_settings_group sets it and
// dismiss_surface clears it.
std::expected<SettingsState, SurfaceError> settings_state(SurfaceManager& manager) {
  auto state = KORVEL_TRY(manager.lock());
  return state->settings_group ? SettingsState::kOpen : SettingsState::kClosed;
}

// Makes the window if needed, places it if hidden, records the group, and then tells the page, the
// window and the bar in that order. Called again on an open window, it switches the group without
// moving the window.
std::expected<void, SurfaceError> show_settings_group(SurfaceManager& manager,
                                                      webshell::Shell& shell,
                                                      std::string_view group) {
  if (auto here = on_main_thread(shell, "opening the settings window"); !here) return here;
  {
    auto window = KORVEL_TRY(ensure_surface(manager, shell, SurfaceKind::kSettings));
    // A hidden window opens on the effective monitor at its saved spot while that spot is
    // still reachable there, else centred; a visible one stays where the user has it.
    if (!window->visible()) {
      auto monitor = KORVEL_TRY(effective_monitor(manager));
      auto saved = current_settings(manager).settings_window;
      const Rect& a = monitor.work_area;
      if (auto placed = platform::place_settings_surface(
              {&shell, "settings"}, {a.x, a.y, a.width, a.height}, monitor.scale_factor,
              {saved.x, saved.y, saved.width, saved.height});
          !placed) {
        // Leaves before the group is recorded, so settings_state still answers as it did before
        // the call.
        return std::unexpected(SurfaceError::failed(placed.error().message()));
      }
    }
    bool ready = false;
    {
      auto state = KORVEL_TRY(manager.lock());
      state->settings_group = std::string(group);
      ready = state->ready.contains(SurfaceKind::kSettings);
      // The page cannot take an event yet, so the group is kept for it. A first call with "info"
      // stores "info" and sends nothing; a later one with "bar", once the page is ready, sends
      // {"group":"bar"} and leaves this field alone.
      if (!ready) state->requested_settings_group = std::string(group);
    }
    if (ready) {
      log::debug(kWindowsTarget, "presenting settings",
                 {{"surface", "settings"}, {"group", std::string(group)}});
      shell.emit_to("settings", "surface-settings",
                    nlohmann::json{{"group", std::string(group)}}.dump());
    }
    // A window made just now shows once its page has loaded.
    window->focus_once_loaded();
    emit_settings_open(shell, true);
    return {};
  }
}

namespace {

std::expected<void, SurfaceError> store_settings_geometry(SurfaceManager& manager,
                                                          webshell::Shell& shell) {
  webshell::Window* w = shell.window("settings");
  // A missing or hidden window counts as success and changes nothing, so quitting after the window
  // was closed keeps the geometry saved at closing.
  if (!w || !w->visible()) return {};
  auto position = w->position();
  auto [width, height] = w->size();
  if (!manager.config()) return {};
  // Never below the window's own minimum: a smaller saved size would open a window that the
  // window manager grows at once, and the settings file would disagree with it.
  auto done = manager.config()->update([&](config::KorvelConfig& c) {
    // The inner limit comes before the cast: -1 turned into an unsigned number would be 4294967295
    // and pass the minimum. This way it becomes 0 and then 640.
    c.settings_window.width =
        std::max(static_cast<std::uint32_t>(std::max(0, width)), kSettingsMinWidth);
    c.settings_window.height =
        std::max(static_cast<std::uint32_t>(std::max(0, height)), kSettingsMinHeight);
    // Without a known position the size is still saved, and the x and y from before stay.
    if (position) {
      c.settings_window.x = position->first;
      c.settings_window.y = position->second;
    }
  });
  if (!done)
    return std::unexpected(SurfaceError::failed("failed to write the settings window geometry: " +
                                                done.error().message()));
  return {};
}

}  // namespace

// For the way out of the program: it returns no error, because a failed save is logged and must
// not stop the exit.
void save_settings_geometry(SurfaceManager& manager, webshell::Shell& shell) {
  std::expected<void, SurfaceError> done =
      on_main_thread(shell, "saving the settings window geometry");
  if (done) done = store_settings_geometry(manager, shell);
  if (!done) {
    std::string error = done.error().message();
    log::warn(kSettingsTarget,
              "settings window geometry was not saved on exit; it opens centered next time",
              {{"error", error}});
  }
}

std::expected<void, SurfaceError> dismiss_surface(SurfaceManager& manager, webshell::Shell& shell,
                                                  SurfaceKind kind) {
  // The bar cannot be dismissed. This is refused first, so the answer is the same on every thread.
  if (kind == SurfaceKind::kBar)
    return std::unexpected(SurfaceError{SurfaceError::Kind::kPersistent, "bar"});
  if (auto here = on_main_thread(shell, "closing a window"); !here) return here;
  {
    std::string label(surface_label(kind));
    if (kind == SurfaceKind::kSettings) {
      // Must come before the window is hidden, since a hidden window's geometry is not stored. A
      // failure is logged and the window closes all the same.
      if (auto stored = store_settings_geometry(manager, shell); !stored) {
        log::warn(kSettingsTarget,
                  "settings window geometry was not saved; it opens centered next time",
                  {{"error", stored.error().message()}});
      }
      // The settings window is hidden, not destroyed. Its page stays loaded and ready, so the next
      // opening can send the group at once.
      if (webshell::Window* w = shell.window(label)) w->hide();
      {
        auto state = KORVEL_TRY(manager.lock());
        state->settings_group.reset();
        // A group still waiting for the page goes too, or it would outlast the closing.
        state->requested_settings_group.reset();
      }
      log::debug(kWindowsTarget, "surface hidden", {{"surface", "settings"}});
      schedule_bar_pointer_resample(manager, shell);
      emit_settings_open(shell, false);
      return {};
    }
    {
      auto state = KORVEL_TRY(manager.lock());
      // The other windows are destroyed, so their page is no longer ready and what was held for it
      // is dropped. This happens even when there is no window, which is checked only afterwards.
      state->ready.erase(kind);
      if (kind == SurfaceKind::kOverlay) state->forget_overlay();
      if (kind == SurfaceKind::kNotifications) {
        state->notification_measure.reset();
        // Popups the page never received are discarded here and do not appear in the next
        // notifications window.
        state->buffered_popups.clear();
        state->buffered_notice.reset();
      }
    }
    if (!shell.window(label)) return {};
    shell.destroy_window(label);
    log::info(kWindowsTarget, "surface closed", {{"surface", label}});
    return {};
  }
}

}  // namespace korvel::surfaces
