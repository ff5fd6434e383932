/*
 * Reports where the pointer is over a surface, or that it is not over it. Hover events of a web
 * view go through report, which emits to "bar" either a plain true or false or a position. The
 * position comes from sample_of, which native_pointer_sample and, from a coroutine,
 * sample_bar_pointer also use; it must run on the main thread. An empty sample means that the
 * window is not shown, the pointer is elsewhere or another window covers it there, and is written
 * as null in JSON.
 */
#include "app/platform/pointer.hpp"

// The shell first: the X headers define macros (ButtonPress, None) that its names would clash with.
#include "app/platform/linux/window_messages.hpp"
#include "app/webshell/shell.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cmath>

#include "app/platform/linux/x11_support.hpp"
#include "core/base/log.hpp"
#include "core/base/main_thread.hpp"

namespace korvel::platform {

namespace {

constexpr auto kMainThreadDeadline = std::chrono::seconds(5);

// The sample of a shown window: the pointer over it, and the window topmost under it.
PointerSample sample_of(webshell::Window& window) {
  GtkWidget* widget = GTK_WIDGET(window.gtk_window());
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!gdk || !gdk_window_is_visible(gdk) || !GDK_IS_X11_WINDOW(gdk)) return std::nullopt;
  GdkDisplay* display = gdk_window_get_display(gdk);
  Display* x = gdk_x11_display_get_xdisplay(display);
  gdk_x11_display_error_trap_push(display);
  ::Window root = 0, child = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned mask = 0;
  // The root's child under the pointer is the topmost window there, whoever owns it.
  bool on_screen = XQueryPointer(x, DefaultRootWindow(x), &root, &child, &root_x, &root_y, &win_x,
                                 &win_y, &mask);
  ::Window own = x11::root_child_of(x, gdk_x11_window_get_xid(gdk));
  gdk_x11_display_error_trap_pop_ignored(display);
  // child is a direct child of the root, often a window manager's frame, so it is compared with
  // own, the window's ancestor at that level, and not with the window's id.
  if (!on_screen || child == 0 || child != own) return std::nullopt;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::nullopt;
  double px = 0, py = 0;
  gdk_window_get_device_position_double(gdk, pointer, &px, &py, nullptr);
  // The frame may reach beyond the window itself. The far edges are outside: in a width of 200,
  // 199.5 counts and 200 does not.
  if (px < 0 || py < 0 || px >= gdk_window_get_width(gdk) || py >= gdk_window_get_height(gdk))
    return std::nullopt;
  return std::pair{px, py};
}

// Keeps the label, not the window, so report looks the window up anew and copes with one that is
// gone.
struct Hover {
  webshell::Shell* shell;
  std::string label;
  HoverSurface kind;
};

void report(const Hover& hover, bool inside) {
  if (hover.kind == HoverSurface::kOverlay) {
    hover.shell->emit_to("bar", "overlay-pointer", inside ? "true" : "false");
    return;
  }
  // Stays empty after a leave or when the window is gone, and is then sent as null.
  PointerSample sample;
  if (inside) {
    if (webshell::Window* w = hover.shell->window(hover.label)) sample = sample_of(*w);
  }
  hover.shell->emit_to("bar", "bar-pointer-sample", pointer_sample_json(sample));
}

gboolean on_enter_or_motion(GtkWidget*, GdkEvent*, gpointer data) {
  report(*static_cast<Hover*>(data), true);
  return FALSE;
}

gboolean on_leave(GtkWidget*, GdkEventCrossing* event, gpointer data) {
  // Moving into a child window of the same view is not leaving it.
  if (event->detail != GDK_NOTIFY_INFERIOR) report(*static_cast<Hover*>(data), false);
  return FALSE;
}

}  // namespace

std::string pointer_sample_json(const PointerSample& sample) {
  if (!sample) return "null";
  auto number = [](double v) {
    if (!std::isfinite(v)) return std::string("null");
    // Six decimals, then trailing zeros and a bare point go: 12.5 passes through 12.500000, and 40
    // through 40.000000 and "40." to 40.
    std::string s = std::to_string(v);
    s.erase(s.find_last_not_of('0') + 1);
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
  };
  return "[" + number(sample->first) + "," + number(sample->second) + "]";
}

std::expected<void, gtk::PlatformError> install_hover_tracking(const SurfaceWindow& window,
                                                               HoverSurface kind) {
  webshell::Window* w = window.shell ? window.shell->window(window.label) : nullptr;
  if (!w || !w->web_view())
    return std::unexpected(gtk::PlatformError::of(gtk::PlatformError::Code::kHoverTracking));
  GtkWidget* view = GTK_WIDGET(w->web_view());
  gtk_widget_add_events(view,
                        GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_POINTER_MOTION_MASK);
  // The view's own handlers run after these, so the page sees every event as before.
  auto connect = [&](const char* signal, GCallback callback) {
    // Each connection owns its Hover, freed by the closure notifier when the handler is
    // disconnected or the view is destroyed.
    g_signal_connect_data(
        view, signal, callback, new Hover{window.shell, window.label, kind},
        [](gpointer data, GClosure*) { delete static_cast<Hover*>(data); }, GConnectFlags(0));
  };
  connect("enter-notify-event", G_CALLBACK(on_enter_or_motion));
  connect("motion-notify-event", G_CALLBACK(on_enter_or_motion));
  connect("leave-notify-event", G_CALLBACK(on_leave));
  return {};
}

std::expected<PointerSample, gtk::PlatformError> native_pointer_sample(
    const SurfaceWindow& window) {
  webshell::Window* w = window.shell ? window.shell->window(window.label) : nullptr;
  if (!w)
    return std::unexpected(
        gtk::PlatformError::of(gtk::PlatformError::Code::kWindowGone, window.label));
  return sample_of(*w);
}

boost::asio::awaitable<std::expected<PointerSample, gtk::PlatformError>> sample_bar_pointer(
    SurfaceWindow bar) {
  if (!bar.shell)
    co_return std::unexpected(gtk::PlatformError::of(gtk::PlatformError::Code::kNotScheduled,
                                                     "native bar pointer sampling"));
  auto task = [bar] { return native_pointer_sample(bar); };
  auto answer =
      co_await base::call_on_main(bar.shell->main_thread(), std::move(task), kMainThreadDeadline);
  // The outer result fails when the main thread gave no answer; the inner one carries the sample
  // or the missing window.
  if (!answer)
    co_return std::unexpected(
        gtk::PlatformError::of(gtk::PlatformError::Code::kDropped, "native bar pointer"));
  co_return std::move(*answer);
}

}  // namespace korvel::platform
