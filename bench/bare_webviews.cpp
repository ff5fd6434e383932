// The floor for the surfaces benchmark: a bare WebKitGTK program that opens windows with
// related web views (one web process) of a one-line page, four unless its argument says
// otherwise, prints "ready" once all finished loading, and runs until SIGTERM so that its
// memory can be measured.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

int loaded = 0;
int views = 4;

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED && ++loaded == views) {
    std::printf("ready\n");
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  if (argc > 1) views = std::max(1, std::atoi(argv[1]));
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  WebKitWebView* first = nullptr;
  for (int i = 0; i < views; ++i) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    GtkWidget* view =
        first ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first, nullptr))
              : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    if (!first) first = WEBKIT_WEB_VIEW(view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<p>korvel</p>", "about:blank");
    gtk_widget_show_all(window);
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  auto quit = [](gpointer l) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(l));
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGTERM, quit, loop);
  g_unix_signal_add(SIGINT, quit, loop);
  g_main_loop_run(loop);
  return 0;
}
