/*
 * Reacts to what happens to the program's windows from outside, and to a second launch. An event
 * comes with a window label, which is mapped to a surface kind, and the surface manager holds the
 * state that the handlers change and read back. Losing the overlay's focus closes nothing at once:
 * a coroutine waits out a grace, lets the manager decide, then presents the overlay again and
 * tells the pages.
 */
#include "app/lifecycle/window_events.hpp"

#include <gtk/gtk.h>

#include <algorithm>

#include "app/process/memory_probe.hpp"
#include "app/services/application.hpp"
#include "app/surfaces/overlay.hpp"
#include "app/surfaces/surface_manager.hpp"
#include "app/webshell/file_drop.hpp"
#include "core/base/log.hpp"
#include "core/base/runtime.hpp"

namespace korvel::app {

using surfaces::SurfaceKind;
using webshell::WindowEventKind;

namespace {

constexpr std::string_view kSurfacesTarget = "korvel::surfaces";
constexpr std::string_view kFocusTarget = "korvel::surfaces::focus";
constexpr std::string_view kOverlayDismissFailed =
    "failed to dismiss the overlay after focus moved away; press Escape to close it";

// Forgets the window before anything else, so the settings state read further down already
// describes the time after the destroy.
void on_destroyed(Application& app, surfaces::SurfaceManager& manager, SurfaceKind kind,
                  const std::string& label) {
  if (auto forgotten = manager.forget_window(kind); !forgotten) {
    log::error(kSurfacesTarget, "surface lifecycle lock poisoned after destroy",
               {{"surface", label}});
    return;
  }
  if (kind != SurfaceKind::kSettings) return;
  surfaces::schedule_bar_pointer_resample(manager, app.shell());
  // The state is read back instead of being taken as closed, and the bar's page gets whatever the
  // manager says now.
  auto open = surfaces::settings_state(manager);
  if (!open) {
    std::string error = open.error().message();
    log::error(kSurfacesTarget, "failed to release the bar after Settings was destroyed",
               {{"error", error}});
    return;
  }
  app.shell().emit_to("bar", "settings-open-changed",
                      *open == surfaces::SettingsState::kOpen ? "true" : "false");
}

// Records gains as well as losses. A gain does not cancel a grace that is already running; that
// grace finds the overlay focused when it ends and keeps the content.
void on_overlay_focus(Application& app, surfaces::SurfaceManager& manager, bool gained) {
  auto generation = manager.note_overlay_focus(gained);
  if (!generation) {
    std::string error = generation.error().message();
    log::error("korvel", kOverlayDismissFailed, {{"error", error}});
    return;
  }
  if (gained) {
    log::debug(kFocusTarget, "overlay gained focus", {{"generation", *generation}});
    return;
  }
  log::debug(kFocusTarget, "overlay lost focus; grace started");
  // The task holds a bare pointer, so the application must outlive it or the runtime must cancel
  // the task first.
  Application* a = &app;
  base::spawn(
      app.runtime(), "overlay focus grace",
      [a]() -> boost::asio::awaitable<void> { co_await run_overlay_focus_grace(*a); },
      "korvel::surfaces::focus");
}

}  // namespace

void on_window_event(Application& app, const std::string& label,
                     const webshell::WindowEvent& event) {
  // File drags are dealt with before the label and the manager are looked at, so they are logged
  // for any label and need no surface manager.
  switch (event.kind) {
    case WindowEventKind::kDragOver: return;  // many a second while a file moves
    case WindowEventKind::kDragEntered:
    case WindowEventKind::kDragDropped:
    case WindowEventKind::kDragLeft:
      log::debug("korvel", "drag-drop window event",
                 {{"surface", label}, {"event", webshell::describe(event)}});
      return;
    default: break;
  }
  auto kind = surfaces::parse_surface_label(label);
  if (!kind) return;
  auto manager = app.services().surfaces;
  if (!manager) return;
  switch (event.kind) {
    case WindowEventKind::kDestroyed: on_destroyed(app, *manager, *kind, label); return;
    case WindowEventKind::kCloseRequested:
      // Only Settings is hidden on a close request; for the other surfaces nothing is done here.
      if (*kind != SurfaceKind::kSettings) return;
      if (auto hidden = surfaces::dismiss_surface(*manager, app.shell(), *kind); !hidden) {
        std::string error = hidden.error().message();
        log::error("korvel", "failed to hide the settings window on close request",
                   {{"error", error}});
      }
      return;
    case WindowEventKind::kFocusGained:
    case WindowEventKind::kFocusLost:
      if (*kind != SurfaceKind::kOverlay) return;
      on_overlay_focus(app, *manager, event.kind == WindowEventKind::kFocusGained);
      return;
    default: return;
  }
}

boost::asio::awaitable<void> run_overlay_focus_grace(Application& app,
                                                     std::chrono::milliseconds grace) {
  // The manager is looked up after the wait, so the services are read as they stand once the grace
  // is over.
  co_await base::sleep_for(grace);
  auto manager = app.services().surfaces;
  if (!manager) co_return;
  // Decides and clears the state in one call. Focused at generation 7 with a menu opened at 8, the
  // loss is stale; focused at 8, the menu goes and the generation becomes 9.
  auto dismissal = manager->dismiss_after_focus_loss();
  if (!dismissal) {
    std::string error = dismissal.error().message();
    log::error(kFocusTarget, kOverlayDismissFailed, {{"error", error}});
    co_return;
  }
  using Outcome = surfaces::FocusLossDismissal::Outcome;
  switch (dismissal->outcome) {
    case Outcome::kRefocused:
      log::debug(kFocusTarget, "overlay regained focus within the grace; keeping it");
      co_return;
    case Outcome::kNotHeld: co_return;
    case Outcome::kStale:
      log::debug(kFocusTarget, "ignored stale overlay focus loss",
                 {{"newest", dismissal->newest}, {"focused_at", dismissal->focused_at}});
      co_return;
    case Outcome::kDismissed: break;
  }
  // X11 has no compositor grab that could have taken the focus.
  log::debug(kFocusTarget, "dismissing overlay after outside interaction",
             {{"newest", dismissal->newest},
              {"focused_at", dismissal->focused_at},
              {"compositor_grab", false}});
  const bool menu = dismissal->menu_closed;
  // Moved out of the result, so `dismissal->flyout_closed` must not be read after this line.
  const std::optional<surfaces::FlyoutState> flyout = std::move(dismissal->flyout_closed);
  Mode mode = app.services().memory_probe;
  if (flyout) record_memory_probe_flyout(mode, "close", flyout->generation, flyout->tile_id);
  surfaces::schedule_bar_pointer_resample(*manager, app.shell());
  // The manager's state no longer has the closed content; presenting brings the window itself in
  // line with it before the pages are told.
  auto presented = co_await surfaces::present_overlay(*manager, app.shell());
  if (!presented) {
    std::string error = presented.error().message();
    log::error(kFocusTarget, kOverlayDismissFailed, {{"error", error}});
    co_return;
  }
  // Emission is queued to the main thread; a window gone by then gets nothing.
  if (menu) app.shell().emit_to("overlay", "menu-closed", "null");
  if (flyout) {
    std::string record = surfaces::flyout_record_json(*flyout);
    app.shell().emit_to("overlay", "flyout-closed", record);
    app.shell().emit_to("bar", "flyout-closed", record);
  }
}

void on_second_instance(Application& app, const std::vector<std::string>&, const std::string&) {
  Application* a = &app;
  // GTK belongs to the main thread, and the bar is looked up there too, so a bar that has gone by
  // the time the task runs is simply not found.
  app.main_thread().post([a] {
    webshell::Window* bar = a->shell().window("bar");
    if (!bar || !bar->gtk_window()) return;
    GtkWindow* w = bar->gtk_window();
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    // The GDK window is null until the widget is realized, hence the check before its state is
    // read.
    bool minimised = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
    // Presenting would also show a hidden bar or restore a minimised one, so both are left as they
    // are.
    if (!gtk_widget_get_visible(GTK_WIDGET(w)) || minimised) return;
    gtk_window_present(w);
    log::info("korvel", "brought the bar to the front for a second launch");
  });
}

}  // namespace korvel::app
