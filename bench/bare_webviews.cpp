// The floor of the surfaces and render benchmarks: a bare WebKitGTK program that opens
// windows with related web views (one web process) of a one-line page, prints "ready" once
// all finished loading, and runs until SIGTERM so that its memory can be measured.
//   bare_webviews [count] [--window W,H[,FLAGS]]... [--text-fifo PATH [--line]]
// A count opens that many plain 800x600 windows (four without arguments). Each --window
// opens one window of that size; FLAGS may hold h (created but never shown), t (an RGBA
// visual and a transparent page background, as korvel's bar and overlay have) and d (the
// dock type hint). With --text-fifo the first view's page is one line of text, its window
// is titled "floor", and every number written into the FIFO becomes that text; with --line
// the page is a small SVG line chart instead, and each number moves its middle point. Run it
// with the engine variables korvel gives itself (see the scripts that start it).
#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct WindowSpec {
  int width = 800, height = 600;
  bool hidden = false, transparent = false, dock = false;
};

int loaded = 0;
bool line_chart = false;
int views = 0;

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED && ++loaded == views) {
    std::printf("ready\n");
    std::fflush(stdout);
  }
}

// Sets the text (or the chart's middle point) of the first view to the last number read from
// the FIFO.
gboolean on_fifo(gint fd, GIOCondition, gpointer view) {
  char buf[256];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  if (n <= 0) return G_SOURCE_CONTINUE;
  std::string text(buf, static_cast<std::size_t>(n));
  while (!text.empty() && text.back() == '\n') text.pop_back();
  if (auto last = text.rfind('\n'); last != std::string::npos) text = text.substr(last + 1);
  if (text.find_first_not_of("0123456789") != std::string::npos) return G_SOURCE_CONTINUE;
  std::string script =
      line_chart
          ? "document.getElementById('t').setAttribute('points', '0,30 50," + text + " 100,30');"
          : "document.getElementById('t').textContent = '" + text + "';";
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), -1, nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return G_SOURCE_CONTINUE;
}

WindowSpec parse_spec(const char* text) {
  WindowSpec spec;
  char flags[16] = "";
  std::sscanf(text, "%d,%d,%15s", &spec.width, &spec.height, flags);
  spec.hidden = std::strchr(flags, 'h') != nullptr;
  spec.transparent = std::strchr(flags, 't') != nullptr;
  spec.dock = std::strchr(flags, 'd') != nullptr;
  return spec;
}

}  // namespace

int main(int argc, char** argv) {
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  const char* fifo = nullptr;
  std::vector<WindowSpec> specs;
  int count = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--text-fifo") == 0 && i + 1 < argc)
      fifo = argv[++i];
    else if (std::strcmp(argv[i], "--line") == 0)
      line_chart = true;
    else if (std::strcmp(argv[i], "--window") == 0 && i + 1 < argc)
      specs.push_back(parse_spec(argv[++i]));
    else
      count = std::max(1, std::atoi(argv[i]));
  }
  if (specs.empty()) specs.resize(count > 0 ? count : 4);
  views = static_cast<int>(specs.size());
  // The web process measures its memory as often as korvel's do.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(pressure, 300);
  WebKitWebContext* context = WEBKIT_WEB_CONTEXT(g_object_new(
      WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, "memory-pressure-settings", pressure,
      nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  WebKitWebView* first = nullptr;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const WindowSpec& spec = specs[i];
    const bool text_view = fifo && i == 0;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
    if (text_view) gtk_window_set_title(GTK_WINDOW(window), "floor");
    if (spec.dock) gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DOCK);
    if (spec.transparent) {
      if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
        gtk_widget_set_visual(window, rgba);
      gtk_widget_set_app_paintable(window, TRUE);
    }
    GtkWidget* view =
        first ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first, nullptr))
              : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    if (!first) first = WEBKIT_WEB_VIEW(view);
    if (spec.transparent) {
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
    }
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                              !text_view ? "<p>korvel</p>"
                              : line_chart
                                  ? "<svg viewBox=\"0 0 100 32\" width=\"56\" height=\"18\">"
                                    "<polyline id=\"t\" fill=\"none\" stroke=\"black\" "
                                    "points=\"0,30 50,0 100,30\"/></svg>"
                                  : "<p id=\"t\">0</p>",
                              "about:blank");
    if (text_view) {
      // Read and write, so the FIFO never reads as closed between the writer's samples.
      int fd = open(fifo, O_RDWR | O_NONBLOCK);
      if (fd >= 0) g_unix_fd_add(fd, G_IO_IN, on_fifo, view);
    }
    if (spec.hidden)
      gtk_widget_show(view);  // realized with its window later, never mapped
    else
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
