// Whether the window system shows a toplevel: mapped, and every window above it in the tree
// (the window manager's frame) mapped too. GDK keeps its own idea of this, which it sets when
// it asks for the map, before the window manager has done it.
#pragma once

typedef struct _GtkWidget GtkWidget;

namespace korvel::webshell {

// Asks the X server; false for a widget without a window. Main thread.
bool window_viewable(GtkWidget* toplevel);

}  // namespace korvel::webshell
