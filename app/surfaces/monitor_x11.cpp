/*
 * Asks the X server through RandR whether an output is named primary; a null display, one that is
 * not X11, or a RandR too old to know primary outputs gives false.
 */
#include "app/surfaces/monitor_x11.hpp"

#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>

namespace korvel::surfaces {

bool x11_has_primary_output(GdkDisplay* display) {
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = gdk_x11_display_get_xdisplay(display);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  // The primary output came with RandR 1.3.
  if (!XRRQueryExtension(x, &event_base, &error_base) || !XRRQueryVersion(x, &major, &minor) ||
      major < 1 || (major == 1 && minor < 3)) {
    return false;
  }
  return XRRGetOutputPrimary(x, DefaultRootWindow(x)) != None;
}

}  // namespace korvel::surfaces
