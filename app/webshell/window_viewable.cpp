/*
 * Takes the map state from the X server for X11 windows and GDK's own answer on other backends; a
 * failed query counts as not viewable.
 */
#include "app/webshell/window_viewable.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace korvel::webshell {

bool window_viewable(GtkWidget* toplevel) {
  GdkWindow* gdk = toplevel ? gtk_widget_get_window(toplevel) : nullptr;
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return gdk && gdk_window_is_viewable(gdk);
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), &attributes))
    return false;
  return attributes.map_state == IsViewable;
}

}  // namespace korvel::webshell
