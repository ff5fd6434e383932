// The floor of the surfaces and render benchmarks: a bare WebKitGTK program that opens
// windows with related web views (one web process) of a one-line page, prints "ready" once
// all finished loading, and runs until SIGTERM so that its memory can be measured.
//   bare_webviews [count] [--window W,H[,FLAGS[,LABEL]]]... [--text-fifo PATH [--line [--adopt]]]
//                 [--bundle DIST --answers FILE] [--bridge]
// A count opens that many plain 800x600 windows (four without arguments). Each --window
// opens one window of that size; FLAGS may hold h (created but never shown), t (an RGBA
// visual and a transparent page background, as korvel's bar and overlay have) and d (the
// dock type hint). With --text-fifo the first view's page is one line of text, its window
// is titled "floor", and every number written into the FIFO becomes that text; with --line
// the page is a small SVG line chart instead, and each number moves its middle point; with
// --adopt each new line is made in a document that renders nothing and moved into the page,
// as korvel's kit draws its sparklines. Run it with the engine variables korvel gives itself
// (see the scripts that start it).
//
// With --bundle, a window with a LABEL loads korvel's own pages from DIST (shell/dist) on
// korvel's page scheme, as korvel's window of that label does, and its page's commands are
// answered at once from FILE, what korvel's native side answered in one run
// (answer_recorder.so): the n-th call of a command gets korvel's n-th answer to it, and the
// scripts korvel ran in the page (events) run once the page has had as many answers as it had
// then, and no earlier after its page load started than they did in korvel. "ready" is
// printed once every labelled page has called surface_ready. So this floor does the pages'
// work without korvel's native side. With KORVEL_BENCH_TRACE set in its environment it also
// prints "trace LABEL +MS COMMAND" for each page command, MS from that page's load start.
//
// With --bridge, each plain page gets a script message handler with reply, as korvel's bridge
// installs for its pages, and posts one call to it when it has loaded; the handler reads the
// call's value as JSON and answers it with a string, as korvel's does. "ready" is printed
// once every page has been answered. So this floor also carries what the bridge itself costs
// in the UI process (the JavaScript engine it reads and answers the values with).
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
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

struct WindowSpec {
  int width = 800, height = 600;
  bool hidden = false, transparent = false, dock = false;
  std::string label;  // with --bundle: the korvel window whose page this one loads
};

int loaded = 0;
bool line_chart = false;
bool adopt_line = false;
int views = 0;
bool bridge = false;
int bridged = 0;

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
  const std::string points = "'0,30 50," + text + " 100,30'";
  std::string script =
      !line_chart ? "document.getElementById('t').textContent = '" + text + "';"
      : !adopt_line
          ? "document.getElementById('t').setAttribute('points', " + points + ");"
          : "{ const inert = window.inert ??= document.implementation.createHTMLDocument('');"
            "const old = document.getElementById('t');"
            "const line = inert.importNode(old, false);"
            "line.setAttribute('points', " +
                points + "); old.replaceWith(document.adoptNode(line)); }";
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), -1, nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return G_SOURCE_CONTINUE;
}

WindowSpec parse_spec(const char* text) {
  WindowSpec spec;
  char flags[16] = "", label[64] = "";
  std::sscanf(text, "%d,%d,%15[^,],%63s", &spec.width, &spec.height, flags, label);
  spec.hidden = std::strchr(flags, 'h') != nullptr;
  spec.transparent = std::strchr(flags, 't') != nullptr;
  spec.dock = std::strchr(flags, 'd') != nullptr;
  spec.label = label;
  return spec;
}

// --- a page's call through a script message handler with reply ------------------------

// The command a call names ("cmd" of its JSON value), empty when it names none.
std::string command_of(JSCValue* value) {
  std::string cmd;
  if (char* text = jsc_value_to_json(value, 0)) {
    auto call = nlohmann::json::parse(text, nullptr, false);
    g_free(text);
    if (call.is_object()) cmd = call.value("cmd", "");
  }
  return cmd;
}

// Answers a call with `text`, a JSON text the page's bridge parses.
void answer_call(WebKitScriptMessageReply* reply, JSCValue* value, const std::string& text) {
  JSCValue* v = jsc_value_new_string(jsc_value_get_context(value), text.c_str());
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
}

// --- a bridge like korvel's on the plain pages -----------------------------------------

constexpr const char* kBridgePage =
    "<p>korvel</p><script>addEventListener('load', () => window.webkit.messageHandlers.korvel"
    ".postMessage({cmd: 'surface_ready', key: 'k', args: {label: 'floor'}}).then(() => {}))"
    "</script>";

gboolean on_plain_bridge_message(WebKitUserContentManager*, JSCValue* value,
                                 WebKitScriptMessageReply* reply, gpointer) {
  const std::string cmd = command_of(value);
  answer_call(reply, value, "{\"ok\":null}");
  if (cmd == "surface_ready" && ++bridged == views) {
    std::printf("ready\n");
    std::fflush(stdout);
  }
  return TRUE;
}

WebKitUserContentManager* bridge_content() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "korvel",
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::korvel",
                   G_CALLBACK(on_plain_bridge_message), nullptr);
  return content;
}

// --- korvel's bundle with its recorded answers ------------------------------------------

struct RecordedScript {
  double after_load_ms;  // when korvel ran it, from its page load's start
  int calls;             // how many answers the page had had by then
  std::string script;
};

struct Page {
  std::string bridge;  // korvel's bridge script for this window
  std::map<std::string, std::vector<std::string>> answers;  // command → answers in order
  std::map<std::string, int> asked;                         // command → calls so far
  std::vector<RecordedScript> scripts;                      // in korvel's order
  std::size_t next_script = 0;
  int answered = 0;
  gint64 load_us = 0;
  bool ready = false;
  WebKitWebView* view = nullptr;
};

std::string bundle_dir;
std::map<std::string, Page> pages;
// KORVEL_BENCH_TRACE set: each page command is printed with the time since its page's load
// started, so that a boot's waits show (which step asked when, and what came before it).
const bool trace_calls = std::getenv("KORVEL_BENCH_TRACE") != nullptr;

bool read_answers(const char* path) {
  std::ifstream in(path);
  if (!in) return false;
  std::map<std::string, double> load_ms;
  std::vector<nlohmann::json> lines;
  for (std::string line; std::getline(in, line);) {
    auto o = nlohmann::json::parse(line, nullptr, false);
    if (!o.is_object()) continue;
    const std::string kind = o.value("kind", ""), label = o.value("label", "");
    if (kind == "load") load_ms.emplace(label, o.value("t", 0.0));
    lines.push_back(std::move(o));
  }
  for (const auto& o : lines) {
    const std::string kind = o.value("kind", ""), label = o.value("label", "");
    Page& page = pages[label];
    if (kind == "bridge") {
      page.bridge = o.value("script", "");
    } else if (kind == "call") {
      page.answers[o.value("cmd", "")].push_back(o.value("answer", ""));
    } else if (kind == "script" && load_ms.contains(label)) {
      // A script korvel ran before the page's load started reached no page of korvel's.
      double after = o.value("t", 0.0) - load_ms[label];
      if (after >= 0) page.scripts.push_back({after, o.value("calls", 0), o.value("script", "")});
    }
  }
  return true;
}

const char* media_type(const std::string& path) {
  static const std::pair<const char*, const char*> types[] = {
      {".html", "text/html"},       {".js", "text/javascript"}, {".css", "text/css"},
      {".png", "image/png"},        {".svg", "image/svg+xml"},  {".woff2", "font/woff2"},
      {".json", "application/json"}};
  for (auto [ending, type] : types) {
    if (path.ends_with(ending)) return type;
  }
  return "application/octet-stream";
}

// Serves korvel's page files from the bundle folder, as its page scheme serves them from the
// embedded table.
void on_page_request(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  std::ifstream in;
  if (path.find("..") == std::string::npos) in.open(bundle_dir + path, std::ios::binary);
  if (!in.is_open()) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not in the bundle");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::ostringstream body;
  body << in.rdbuf();
  auto* text = new std::string(body.str());
  GInputStream* stream =
      g_memory_input_stream_new_from_data(text->data(), gssize(text->size()), [](gpointer) {});
  g_object_set_data_full(G_OBJECT(stream), "body", text,
                         [](gpointer p) { delete static_cast<std::string*>(p); });
  webkit_uri_scheme_request_finish(request, stream, gint64(text->size()), media_type(path));
  g_object_unref(stream);
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no assets here");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void run_script(Page& page, const std::string& script) {
  webkit_web_view_evaluate_javascript(page.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

// Runs, or schedules, the recorded scripts whose turn has come by the answers given.
void release_scripts(Page& page) {
  while (page.next_script < page.scripts.size() &&
         page.scripts[page.next_script].calls <= page.answered) {
    const RecordedScript& s = page.scripts[page.next_script++];
    const gint64 due_us = page.load_us + gint64(s.after_load_ms * 1000);
    const gint64 wait_ms = (due_us - g_get_monotonic_time()) / 1000;
    if (wait_ms <= 0) {
      run_script(page, s.script);
      continue;
    }
    struct Later {
      Page* page;
      const std::string* script;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, guint(wait_ms),
        [](gpointer p) -> gboolean {
          auto* later = static_cast<Later*>(p);
          run_script(*later->page, *later->script);
          return G_SOURCE_REMOVE;
        },
        new Later{&page, &s.script}, [](gpointer p) { delete static_cast<Later*>(p); });
  }
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  Page& page = *static_cast<Page*>(data);
  const std::string cmd = command_of(value);
  if (trace_calls) {
    const auto it =
        std::find_if(pages.begin(), pages.end(), [&](const auto& p) { return &p.second == &page; });
    std::printf("trace %s +%.1f ms %s\n", it->first.c_str(),
                double(g_get_monotonic_time() - page.load_us) / 1000.0, cmd.c_str());
  }
  const auto& answers = page.answers[cmd];
  const int n = page.asked[cmd]++;
  const std::string answer = answers.empty()           ? std::string("{\"ok\":null}")
                             : n < int(answers.size()) ? answers[std::size_t(n)]
                                                       : answers.back();
  answer_call(reply, value, answer);
  ++page.answered;
  if (cmd == "surface_ready" && !page.ready) {
    page.ready = true;
    if (std::all_of(pages.begin(), pages.end(),
                    [](const auto& p) { return !p.second.view || p.second.ready; })) {
      std::printf("ready\n");
      std::fflush(stdout);
    }
  }
  release_scripts(page);
  return TRUE;
}

// A content manager with korvel's bridge script for the window of `label` and its answers.
WebKitUserContentManager* bundle_content(Page& page) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const char* allow[] = {"korvel://localhost/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(page.bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "korvel",
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::korvel",
                   G_CALLBACK(on_bridge_message), &page);
  return content;
}

}  // namespace

int main(int argc, char** argv) {
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  const char* fifo = nullptr;
  const char* answers = nullptr;
  std::vector<WindowSpec> specs;
  int count = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--text-fifo") == 0 && i + 1 < argc)
      fifo = argv[++i];
    else if (std::strcmp(argv[i], "--line") == 0)
      line_chart = true;
    else if (std::strcmp(argv[i], "--adopt") == 0)
      adopt_line = true;
    else if (std::strcmp(argv[i], "--bundle") == 0 && i + 1 < argc)
      bundle_dir = argv[++i];
    else if (std::strcmp(argv[i], "--answers") == 0 && i + 1 < argc)
      answers = argv[++i];
    else if (std::strcmp(argv[i], "--bridge") == 0)
      bridge = true;
    else if (std::strcmp(argv[i], "--window") == 0 && i + 1 < argc)
      specs.push_back(parse_spec(argv[++i]));
    else
      count = std::max(1, std::atoi(argv[i]));
  }
  if (specs.empty()) specs.resize(count > 0 ? count : 4);
  views = static_cast<int>(specs.size());
  const bool bundle = !bundle_dir.empty();
  if (bundle && (!answers || !read_answers(answers))) {
    std::fprintf(stderr, "bare_webviews: --bundle needs a readable --answers file\n");
    return 2;
  }
  // The web process measures its memory as often as korvel's do.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(pressure, 300);
  WebKitWebContext* context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                      "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  if (bundle) {
    // As korvel's context: its two schemes, secure and open to CORS, and no memory cache.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context, "korvel", on_page_request, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(context, "korvel-asset", on_asset_request, nullptr,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (const char* scheme : {"korvel", "korvel-asset"}) {
      webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
  }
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
    Page* page = nullptr;
    if (bundle && !spec.label.empty()) {
      auto it = pages.find(spec.label);
      if (it == pages.end() || it->second.bridge.empty()) {
        std::fprintf(stderr, "bare_webviews: nothing recorded for the window %s\n",
                     spec.label.c_str());
        return 2;
      }
      page = &it->second;
    }
    // A page of korvel's gets its window's bridge and the settings korvel gives its views.
    WebKitUserContentManager* content = page     ? bundle_content(*page)
                                        : bridge ? bridge_content()
                                                 : webkit_user_content_manager_new();
    WebKitSettings* settings =
        page ? webkit_settings_new_with_settings(
                   "enable-javascript", TRUE, "enable-back-forward-navigation-gestures", FALSE,
                   "enable-webaudio", TRUE, "javascript-can-open-windows-automatically", FALSE,
                   nullptr)
             : webkit_settings_new();
    GtkWidget* view = first ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first,
                                                      "user-content-manager", content, "settings",
                                                      settings, nullptr))
                            : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                      "user-content-manager", content, "settings",
                                                      settings, nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    if (!first) first = WEBKIT_WEB_VIEW(view);
    if (spec.transparent) {
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
    }
    if (!bundle && !bridge)
      g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    if (page) {
      page->view = WEBKIT_WEB_VIEW(view);
      page->load_us = g_get_monotonic_time();
      webkit_web_view_load_uri(page->view, "korvel://localhost/index.html");
      release_scripts(*page);
    } else {
      webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                                !text_view ? (bridge ? kBridgePage : "<p>korvel</p>")
                                : line_chart
                                    ? "<svg viewBox=\"0 0 100 32\" width=\"56\" height=\"18\">"
                                      "<polyline id=\"t\" fill=\"none\" stroke=\"black\" "
                                      "points=\"0,30 50,0 100,30\"/></svg>"
                                    : "<p id=\"t\">0</p>",
                                "about:blank");
    }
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
