/*
 * Tells a callback when the active window of another application becomes or stops being full
 * screen on the bar's monitor. A filter on GDK's event stream picks out changes of the active
 * window and of that window's state and geometry, and each leads to evaluate(), which works out
 * the answer afresh. evaluate() also moves the event selection to the current active window, so
 * later changes of it are seen. The callback runs just when the answer differs from the last one,
 * on the thread that handles GDK's events.
 */
#include "app/platform/fullscreen.hpp"

// The shell first: the X headers define macros (ButtonPress, None) that its names would clash with.
#include "app/webshell/shell.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>

#include "app/platform/linux/x11_support.hpp"

namespace korvel::platform {

namespace {

// Follows _NET_ACTIVE_WINDOW on the root window and the _NET_WM_STATE and geometry of the
// active window, on GDK's own connection.
class X11FullscreenWatch final : public FullscreenWatch {
 public:
  X11FullscreenWatch(SurfaceWindow bar, std::function<void(bool)> on_change)
      : bar_(std::move(bar)), on_change_(std::move(on_change)) {
    display_ = gdk_display_get_default();
    x_ = gdk_x11_display_get_xdisplay(display_);
    GdkWindow* root = gdk_get_default_root_window();
    // Setting the mask replaces the old one, so the events GDK already selected on the root are
    // kept by adding to them.
    gdk_window_set_events(
        root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
    active_atom_ = XInternAtom(x_, "_NET_ACTIVE_WINDOW", False);
    state_atom_ = XInternAtom(x_, "_NET_WM_STATE", False);
    fullscreen_atom_ = XInternAtom(x_, "_NET_WM_STATE_FULLSCREEN", False);
    // The active window is a foreign one, which GDK knows no window for: filter every event.
    gdk_window_add_filter(nullptr, &X11FullscreenWatch::filter, this);
    // If a window is already full screen, this calls on_change before the constructor returns,
    // when the caller does not yet hold the watch. If none is, no call is made, as the starting
    // state is false.
    evaluate();
  }

  ~X11FullscreenWatch() override {
    // GDK finds the filter by function and data together, so both must match the registration.
    // Left in place, it would be called with a dangling pointer.
    gdk_window_remove_filter(nullptr, &X11FullscreenWatch::filter, this);
    watch(0);
  }

 private:
  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11FullscreenWatch*>(data);
    const XEvent* e = static_cast<const XEvent*>(xevent);
    const ::Window root = DefaultRootWindow(self->x_);
    if (e->type == PropertyNotify) {
      if ((e->xproperty.window == root && e->xproperty.atom == self->active_atom_) ||
          (e->xproperty.window == self->watched_ && e->xproperty.atom == self->state_atom_))
        self->evaluate();
    } else if ((e->type == ConfigureNotify || e->type == UnmapNotify || e->type == DestroyNotify) &&
               e->xany.window == self->watched_) {
      // A full-screen window that closes may leave _NET_ACTIVE_WINDOW naming it for a while.
      self->evaluate();
    }
    // The filter just looks on; GDK still has to process the event itself.
    return GDK_FILTER_CONTINUE;
  }

  bool ours(::Window w) const { return gdk_x11_window_lookup_for_display(display_, w) != nullptr; }

  // Selects the events of the active window (never of korvel's own windows, whose event
  // masks GDK keeps).
  void watch(::Window w) {
    if (w == watched_) return;
    // The window watched before may be gone by now. Selecting events on it then raises an X error,
    // which would end the process if it were not trapped.
    gdk_x11_display_error_trap_push(display_);
    if (watched_ && !ours(watched_)) XSelectInput(x_, watched_, NoEventMask);
    watched_ = w;
    if (watched_ && !ours(watched_))
      XSelectInput(x_, watched_, PropertyChangeMask | StructureNotifyMask);
    gdk_x11_display_error_trap_pop_ignored(display_);
  }

  bool active_is_fullscreen_on_bar_monitor() {
    const ::Window root = DefaultRootWindow(x_);
    auto active = x11::property_items(x_, root, "_NET_ACTIVE_WINDOW", XA_WINDOW, 1);
    ::Window w = active.empty() ? 0 : active[0];
    // Comes before the early returns, so a window that is not full screen yet is followed too and
    // its later switch brings an event.
    watch(w);
    if (!w || ours(w)) return false;
    auto states = x11::property_items(x_, w, "_NET_WM_STATE", XA_ATOM);
    if (std::find(states.begin(), states.end(), fullscreen_atom_) == states.end()) return false;
    // Looked up at every evaluation instead of being kept, since the bar may have no window, or
    // one not realized yet; the answer is then false.
    webshell::Window* bar = bar_.shell ? bar_.shell->window(bar_.label) : nullptr;
    GdkWindow* bar_gdk = bar ? gtk_widget_get_window(GTK_WIDGET(bar->gtk_window())) : nullptr;
    if (!bar_gdk) return false;
    ::Window child = 0, geometry_root = 0;
    int x = 0, y = 0, gx = 0, gy = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    // gx and gy are relative to the window's parent and go unused; the translation gives the
    // position on the root.
    if (!XGetGeometry(x_, w, &geometry_root, &gx, &gy, &width, &height, &border, &depth) ||
        !XTranslateCoordinates(x_, w, root, 0, 0, &x, &y, &child))
      return false;
    const int scale = std::max(1, gdk_window_get_scale_factor(bar_gdk));
    // The window's centre decides its monitor. X counts device pixels and GDK scaled ones: a
    // 3840x2160 window at (3840, 0) with scale 2 has its centre at (5760, 1080), which is (2880,
    // 540) for GDK.
    GdkMonitor* theirs = gdk_display_get_monitor_at_point(display_, (x + int(width) / 2) / scale,
                                                          (y + int(height) / 2) / scale);
    return theirs && theirs == gdk_display_get_monitor_at_window(display_, bar_gdk);
  }

  void evaluate() {
    // The active window belongs to another process and can close between any two requests, so
    // errors of the whole evaluation are ignored.
    gdk_x11_display_error_trap_push(display_);
    const bool yielding = active_is_fullscreen_on_bar_monitor();
    gdk_x11_display_error_trap_pop_ignored(display_);
    if (yielding == yielding_) return;
    // Stored before the call, so an evaluation started from inside the callback compares with the
    // new state and does not report it twice.
    yielding_ = yielding;
    on_change_(yielding);
  }

  SurfaceWindow bar_;
  std::function<void(bool)> on_change_;
  GdkDisplay* display_ = nullptr;
  Display* x_ = nullptr;
  Atom active_atom_ = 0, state_atom_ = 0, fullscreen_atom_ = 0;
  ::Window watched_ = 0;
  bool yielding_ = false;
};

}  // namespace

std::unique_ptr<FullscreenWatch> watch_fullscreen(const SurfaceWindow& bar,
                                                  std::function<void(bool yielding)> on_change) {
  return std::make_unique<X11FullscreenWatch>(bar, std::move(on_change));
}

}  // namespace korvel::platform
