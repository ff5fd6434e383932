// A window: showing, hiding and focusing it, and the wait for the window manager's map that
// a hide coming during a show is held for.
#include <gtk/gtk.h>

#include <utility>

#include "app/webshell/shell.hpp"
#include "app/webshell/shell_impl.hpp"
#include "app/webshell/window_viewable.hpp"
#include "core/base/log.hpp"

namespace korvel::webshell {

namespace {
// How long a hide is held for a window manager that does not report the window mapped.
constexpr guint kMapBoundMs = 500;
// How often a held hide looks again whether the window manager has shown the window, once
// the window itself is mapped (its frame comes after it).
constexpr guint kViewableLookMs = 5;
}  // namespace

gboolean WindowMapWatch::on_map_event(GtkWidget* widget, GdkEvent*, gpointer window) {
  auto* w = static_cast<Window*>(window);
  if (!w->mapping_) return FALSE;
  // The window is mapped; a reparenting window manager maps its frame after it. A held
  // hide waits for that as well, looking again until the bound.
  if (w->hide_held_ && !window_viewable(widget)) {
    if (!w->viewable_look_)
      w->viewable_look_ = g_timeout_add(kViewableLookMs, &WindowMapWatch::on_viewable_look, w);
    return FALSE;
  }
  w->mapped();
  return FALSE;
}

gboolean WindowMapWatch::on_viewable_look(gpointer window) {
  auto* w = static_cast<Window*>(window);
  if (w->hide_held_ && !window_viewable(GTK_WIDGET(w->window_))) return G_SOURCE_CONTINUE;
  w->viewable_look_ = 0;  // this source ends with the return
  w->mapped();
  return G_SOURCE_REMOVE;
}

gboolean WindowMapWatch::on_map_bound(gpointer window) {
  auto* w = static_cast<Window*>(window);
  w->map_bound_ = 0;  // this source ends with the return
  log::debug(kShellTarget, "window manager did not report the window mapped in time",
             {{"window", w->label_}});
  w->mapped();
  return G_SOURCE_REMOVE;
}

void WindowMapWatch::on_destroy(GtkWidget*, gpointer window) {
  auto* w = static_cast<Window*>(window);
  w->stop_map_sources();
  w->mapping_ = w->hide_held_ = false;
}

Window::~Window() { stop_map_sources(); }

void Window::stop_map_sources() {
  if (map_bound_) g_source_remove(map_bound_);
  if (viewable_look_) g_source_remove(viewable_look_);
  map_bound_ = viewable_look_ = 0;
}

void Window::map_widget() {
  hide_held_ = false;
  GtkWidget* widget = GTK_WIDGET(window_);
  if (gtk_widget_get_visible(widget)) return;
  gtk_widget_show(widget);
  mapping_ = true;
  stop_map_sources();
  map_bound_ = g_timeout_add(kMapBoundMs, &WindowMapWatch::on_map_bound, this);
}

void Window::mapped() {
  mapping_ = false;
  stop_map_sources();
  if (std::exchange(hide_held_, false)) gtk_widget_hide(GTK_WIDGET(window_));
}

void Window::show() {
  gtk_window_set_focus_on_map(window_, FALSE);
  map_widget();
}

void Window::hide() {
  focus_on_load_ = false;
  if (mapping_) {
    hide_held_ = true;
    return;
  }
  gtk_widget_hide(GTK_WIDGET(window_));
}

void Window::focus() {
  focus_on_load_ = false;
  gtk_window_set_focus_on_map(window_, TRUE);
  map_widget();
  gtk_window_present(window_);
}

void Window::move(int x, int y) { gtk_window_move(window_, x, y); }

void Window::resize(int width, int height) {
  if (fixed_size_) {
    GdkGeometry hints{};
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    gtk_window_set_default_size(window_, width, height);
    gtk_window_set_geometry_hints(
        window_, nullptr, &hints,
        static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }
  gtk_window_resize(window_, width, height);
}

void Window::set_title(const std::string& title) { gtk_window_set_title(window_, title.c_str()); }

std::optional<std::pair<int, int>> Window::position() const {
  if (!visible()) return std::nullopt;
  int x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  return std::pair{x, y};
}

std::pair<int, int> Window::size() const {
  int w = 0, h = 0;
  gtk_window_get_size(window_, &w, &h);
  return {w, h};
}

void Window::focus_once_loaded() {
  if (loaded_)
    focus();
  else
    focus_on_load_ = true;
}

bool Window::visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)) && !hide_held_; }

}  // namespace korvel::webshell
