// The main-thread half of screen reservation on X11, and the worker's lifecycle.
// The shell first: the X headers define macros (ButtonPress, None) that its names would clash with.
#include "app/webshell/shell.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "app/platform/linux/foreign_windows_x11.hpp"
#include "app/platform/linux/struts.hpp"
#include "app/platform/native_state.hpp"
#include "app/platform/reservation.hpp"
#include "app/platform/reservation_worker.hpp"
#include "core/base/error.hpp"
#include "core/base/guarded.hpp"
#include "core/base/log.hpp"
#include "core/base/main_thread.hpp"

namespace korvel::platform {

namespace {

constexpr std::string_view kStrutX11Target = "korvel::platform::x11::strut";

struct WorkerHandle {
  ReservationChannel::Sender sender;
  std::thread thread;
  // Shared with the thread, which sets it when an exception ends its work; release_native_state()
  // reads it after the join.
  std::shared_ptr<std::atomic<bool>> panicked;

  WorkerHandle(ReservationChannel::Sender s, std::thread t, std::shared_ptr<std::atomic<bool>> p)
      : sender(std::move(s)), thread(std::move(t)), panicked(std::move(p)) {}
  // A moved-from handle holds no joinable thread, so its destructor sends nothing. Assigning over
  // a handle whose thread is still joinable would end the process, as std::thread calls
  // std::terminate then.
  WorkerHandle(WorkerHandle&&) = default;
  WorkerHandle& operator=(WorkerHandle&&) = default;
  // A worker still running when the process exits without releasing it (a test binary, an
  // early return) is told to stop and awaited: a joinable thread destroyed at exit aborts.
  ~WorkerHandle() {
    if (!thread.joinable()) return;
    // A refused send means the worker already ended, so the join returns at once.
    (void)sender.send({ReservationCommand::Kind::kShutdown, {}});
    thread.join();
  }
};

// The one worker of the process, behind the reservation state lock. The lock is held across
// the start and the send, so concurrent requests reach the worker in lock order.
base::Guarded<std::optional<WorkerHandle>>& reservation_state() {
  static base::Guarded<std::optional<WorkerHandle>> state;
  return state;
}

// Carries nothing, because each caller of lock_or names its own code: kStatePoisoned when sending,
// kPoisonedAtExit when releasing.
struct PoisonedState {};

// Returns as soon as the thread exists. The display is opened on the new thread, so an unreachable
// one is logged there and not returned; the error here means that the system could not create a
// thread.
std::expected<WorkerHandle, gtk::PlatformError> start_worker(std::string display) {
  auto [sender, receiver] = ReservationChannel::make();
  auto panicked = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread(
        [receiver = std::move(receiver), display = std::move(display), panicked]() mutable {
          // Thread names stop at 15 bytes: "korvel-reservation" shows as "korvel-reservat".
          pthread_setname_np(pthread_self(), "korvel-reservat");
          // An exception leaving a thread's function would terminate the process, so it is turned
          // into the flag.
          try {
            auto windows = x11::connect_foreign_windows(
                {.display = display, .own_pid = static_cast<AppId>(::getpid())});
            if (!windows) {
              log::warn("korvel::platform::x11::reservation",
                        "X11 screen reservation cannot reach the display; other windows are not "
                        "moved clear of the bar",
                        {{"error", windows.error().message()}});
              // Keep taking commands, so senders see a live worker and Shutdown ends it.
              while (auto c = receiver.recv()) {
                if (c->kind == ReservationCommand::Kind::kShutdown) break;
              }
              return;
            }
            run_reservation_worker(std::move(receiver), **windows);
          } catch (...) {
            panicked->store(true);
          }
        });
    return WorkerHandle{std::move(sender), std::move(thread), panicked};
  } catch (const std::system_error& e) {
    return std::unexpected(
        gtk::PlatformError::of(gtk::PlatformError::Code::kWorkerNotStarted, {}, e.what()));
  }
}

// Hands `command` to the worker, starting it for the first Apply.
std::expected<void, gtk::PlatformError> send_to_worker(const ReservationCommand& command,
                                                       const std::string& display) {
  auto state = reservation_state().lock_or(PoisonedState{});
  if (!state)
    return std::unexpected(gtk::PlatformError::of(gtk::PlatformError::Code::kStatePoisoned));
  std::optional<WorkerHandle>& worker = **state;
  if (!worker) {
    // Nothing was reserved, so a release has nothing to restore.
    if (command.kind != ReservationCommand::Kind::kApply) return {};
    // If the start fails, the slot stays empty and the next Apply tries again. A worker already
    // running keeps the display it was started with; `display` is not looked at then.
    worker.emplace(KORVEL_TRY(start_worker(display)));
  }
  // The handle stays in place after a refused send, so release_native_state() can still join the
  // thread and tell why it ended.
  if (!worker->sender.send(command))
    return std::unexpected(gtk::PlatformError::of(gtk::PlatformError::Code::kWorkerGone));
  return {};
}

// Reads a list property into a vector of T. A missing property, another type, a format other than
// 32 and a failed call all give an empty vector. `max_items` counts 32-bit units, and whatever
// lies beyond it is left unread.
template <class T>
std::vector<T> read_property(Display* display, ::Window window, Atom property, Atom type,
                             long max_items) {
  Atom actual_type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<T> out;
  if (XGetWindowProperty(display, window, property, 0, max_items, False, type, &actual_type,
                         &format, &count, &after, &data) == Success &&
      data) {
    if (actual_type == type && format == 32) {
      // Format 32 comes as an array of long whatever the size of long.
      const long* values = reinterpret_cast<const long*>(data);
      for (unsigned long i = 0; i < count; ++i) out.push_back(static_cast<T>(values[i]));
    }
    XFree(data);
  }
  return out;
}

// The struts of every client window but `own` (and, with `skip_own_process`, but those of
// this process).
std::vector<x11::StrutValues> other_struts(Display* display, ::Window root, ::Window own,
                                           long root_width, long root_height,
                                           bool skip_own_process = false) {
  Atom client_list = XInternAtom(display, "_NET_CLIENT_LIST", False);
  Atom partial = XInternAtom(display, "_NET_WM_STRUT_PARTIAL", False);
  Atom legacy = XInternAtom(display, "_NET_WM_STRUT", False);
  Atom pid = XInternAtom(display, "_NET_WM_PID", False);
  const long own_pid = static_cast<long>(::getpid());
  std::vector<x11::StrutValues> out;
  // A window can close after the list was read, and its reads then raise X errors. Both callers
  // therefore hold an error trap, and the window just yields no strut.
  for (::Window w : read_property<::Window>(display, root, client_list, XA_WINDOW, 4096)) {
    // The bar's own strut is already in the work area; counting it would shrink the usable
    // area again on every Apply.
    if (w == own) continue;
    // Without `skip_own_process` the list is empty and the size test fails, so nothing is skipped.
    // A window that states no _NET_WM_PID is counted like a foreign one.
    if (auto p = skip_own_process ? read_property<long>(display, w, pid, XA_CARDINAL, 1)
                                  : std::vector<long>{};
        p.size() == 1 && p[0] == own_pid)
      continue;
    auto p = read_property<long>(display, w, partial, XA_CARDINAL, 12);
    // With twelve values the older property is not read: its range spans the whole root, so it
    // would also cut monitors that the partial strut spares.
    if (p.size() == 12) {
      x11::StrutValues v{};
      std::copy(p.begin(), p.end(), v.begin());
      out.push_back(v);
      continue;
    }
    auto l = read_property<long>(display, w, legacy, XA_CARDINAL, 4);
    if (l.size() == 4)
      out.push_back(x11::partial_from_legacy(l[0], l[1], l[2], l[3], root_width, root_height));
  }
  return out;
}

void set_bar_struts(Display* display, ::Window bar, const std::optional<x11::StrutValues>& v) {
  Atom partial = XInternAtom(display, "_NET_WM_STRUT_PARTIAL", False);
  Atom legacy = XInternAtom(display, "_NET_WM_STRUT", False);
  if (!v) {
    XDeleteProperty(display, bar, partial);
    XDeleteProperty(display, bar, legacy);
    return;
  }
  long values[12];
  std::copy(v->begin(), v->end(), values);
  XChangeProperty(display, bar, partial, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(values), 12);
  // The first four values are left, right, top and bottom in both properties, so the same array
  // serves: a 60-pixel bottom bar writes 0, 0, 0, 60.
  XChangeProperty(display, bar, legacy, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(values), 4);
}

// Borrowed from GTK without a reference, so it is for use at once on the main thread, not for
// keeping.
struct BarNative {
  GdkWindow* gdk = nullptr;
  GdkDisplay* display = nullptr;
  ::Window xid = 0;
};

std::optional<BarNative> bar_native(const SurfaceWindow& bar) {
  if (!bar.shell) return std::nullopt;
  webshell::Window* w = bar.shell->window(bar.label);
  if (!w) return std::nullopt;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->gtk_window()));
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return std::nullopt;
  return BarNative{gdk, gdk_window_get_display(gdk), gdk_x11_window_get_xid(gdk)};
}

// Needs `request.edge` to be set, which reserve_screen_space() checks. Works out the band in the X
// server's pixels, writes it on the bar as struts and returns it as the worker's command, which
// the caller still has to send.
std::expected<ReservationCommand, gtk::PlatformError> apply_command(
    const SurfaceWindow& bar, const ReservationRequest& request) {
  if (!bar.shell || !bar.shell->main_thread().is_main_thread())
    return std::unexpected(gtk::PlatformError::of(gtk::PlatformError::Code::kNotMainThread));
  auto native = bar_native(bar);
  if (!native)
    return std::unexpected(gtk::PlatformError::of(gtk::PlatformError::Code::kBarNotShown));
  if (gdk_display_get_n_monitors(native->display) == 0)
    return std::unexpected(gtk::PlatformError::of(gtk::PlatformError::Code::kNoDisplay));
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(native->display, native->gdk);
  if (!monitor)
    return std::unexpected(gtk::PlatformError::of(gtk::PlatformError::Code::kBarOffScreen));

  Display* x = gdk_x11_display_get_xdisplay(native->display);
  // GDK reports in logical pixels and X counts in device pixels. At scale 2 a monitor of 1280 x
  // 800 becomes 2560 x 1600 here.
  const int scale = std::max(1, gdk_window_get_scale_factor(native->gdk));
  GdkRectangle g;
  gdk_monitor_get_geometry(monitor, &g);
  const Frame screen{double(g.x) * scale, double(g.y) * scale, double(g.width) * scale,
                     double(g.height) * scale};
  Screen* xscreen = gdk_x11_screen_get_xscreen(gdk_window_get_screen(native->gdk));
  const long root_w = WidthOfScreen(xscreen), root_h = HeightOfScreen(xscreen);
  const ::Window root = RootWindowOfScreen(xscreen);

  // GDK's default handler ends the process on an X error, such as a BadWindow from a window closed
  // meanwhile. Each push needs its pop.
  gdk_x11_display_error_trap_push(native->display);
  const Frame visible = x11::visible_frame(screen, root_w, root_h,
                                           other_struts(x, root, native->xid, root_w, root_h));
  gdk_x11_display_error_trap_pop_ignored(native->display);

  int ox = 0, oy = 0;
  gdk_window_get_origin(native->gdk, &ox, &oy);
  // A given `window_top` is taken as device pixels already; the GDK origin is scaled. With scale
  // 2, origin 700, bar_rect.y 10 and height 40, the band starts at 1420 and is 80 high.
  const double window_top = request.window_top.value_or(double(oy) * scale);
  const double band_top = window_top + double(request.bar_rect.y) * scale;
  const double band_height = double(request.bar_rect.h) * scale;
  Strut strut = KORVEL_TRY(compute_strut(screen, visible, *request.edge, band_top, band_height));

  gdk_x11_display_error_trap_push(native->display);
  // bar_strut() gives none for an edge between two monitors. The properties are then deleted,
  // while the worker still gets the Apply with the full strut.
  set_bar_struts(x, native->xid, x11::bar_strut(strut, *request.edge, root_w, root_h));
  XFlush(x);
  gdk_x11_display_error_trap_pop_ignored(native->display);
  return ReservationCommand{ReservationCommand::Kind::kApply, strut};
}

std::string display_name() {
  GdkDisplay* d = gdk_display_get_default();
  return d ? gdk_display_get_name(d) : "";
}

}  // namespace

std::expected<void, gtk::PlatformError> reserve_screen_space(const SurfaceWindow& bar,
                                                             const ReservationRequest& request) {
  ReservationCommand command{ReservationCommand::Kind::kRelease, {}};
  if (request.edge) {
    command = KORVEL_TRY(apply_command(bar, request));
  } else if (bar.shell && bar.shell->main_thread().is_main_thread()) {
    // Off the main thread, or with the bar not shown, the properties are left alone; the worker is
    // sent the release all the same.
    if (auto native = bar_native(bar)) {
      Display* x = gdk_x11_display_get_xdisplay(native->display);
      gdk_x11_display_error_trap_push(native->display);
      set_bar_struts(x, native->xid, std::nullopt);
      XFlush(x);
      gdk_x11_display_error_trap_pop_ignored(native->display);
    }
  }
  return send_to_worker(command, display_name());
}

std::expected<void, gtk::PlatformError> schedule_screen_reservation(const SurfaceWindow& bar,
                                                                    ReservationRequest request) {
  if (!bar.shell)
    return std::unexpected(gtk::PlatformError::of(gtk::PlatformError::Code::kNotScheduled,
                                                  "X11 screen reservation", "no shell"));
  // The caller only learns that the work was posted; a failure shows up when the closure runs and
  // is logged there. Copies of the bar and the request go along, since the caller's may be gone by
  // then.
  bar.shell->main_thread().post([bar, request, alive = bar.shell->lifetime()] {
    if (!alive.lock()) return;  // the shell went before the main thread got here
    if (auto done = reserve_screen_space(bar, request); !done) {
      log::error(kStrutX11Target,
                 "cannot reserve X11 screen space; reopen bar settings and check the window "
                 "manager's support",
                 {{"error", done.error().message()}});
    }
  });
  return {};
}

// `screen` must be in X pixels, as no scale is applied. The window id 0 matches no client; this
// process's windows are skipped by their stated pid instead, so the bar's own strut does not
// shrink the result.
std::optional<Frame> unreserved_area(const Frame& screen) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  Display* x = gdk_x11_display_get_xdisplay(display);
  Screen* xscreen = DefaultScreenOfDisplay(x);
  const long root_w = WidthOfScreen(xscreen), root_h = HeightOfScreen(xscreen);
  gdk_x11_display_error_trap_push(display);
  const Frame area =
      x11::visible_frame(screen, root_w, root_h,
                         other_struts(x, RootWindowOfScreen(xscreen), 0, root_w, root_h, true));
  gdk_x11_display_error_trap_pop_ignored(display);
  return area;
}

ReservationStatus reservation_status_on(const std::string& display_name) {
  return x11::read_reservation_status(display_name);
}

ReservationStatus get_reservation_status() { return x11::read_reservation_status(display_name()); }

ReservationStatus request_reservation_access() {
  // X11 has no permission to ask for: the window manager's support is read again.
  return x11::read_reservation_status(display_name());
}

std::expected<void, gtk::PlatformError> release_native_state() {
  std::optional<WorkerHandle> worker;
  {
    auto state = reservation_state().lock_or(PoisonedState{});
    if (!state)
      return std::unexpected(gtk::PlatformError::of(gtk::PlatformError::Code::kPoisonedAtExit));
    // Taken out under the lock but joined outside it, so other requests are not held up while the
    // worker puts windows back. A later Apply finds the slot empty and starts a new worker.
    worker = std::exchange(**state, std::nullopt);
  }
  if (!worker) return {};
  const bool sent = worker->sender.send({ReservationCommand::Kind::kShutdown, {}});
  // The worker restores the windows it moved before it ends.
  if (worker->thread.joinable()) worker->thread.join();
  // Read after the join, when the worker can no longer set it. Tested before `sent`, as an
  // exception can also make the send fail and the flag tells the actual cause.
  if (worker->panicked->load())
    return std::unexpected(gtk::PlatformError::of(gtk::PlatformError::Code::kWorkerPanicked));
  if (!sent)
    return std::unexpected(gtk::PlatformError::of(gtk::PlatformError::Code::kWorkerStoppedEarly));
  return {};
}

}  // namespace korvel::platform
