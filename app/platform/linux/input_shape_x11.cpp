/*
 * Limits which part of a surface's X window takes clicks, by means of the SHAPE extension.
 * set_input_shape and set_ignore_pointer hand a lambda to window_message; it finds the X window,
 * traps X errors, asks the server for SHAPE and passes the answer on to shape_input or
 * clear_input_shape. Those two touch only Xlib, so they also run without GTK. If SHAPE is missing
 * they change nothing, and the two surface calls share one warning that is logged once.
 */
#include "app/platform/linux/input_shape_x11.hpp"

// The shell first: the X headers define macros (ButtonPress, None) that its names would clash with.
#include "app/platform/linux/window_messages.hpp"

#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <limits>

#include "core/base/log.hpp"

namespace korvel::platform::x11 {

namespace {

// XRectangle has 16-bit fields, so a large value is held at the limit instead of wrapping: 20000
// at scale 2 is 40000 and becomes 32767.
short clamp_short(std::int64_t v) {
  return static_cast<short>(std::clamp<std::int64_t>(v, std::numeric_limits<short>::min(),
                                                     std::numeric_limits<short>::max()));
}

// A negative size becomes 0, an empty rectangle; a bare cast would turn -1 into 65535.
unsigned short clamp_ushort(std::int64_t v) {
  return static_cast<unsigned short>(
      std::clamp<std::int64_t>(v, 0, std::numeric_limits<unsigned short>::max()));
}

// The toplevel X window of a surface, realized if it was not yet. Main thread.
::Window xid_of(webshell::Window& w) {
  GtkWidget* widget = GTK_WIDGET(w.gtk_window());
  gtk_widget_realize(widget);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  // 0 stands for no X window, as under a Wayland backend; both callers then stop.
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return 0;
  return gdk_x11_window_get_xid(gdk);
}

}  // namespace

void InputShapeWarning::warn(std::size_t rect_count) {
  std::call_once(once_, [rect_count] {
    log::warn("korvel::platform::fallback::input_shape",
              "input shaping is not implemented on this platform; clicks outside the bar will "
              "not pass through",
              {{"rect_count", rect_count}});
  });
}

ShapeSupport query_shape_support(Display* display) {
  int event_base = 0, error_base = 0;
  return XShapeQueryExtension(display, &event_base, &error_base) ? ShapeSupport::kPresent
                                                                 : ShapeSupport::kMissing;
}

InputShapeWarning& process_input_shape_warning() {
  static InputShapeWarning warning;
  return warning;
}

ShapeOutcome shape_input(Display* display, unsigned long window, const std::vector<PageRect>& rects,
                         int scale, InputShapeWarning& warning, ShapeSupport support) {
  if (support == ShapeSupport::kMissing) {
    warning.warn(rects.size());
    return ShapeOutcome::kUnsupported;
  }
  std::vector<XRectangle> region;
  region.reserve(rects.size());
  for (const PageRect& r : rects) {
    // Widened to 64 bits before the product, so it cannot overflow ahead of the clamp.
    region.push_back(
        {clamp_short(std::int64_t{r.x} * scale), clamp_short(std::int64_t{r.y} * scale),
         clamp_ushort(std::int64_t{r.w} * scale), clamp_ushort(std::int64_t{r.h} * scale)});
  }
  // ShapeSet replaces the former region. An empty list is a valid region that takes no input at
  // all, which set_ignore_pointer relies on.
  XShapeCombineRectangles(display, window, ShapeInput, 0, 0, region.data(),
                          static_cast<int>(region.size()), ShapeSet, Unsorted);
  XFlush(display);
  return ShapeOutcome::kShaped;
}

ShapeOutcome clear_input_shape(Display* display, unsigned long window, InputShapeWarning& warning,
                               ShapeSupport support) {
  if (support == ShapeSupport::kMissing) {
    warning.warn(0);
    return ShapeOutcome::kUnsupported;
  }
  // None removes the region, so the default one applies again; an empty rectangle list would do
  // the opposite.
  XShapeCombineMask(display, window, ShapeInput, 0, 0, None, ShapeSet);
  XFlush(display);
  return ShapeOutcome::kShaped;
}

}  // namespace korvel::platform::x11

namespace korvel::platform {

void set_input_shape(const SurfaceWindow& window, std::vector<PageRect> rects) {
  (void)x11::window_message(window, "", [rects = std::move(rects)](webshell::Window& w) {
    ::Window xid = x11::xid_of(w);
    if (!xid) return;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.gtk_window()));
    int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w.gtk_window())));
    // The window may be destroyed before the server handles the request; without the trap GDK
    // would end the process on that X error.
    gdk_x11_display_error_trap_push(display);
    Display* x = gdk_x11_display_get_xdisplay(display);
    x11::shape_input(x, xid, rects, scale, x11::process_input_shape_warning(),
                     x11::query_shape_support(x));
    gdk_x11_display_error_trap_pop_ignored(display);
  });
}

void set_ignore_pointer(const SurfaceWindow& window, bool ignore) {
  (void)x11::window_message(window, "", [ignore](webshell::Window& w) {
    ::Window xid = x11::xid_of(w);
    if (!xid) return;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.gtk_window()));
    Display* x = gdk_x11_display_get_xdisplay(display);
    gdk_x11_display_error_trap_push(display);
    const x11::ShapeSupport support = x11::query_shape_support(x);
    if (ignore)
      x11::shape_input(x, xid, {}, 1, x11::process_input_shape_warning(), support);
    else
      x11::clear_input_shape(x, xid, x11::process_input_shape_warning(), support);
    gdk_x11_display_error_trap_pop_ignored(display);
  });
}

}  // namespace korvel::platform
