// What happens to a window outside korvel's own operations (close requests, its end, focus,
// file drags), handed to the one window-event handler; and the mouse press a page's window
// drag starts from.
#include "app/webshell/file_drop.hpp"
#include "app/webshell/shell_impl.hpp"

namespace korvel::webshell {

void Shell::Impl::window_event(GtkWidget* window, const WindowEvent& event) {
  auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(window), "korvel-label"));
  // The shell's own teardown destroys its windows, which can move the focus; nobody listens
  // by then.
  if (window_events && label && alive) window_events(label, event);
}

// The window-event handler runs before the page is told, and the page hears only of events for
// which page_drag_payload gives a payload.
void Shell::Impl::file_drag(GtkWidget* window, const WindowEvent& event) {
  window_event(window, event);
  auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(window), "korvel-label"));
  if (!label) return;
  if (auto payload = page_drag_payload(event)) emit_now(label, "drag-drop", *payload);
}

gboolean Shell::Impl::on_delete_event(GtkWidget* window, GdkEvent*, gpointer data) {
  static_cast<Impl*>(data)->window_event(window, WindowEventKind::kCloseRequested);
  // TRUE stops GTK's default handling, which would destroy the window; the request is only
  // reported here.
  return TRUE;
}

// GObject data outlives the destroy signal, so window_event can still read the label here.
void Shell::Impl::on_destroy(GtkWidget* window, gpointer data) {
  static_cast<Impl*>(data)->window_event(window, WindowEventKind::kDestroyed);
}

gboolean Shell::Impl::on_focus_in(GtkWidget* window, GdkEvent*, gpointer data) {
  static_cast<Impl*>(data)->window_event(window, WindowEventKind::kFocusGained);
  return FALSE;
}

gboolean Shell::Impl::on_focus_out(GtkWidget* window, GdkEvent*, gpointer data) {
  static_cast<Impl*>(data)->window_event(window, WindowEventKind::kFocusLost);
  return FALSE;
}

// Unlike the handlers above, data is the Window itself. GDK reports a double click as an extra
// event of another type, which is not recorded.
gboolean Shell::Impl::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (event->type == GDK_BUTTON_PRESS) {
    static_cast<Window*>(data)->last_press_ =
        Window::ButtonPress{.button = event->button,
                            .x_root = static_cast<int>(event->x_root),
                            .y_root = static_cast<int>(event->y_root),
                            .time = event->time};
  }
  return FALSE;
}

// A recorded press stays in last_press_ after the button is released, so the pointer's present
// state decides whether it still counts. A window not yet realized has no GdkWindow to ask about
// and gives nullopt.
std::optional<Window::ButtonPress> Shell::Impl::held_press(const Window& w) {
  if (!w.last_press_ || w.last_press_->button < 1 || w.last_press_->button > 5) return std::nullopt;
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(w.window_));
  if (!gdk_window) return std::nullopt;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk_window));
  GdkModifierType state{};
  gdk_device_get_state(gdk_seat_get_pointer(seat), gdk_window, nullptr, &state);
  // The button masks are consecutive bits: button 3 shifts GDK_BUTTON1_MASK by 2, giving
  // GDK_BUTTON3_MASK. The 1 to 5 check above keeps the shift within them.
  unsigned held = GDK_BUTTON1_MASK << (w.last_press_->button - 1);
  if ((state & held) == 0) return std::nullopt;
  return w.last_press_;
}

// Replaces the previous handler; an empty one turns reporting off, since window_event tests it
// before calling.
void Shell::set_window_event_handler(WindowEventHandler handler) {
  impl_->window_events = std::move(handler);
}

}  // namespace korvel::webshell
