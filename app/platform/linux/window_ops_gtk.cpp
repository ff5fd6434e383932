/*
 * Performs window requests on the GTK main thread and computes the pixel geometry they need. Plain
 * requests go through window_message, which reports errors on the main thread but merely queues
 * from other threads; the awaitable ones go through main_task, which brings the outcome back to
 * the caller. Positions arrive in physical pixels and are divided by the window's scale inside the
 * callback, where GTK may be asked for it. The saturating conversions, bar_slide_y and
 * settings_placement touch no window and can be called without a display.
 */
#include "app/platform/window_ops.hpp"

// The shell first: the X headers define macros (ButtonPress, None) that its names would clash with.
#include "app/platform/linux/window_messages.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "app/platform/window_level.hpp"
#include "app/webshell/shell.hpp"
#include "core/base/main_thread.hpp"

namespace korvel::platform {

namespace {

// How long a task waits for the main thread before it gives up on the answer.
constexpr auto kMainThreadDeadline = std::chrono::seconds(5);

// Call on the main thread with a live GTK window. The lower bound of 1 keeps the result usable as
// a divisor in logical().
int scale_of(const webshell::Window& window) {
  return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window.gtk_window())));
}

// Physical pixels to the window system's logical ones: whole logical pixels, the remainder
// of the integer scale dropped toward negative infinity so neighbouring frames do not
// overlap.
int logical(std::int64_t physical, int scale) {
  // C++ division truncates toward zero, so negative values with a remainder need one step down: -3
  // at scale 2 gives -1, then -2, while 3 gives 1.
  std::int64_t q = physical / scale;
  if (physical % scale != 0 && physical < 0) --q;
  return static_cast<int>(q);
}

// The task form: `change` runs on the main thread and answers with success or an error.
// `request` names the task in the errors of its scheduling and its answer.
template <class F>
boost::asio::awaitable<std::expected<void, gtk::PlatformError>> main_task(
    const SurfaceWindow& window, std::string request, F change) {
  using Code = gtk::PlatformError::Code;
  // Without a shell there is no main thread to ask, so the task ends here with nothing queued.
  if (!window.shell)
    co_return std::unexpected(gtk::PlatformError::of(Code::kNotScheduled, request, "no shell"));
  webshell::Shell* shell = window.shell;
  // Carries the label rather than a window pointer, because the window can close before the main
  // thread runs this; the lookup then gives kWindowGone.
  auto task = [shell, label = window.label,
               change = std::move(change)]() -> std::expected<void, gtk::PlatformError> {
    webshell::Window* w = shell->window(label);
    if (!w)
      return std::unexpected(gtk::PlatformError::of(gtk::PlatformError::Code::kWindowGone, label));
    return change(*w);
  };
  // The outer result says whether the main thread answered at all; the inner one is what `change`
  // or the window lookup returned.
  auto answer =
      co_await base::call_on_main(shell->main_thread(), std::move(task), kMainThreadDeadline);
  if (!answer) {
    Code code = answer.error() == base::ChannelError::kTimedOut ? Code::kNoAnswer : Code::kDropped;
    co_return std::unexpected(gtk::PlatformError::of(code, std::move(request)));
  }
  co_return std::move(*answer);
}

}  // namespace

std::int32_t saturate_i32(double value) {
  // NaN has to be caught first: std::clamp would pass it through, and converting it to an integer
  // is undefined. Infinities need no such case, as the clamp brings them to a limit.
  if (std::isnan(value)) return 0;
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(value, lo, hi));
}

std::uint32_t saturate_u32(double value) {
  // As in the signed form, NaN becomes 0; negative values clamp to 0 too, so -5 gives 0 rather
  // than wrapping.
  if (std::isnan(value)) return 0;
  constexpr double hi = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(std::clamp(value, 0.0, hi));
}

std::int32_t physical_i32(double logical_value, double scale) {
  // Rounds before saturating, with halves going away from zero: 10.25 at scale 2 is 20.5 and gives
  // 21, and -10.25 gives -21.
  return saturate_i32(std::round(logical_value * scale));
}

std::uint32_t physical_u32(double logical_value, double scale) {
  return saturate_u32(std::round(logical_value * scale));
}

std::expected<void, gtk::PlatformError> hide_surface(const SurfaceWindow& window) {
  return x11::window_message(window, "failed to hide surface",
                             [](webshell::Window& w) { w.hide(); });
}

std::expected<void, gtk::PlatformError> show_surface(const SurfaceWindow& window) {
  return x11::window_message(window, "failed to show surface",
                             [](webshell::Window& w) { w.show(); });
}

std::expected<void, gtk::PlatformError> focus_surface(const SurfaceWindow& window) {
  // With an empty failure text, window_message returns the cause without a prefix.
  return x11::window_message(window, "", [](webshell::Window& w) { w.focus(); });
}

std::expected<void, gtk::PlatformError> present_transient_without_focus(
    const SurfaceWindow& window) {
  return x11::window_message(window, "cannot present X11 transient without taking focus",
                             [](webshell::Window& w) {
                               GtkWidget* widget = GTK_WIDGET(w.gtk_window());
                               gtk_window_set_focus_on_map(w.gtk_window(), FALSE);
                               // Realizing creates the GdkWindow without mapping it, so the user
                               // time can be set before show(). Done after the map, it would come
                               // too late to affect the focus decision.
                               gtk_widget_realize(widget);
                               GdkWindow* gdk = gtk_widget_get_window(widget);
                               // A user time of 0 asks the window manager not to give the window
                               // the focus when it is mapped or raised.
                               if (gdk && GDK_IS_X11_WINDOW(gdk))
                                 gdk_x11_window_set_user_time(gdk, 0);
                               w.show();
                               if (gdk) gdk_window_raise(gdk);
                             });
}

std::expected<void, gtk::PlatformError> set_bar_concealed(const SurfaceWindow& bar,
                                                          bool concealed) {
  if (concealed) {
    return x11::window_message(bar, "failed to conceal bar before relocation",
                               [](webshell::Window& w) { w.hide(); });
  }
  return x11::window_message(bar, "failed to reveal bar after relocation",
                             [](webshell::Window& w) { w.show(); });
}

std::int32_t bar_slide_y(std::int32_t base_y, bool downward, std::uint32_t offset) {
  // Widened to 64 bits because an unsigned offset can exceed the int32 range. Base 1000 with
  // offset 40 gives 1040 downward and 960 upward; results past either end stop at the limit.
  std::int64_t y = downward ? std::int64_t{base_y} + offset : std::int64_t{base_y} - offset;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      y, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::expected<void, gtk::PlatformError> move_bar_surface(const SurfaceWindow& bar, std::int32_t x,
                                                         std::int32_t base_y, bool downward,
                                                         std::uint32_t offset) {
  std::int32_t y = bar_slide_y(base_y, downward, offset);
  return x11::window_message(bar, "failed to move bar surface", [x, y](webshell::Window& w) {
    // The scale is read when the move runs, not when it is requested, so a queued move uses the
    // window's scale at that moment.
    int scale = scale_of(w);
    w.move(logical(x, scale), logical(y, scale));
  });
}

std::expected<void, gtk::PlatformError> apply_z_order(const SurfaceWindow& bar, bool above) {
  // GTK keeps the hints and hands them to the window manager whenever the window is mapped,
  // so a step fails only when the window is gone.
  auto keep_above = [](bool on) {
    return [on](webshell::Window& w) { gtk_window_set_keep_above(w.gtk_window(), on); };
  };
  auto keep_below = [](bool on) {
    return [on](webshell::Window& w) { gtk_window_set_keep_below(w.gtk_window(), on); };
  };
  // Both hints are cleared before one is set, so above and below are never left requested
  // together. Each step is a separate message, and on the main thread the first failure ends the
  // sequence with that step's text.
  if (auto r = x11::window_message(bar, "failed to clear always-on-top", keep_above(false)); !r)
    return r;
  if (auto r = x11::window_message(bar, "failed to clear always-on-bottom", keep_below(false)); !r)
    return r;
  if (above) return x11::window_message(bar, "failed to set always-on-top", keep_above(true));
  return x11::window_message(bar, "failed to set always-on-bottom", keep_below(true));
}

// Takes the window by value so that the coroutine frame owns it across the suspension; main_task
// holds just a reference to it.
boost::asio::awaitable<std::expected<void, gtk::PlatformError>> conceal_transient_surface(
    SurfaceWindow window) {
  // The name is a named value, not a temporary of the co_await: g++ 12 destroys those twice.
  std::string request = "transient surface concealment";
  auto hide = [](webshell::Window& w) -> std::expected<void, gtk::PlatformError> {
    w.hide();
    return {};
  };
  auto done = co_await main_task(window, std::move(request), hide);
  co_return done;
}

boost::asio::awaitable<std::expected<void, gtk::PlatformError>> place_surface(
    SurfaceWindow window, std::string kind_label, PhysicalRect frame) {
  std::string request = "`" + kind_label + "` placement";
  auto place = [frame](webshell::Window& w) -> std::expected<void, gtk::PlatformError> {
    int scale = scale_of(w);
    // A frame 1 pixel wide at scale 2 divides to 0, which the lower bound lifts to 1.
    int width = std::max(1, logical(frame.width, scale));
    int height = std::max(1, logical(frame.height, scale));
    w.resize(width, height);
    w.move(logical(frame.x, scale), logical(frame.y, scale));
    return {};
  };
  auto done = co_await main_task(window, std::move(request), place);
  co_return done;
}

// Mixes two units: the saved geometry and the returned size are logical, while the area and the
// returned position are physical. At scale 2 a saved x of 100 comes back as 200, but a width of
// 800 stays 800.
SettingsPlacement settings_placement(const PhysicalRect& area, double scale,
                                     const SettingsGeometry& saved) {
  SettingsPlacement out;
  out.width = std::max<std::uint32_t>(saved.width, 640);
  out.height = std::max<std::uint32_t>(saved.height, 480);
  const std::int64_t pw = physical_u32(out.width, scale);
  const std::int64_t ph = physical_u32(out.height, scale);
  const std::int64_t ax = area.x, ay = area.y, aw = area.width, ah = area.height;
  if (saved.x && saved.y) {
    const std::int64_t px = physical_i32(*saved.x, scale);
    const std::int64_t py = physical_i32(*saved.y, scale);
    // The part that must stay visible is 64 by 32 physical pixels, or the whole window where it is
    // smaller than that.
    const std::int64_t keep_w = std::min<std::int64_t>(pw, 64);
    const std::int64_t keep_h = std::min<std::int64_t>(ph, 32);
    // Checks in turn the right edge, the top, the left edge and the bottom. The top allows no
    // overhang, unlike the other three: in a 1280-wide area at 0, a window 800 wide may sit
    // anywhere from x = -736 to 1216.
    if (px + keep_w <= ax + aw && py >= ay && px + pw - keep_w >= ax && py + keep_h <= ay + ah) {
      out.x = static_cast<std::int32_t>(px);
      out.y = static_cast<std::int32_t>(py);
      return out;
    }
  }
  auto fit = [](std::int64_t v) {
    return v > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                        : static_cast<std::int32_t>(v);
  };
  // Centres each axis on its own: 800 in 1280 leaves 480, so x starts 240 in. A window that fills
  // or exceeds the area starts at its left or top edge, so the overhang falls to the right or
  // bottom.
  out.x = fit(pw < aw ? ax + (aw - pw) / 2 : ax);
  out.y = fit(ph < ah ? ay + (ah - ph) / 2 : ay);
  return out;
}

std::expected<void, gtk::PlatformError> place_settings_surface(const SurfaceWindow& settings,
                                                               const PhysicalRect& work_area,
                                                               double scale,
                                                               const SettingsGeometry& saved) {
  SettingsPlacement p = settings_placement(work_area, scale, saved);
  // Position and size are sent as two messages, so a failure names the step it came from.
  if (auto r = x11::window_message(settings, "failed to place settings surface",
                                   [p](webshell::Window& w) {
                                     int s = scale_of(w);
                                     w.move(logical(p.x, s), logical(p.y, s));
                                   });
      !r)
    return r;
  return x11::window_message(settings, "failed to size settings surface", [p](webshell::Window& w) {
    // The size is already logical, so unlike the position it is not divided by the scale.
    w.resize(static_cast<int>(p.width), static_cast<int>(p.height));
  });
}

}  // namespace korvel::platform
