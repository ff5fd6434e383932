#include <gtk/gtk.h>

#include "app/platform/window_level.hpp"
#include "app/webshell/shell.hpp"

namespace korvel::platform {

std::expected<void, std::string> apply_z_order(webshell::Window& window, int level) {
  GtkWindow* w = window.gtk_window();
  if (!w) return std::unexpected(std::string("failed to clear always-on-top"));
  // GTK keeps the hints itself and hands them to the window manager on every map, so the
  // calls cannot fail once the window exists.
  gtk_window_set_keep_above(w, FALSE);
  gtk_window_set_keep_below(w, FALSE);
  if (level != 0)
    gtk_window_set_keep_above(w, TRUE);
  else
    gtk_window_set_keep_below(w, TRUE);
  return {};
}

}  // namespace korvel::platform
