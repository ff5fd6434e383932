#include "app/webshell/shell.hpp"

#include <gtk/gtk.h>
#include <openssl/crypto.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <set>

#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include "app/gtk/dialogs.hpp"
#include "app/gtk/glib_support.hpp"
#include "app/webshell/asset_scope.hpp"
#include "app/webshell/bridge_script.hpp"
#include "app/webshell/file_drop.hpp"
#include "app/webshell/navigation_policy.hpp"
#include "app/webshell/page_protocol.hpp"
#include "app/webshell/window_viewable.hpp"
#include "core/base/bounded_read.hpp"
#include "core/base/log.hpp"
#include "core/base/random.hpp"
#include "core/json/value.hpp"

namespace korvel::webshell {
namespace {

constexpr std::string_view kShellTarget = "korvel::webshell";
// The smallest size the settings window's own size operation sets, in logical pixels.
constexpr long kMinWidth = 640;
constexpr long kMinHeight = 480;
// How often each web process measures its own memory use (see Shell::create).
constexpr double kMemoryPollSeconds = 300;
constexpr std::string_view kPagePrefix = "korvel://localhost/";

bool is_own_page(const char* uri) { return uri && std::string_view(uri).starts_with(kPagePrefix); }

// The https players the embed wrapper pages of a view asked to frame, kept on the view.
std::set<std::string>& embed_players(WebKitWebView* view) {
  constexpr const char* kKey = "korvel-embed-players";
  auto* players = static_cast<std::set<std::string>*>(g_object_get_data(G_OBJECT(view), kKey));
  if (!players) {
    players = new std::set<std::string>();
    g_object_set_data_full(G_OBJECT(view), kKey, players,
                           [](gpointer p) { delete static_cast<std::set<std::string>*>(p); });
  }
  return *players;
}

bool keys_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void finish_with_bytes(WebKitURISchemeRequest* request, std::string body, std::string_view type,
                       const std::vector<std::pair<std::string, std::string>>& headers) {
  auto* heap = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  gsize size = g_bytes_get_size(bytes);
  g_bytes_unref(bytes);
  GRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  std::string content_type(type);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), h);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_with_error(WebKitURISchemeRequest* request, GQuark domain, int code,
                       const std::string& text) {
  GErrorPtr error(g_error_new_literal(domain, code, text.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

std::string answer_text(const CommandResult& r) {
  if (r) {
    if (const auto* encoded = std::get_if<EncodedJson>(&*r)) {
      std::string out = "{\"ok\":";
      out += encoded->text;
      out += '}';
      return out;
    }
  }
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  if (r)
    answer["ok"] = std::get<nlohmann::ordered_json>(*r);
  else
    answer["err"] = r.error();
  return json::dump_ordered_tree(answer);
}

struct Command {
  RunOn where = RunOn::kMainThread;
  CommandHandler sync;
  AsyncCommandHandler async;
};

}  // namespace

struct Shell::Impl {
  const AppContext& ctx;
  base::Runtime& rt;
  base::MainThread& main;
  std::string key = base::random_hex(32);
  AssetScope scope;
  GRef<WebKitWebContext> web_context;
  // The first window's view starts the shared web process with its own page load. Until that
  // page has committed (or failed, or the process ended), the process is still starting: a
  // related view's page load issued then can be lost without any signal, so the windows made
  // meanwhile start their loads once it has (window label, page URI).
  WebKitWebView* starting = nullptr;
  // The starting view of a window that went before its page committed: kept, without its
  // window and its bridge, until the web process has started.
  GRef<WebKitWebView> orphan;
  std::vector<std::pair<std::string, std::string>> waiting_loads;
  GRef<GdkPixbuf> icon;  // the default window icon, over the context's pixels
  bool developer_extras = false;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
  std::map<std::string, Command, std::less<>> commands;
  WindowEventHandler window_events;
  std::unique_ptr<platform::Dialogs> dialogs;  // made on the first message box
  // Cleared when the shell goes, so closures posted from the runtime find it gone.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  // The scheme reads on the blocking pool use the context and the main thread this shell
  // borrows; the shell waits for those still running before it goes, so that none of them
  // reaches a context or a main thread that its owner frees after the shell.
  struct PoolReads {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
  };
  std::shared_ptr<PoolReads> reads = std::make_shared<PoolReads>();

  void wait_for_pool_reads() {
    std::unique_lock lock(reads->mutex);
    reads->ended.wait(lock, [this] { return reads->running == 0; });
  }

  Impl(const AppContext& c, base::Runtime& r, base::MainThread& m,
       const std::filesystem::path& home)
      : ctx(c), rt(r), main(m), scope(c.config.security.asset_scope, home) {}

  // Runs `read` on the blocking pool, so that decoding or reading a file never holds the
  // main thread, then `finish(request, result)` back on the main thread, which is where a
  // scheme request is answered. The request is held until then.
  template <class Read, class Finish>
  void answer_off_main(WebKitURISchemeRequest* request, Read read, Finish finish) {
    g_object_ref(request);
    base::MainThread* m = &main;
    {
      std::lock_guard lock(reads->mutex);
      ++reads->running;
    }
    // Counted out when the read's closure goes: after it has run and posted the answer, or
    // unrun when the pool is stopped first.
    std::shared_ptr<void> counted(nullptr, [reads = reads](void*) {
      {
        std::lock_guard lock(reads->mutex);
        --reads->running;
      }
      reads->ended.notify_all();
    });
    boost::asio::post(rt.blocking_pool(), [request, m, read, finish, counted] {
      auto result = std::make_shared<decltype(read())>(read());
      m->post([request, result, finish] {
        GRef<WebKitURISchemeRequest> held = adopt_gref(request);
        finish(request, std::move(*result));
      });
    });
  }

  Window* window_of(WebKitWebView* view) {
    for (auto& [label, w] : windows) {
      if (w->view_ == view) return w.get();
    }
    return nullptr;
  }

  WebKitWebView* any_view() {
    for (auto& [label, w] : windows) {
      if (w->view_) return w->view_;
    }
    return nullptr;
  }

  // Loads the window's page now, or once the first window's page has committed. The first
  // window's load starts the web process.
  void load_page(Window& w, const std::string& uri, bool first) {
    if (first) {
      starting = w.view_;
    } else if (starting) {
      waiting_loads.emplace_back(w.label_, uri);
      return;
    }
    webkit_web_view_load_uri(w.view_, uri.c_str());
  }

  // The kept view with none of this shell's handlers left, and its reference; none when no
  // view is kept.
  WebKitWebView* release_orphan() {
    WebKitWebView* view = orphan.release();
    if (view) g_signal_handlers_disconnect_by_data(view, this);
    return view;
  }

  // The web process has started (or will not): the loads that waited for it go out.
  void start_waiting_loads() {
    if (!starting) return;
    starting = nullptr;
    if (WebKitWebView* view = release_orphan()) {
      // Destroyed from the loop, not inside the view's own load signal; the reference goes
      // with it.
      g_idle_add(
          +[](gpointer v) -> gboolean {
            gtk_widget_destroy(GTK_WIDGET(v));
            g_object_unref(v);
            return G_SOURCE_REMOVE;
          },
          view);
    }
    auto loads = std::move(waiting_loads);
    waiting_loads.clear();
    for (auto& [label, uri] : loads) {
      auto it = windows.find(label);
      if (it != windows.end()) webkit_web_view_load_uri(it->second->view_, uri.c_str());
    }
  }

  void evaluate(Window& w, const std::string& script) {
    webkit_web_view_evaluate_javascript(w.view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }

  // --- the page scheme -------------------------------------------------------------------
  static void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string wanted = path ? path : "";
    if (log::enabled(log::Level::kDebug, kShellTarget)) {
      // Which window fetched which page file: a page that fetches a file twice is slower to
      // start for nothing.
      Window* w = self->window_of(webkit_uri_scheme_request_get_web_view(request));
      log::debug(kShellTarget, "page file served",
                 {{"window", w ? std::string_view(w->label()) : std::string_view("none")},
                  {"file", wanted}});
    }
    const AppContext* ctx = &self->ctx;
    self->answer_off_main(
        request, [ctx, wanted] { return answer_page_request(*ctx, wanted); },
        [](WebKitURISchemeRequest* req, std::optional<PageResponse> response) {
          if (!response) {
            finish_with_error(req, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "index.html is missing");
            return;
          }
          std::vector<std::pair<std::string, std::string>> headers;
          if (response->csp) headers.emplace_back("Content-Security-Policy", *response->csp);
          finish_with_bytes(req, std::move(response->body), response->media_type, headers);
        });
  }

  // --- the asset scheme ------------------------------------------------------------------
  static void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // The path is taken from the raw URI so that encoded slashes and dots stay encoded
    // until the scope decodes them.
    std::string_view raw = uri ? uri : "";
    auto after_scheme = raw.find("://");
    std::string_view path;
    if (after_scheme != std::string_view::npos) {
      auto slash = raw.find('/', after_scheme + 3);
      if (slash != std::string_view::npos) path = raw.substr(slash);
    }
    if (auto q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);
    auto file = self->scope.resolve(path);
    if (!file) {
      const std::string reason = file.error().message();
      log::warn(kShellTarget, "asset request refused", {{"reason", reason}});
      finish_with_error(request, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, reason);
      return;
    }
    std::filesystem::path found = *file;
    self->answer_off_main(
        request,
        [found]() -> std::optional<std::string> {
          // A plugin's folder is the plugin's to fill: a FIFO there must not hold a worker,
          // nor a huge file take the memory.
          auto body = base::read_bounded(found, base::kRecordFileCap);
          if (!body) return std::nullopt;
          return std::move(*body);
        },
        [found](WebKitURISchemeRequest* req, std::optional<std::string> body) {
          if (!body) {
            finish_with_error(req, G_IO_ERROR, G_IO_ERROR_FAILED, "asset could not be read");
            return;
          }
          finish_with_bytes(req, std::move(*body), media_type(found.native()),
                            {{"Access-Control-Allow-Origin", std::string(kPageOrigin)}});
        });
  }

  // --- navigation ------------------------------------------------------------------------
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view u = uri ? uri : "";
    // Own pages, blank frames, the embed server's wrapper pages and the player each of them
    // frames; everything else stays out. The main frame is held to korvel's pages once more
    // when its load starts (on_load_changed).
    std::optional<std::string> origin;
    {
      std::lock_guard lock(self->ctx.frame_source->m);
      origin = self->ctx.frame_source->origin;
    }
    std::optional<std::string_view> embed;
    if (origin) embed = *origin;
    auto& players = embed_players(view);
    switch (classify_navigation(u, embed, players)) {
      case Navigation::kOwnPage: return FALSE;
      case Navigation::kPlayer: {
        // Only the wrapper page's own frame: its request comes with the wrapper's origin as
        // its referrer, where a window's own navigation names korvel's page or nothing.
        SoupMessageHeaders* headers =
            webkit_uri_request_get_http_headers(webkit_navigation_action_get_request(action));
        const char* referer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
        log::debug(kShellTarget, "embed player navigation",
                   {{"url", u}, {"referer", referer ? referer : ""}});
        if (referer && embed_wrapper_origin(referer, *embed)) return FALSE;
        break;
      }
      case Navigation::kWrapper:
        if (auto player = embed_wrapper_target(u, *embed)) players.insert(std::move(*player));
        return FALSE;
      case Navigation::kRefused: break;
    }
    log::warn(kShellTarget, "navigation refused", {{"url", u}});
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // A committed page lives in the shared web process, which has thus started; a load that
    // failed ends with its finish.
    if (view == self->starting && (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED))
      self->start_waiting_loads();
    Window* w = self->window_of(view);
    if (!w) return;
    if ((event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED) &&
        !is_own_page(webkit_web_view_get_uri(view))) {
      // Only frames may show loopback pages; the window itself shows korvel's page.
      log::warn(kShellTarget, "main frame left korvel's pages; reloading", {{"window", w->label_}});
      webkit_web_view_stop_loading(view);
      webkit_web_view_load_uri(view, "korvel://localhost/index.html");
    }
    if (event == WEBKIT_LOAD_STARTED) {
      w->loaded_ = false;
      log::debug(kShellTarget, "page load started", {{"window", w->label_}});
    }
    if (event == WEBKIT_LOAD_FINISHED) {
      const char* uri = webkit_web_view_get_uri(view);
      w->loaded_ = is_own_page(uri);
      if (w->loaded_) log::info(kShellTarget, "page loaded", {{"window", w->label_}, {"url", uri}});
      // A failed load ends here too: the window shows what its view has.
      if (w->focus_on_load_) w->focus();
    }
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  // WebKit's own script dialogs never show, whichever frame asks: korvel's pages have theirs
  // replaced by the message-box operation, and other frames get no dialog at all. A confirm
  // answers false, a prompt as if cancelled.
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
        break;
      case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
        break;
      default: break;
    }
    return TRUE;
  }

  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    Window* w = self->window_of(view);
    if (view == self->starting) self->start_waiting_loads();
    log::error(
        kShellTarget, "web process ended",
        {{"window", w ? w->label_ : std::string("?")}, {"reason", static_cast<int>(reason)}});
    if (w && w->focus_on_load_) w->focus();
  }

  // --- the bridge ------------------------------------------------------------------------
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) {
    auto* w = static_cast<Window*>(data);
    Impl* self = static_cast<Impl*>(g_object_get_data(G_OBJECT(w->view_), "korvel-shell"));
    self->handle_call(*w, value, reply);
    return TRUE;
  }

  void reply(WebKitScriptMessageReply* reply, JSCContext* js, const CommandResult& result) {
    std::string text = answer_text(result);
    GRef<JSCValue> v(jsc_value_new_string(js, text.c_str()));
    webkit_script_message_reply_return_value(reply, v.get());
  }

  void handle_call(Window& w, JSCValue* value, WebKitScriptMessageReply* msg_reply) {
    JSCContext* js = jsc_value_get_context(value);
    std::string cmd;
    nlohmann::json args;
    bool key_ok = false;
    if (GCharPtr text{jsc_value_to_json(value, 0)}) {
      auto call = nlohmann::json::parse(text.get(), nullptr, false);
      if (call.is_object()) {
        if (auto c = call.find("cmd"); c != call.end() && c->is_string()) cmd = *c;
        if (auto k = call.find("key"); k != call.end() && k->is_string()) {
          key_ok = keys_equal(k->get_ref<const std::string&>(), key);
        }
        if (auto a = call.find("args"); a != call.end()) args = std::move(*a);
      }
    }
    // A call without this launch's key (another frame, another origin, a stale page) is
    // refused like an ungranted one; neither key is written anywhere.
    if (!key_ok) {
      reply(msg_reply, js, std::unexpected(not_allowed_text(cmd)));
      return;
    }
    const char* uri = webkit_web_view_get_uri(w.view_);
    CallOrigin origin{.window_label = w.label_,
                      .webview_label = w.label_,
                      .local = is_own_page(uri),
                      .url = uri ? uri : ""};
    auto grants = ctx.permissions.check(cmd, origin);
    if (!grants) {
      reply(msg_reply, js, std::unexpected(grants.error().message()));
      return;
    }
    auto it = commands.find(cmd);
    if (it == commands.end()) {
      reply(msg_reply, js, std::unexpected("Command " + cmd + " not found"));
      return;
    }
    CallContext call{.window_label = w.label_};
    const Command& command = it->second;
    if (command.where == RunOn::kMainThread && command.sync) {
      reply(msg_reply, js, run_sync(command.sync, args, call));
      return;
    }
    // Runtime handlers: the reply goes back to the main thread when the task is done.
    webkit_script_message_reply_ref(msg_reply);
    g_object_ref(js);
    // The command may end on the runtime after this shell went: the main thread is reached
    // through its own pointer, and the shell only while `alive` says it is still there.
    auto finish = [main_thread = &main, this, alive = std::weak_ptr<bool>(alive), msg_reply,
                   js](CommandResult r) {
      main_thread->post([this, alive, msg_reply, js, r = std::move(r)] {
        GRef<JSCContext> held = adopt_gref(js);
        if (alive.lock()) reply(msg_reply, js, r);
        webkit_script_message_reply_unref(msg_reply);
      });
    };
    auto sync = command.sync;
    auto async = command.async;
    base::spawn(
        rt, "command " + cmd,
        [sync, async, args = std::move(args), call,
         finish]() mutable -> boost::asio::awaitable<void> {
          struct Guard {
            std::function<void(CommandResult)> finish;
            bool done = false;
            ~Guard() {
              if (!done) finish(std::unexpected(std::string("command was cancelled")));
            }
          } guard{finish};
          if (async) {
            auto pending = async(std::move(args), call);
            CommandResult r = co_await std::move(pending);
            guard.done = true;
            finish(std::move(r));
          } else {
            CommandResult r = run_sync(sync, args, call);
            guard.done = true;
            finish(std::move(r));
          }
        },
        "korvel::webshell::command");
  }

  static CommandResult run_sync(const CommandHandler& h, const nlohmann::json& args,
                                const CallContext& call) {
    try {
      return h(args, call);
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
  }

  void emit_now(const std::string& label, const std::string& event, const std::string& payload) {
    std::string script_all = emit_script(event, payload, "");
    std::string script_one = emit_script(event, payload, label);
    for (auto& [l, w] : windows) {
      if (!label.empty() && l != label) continue;
      evaluate(*w, label.empty() ? script_all : script_one);
    }
  }

  void register_builtin_operations(Shell& shell);

  // --- window events ---------------------------------------------------------------------
  void window_event(GtkWidget* window, const WindowEvent& event) {
    auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(window), "korvel-label"));
    // The shell's own teardown destroys its windows, which can move the focus; nobody listens
    // by then.
    if (window_events && label && alive) window_events(label, event);
  }
  // Every step of a file drag (entry, move, drop, leave) is a window event and reaches the
  // page as a `drag-drop` event: the page styles its drop target and keeps an auto-hidden
  // bar out while a file is over it, not only when it lands.
  void file_drag(GtkWidget* window, const WindowEvent& event) {
    window_event(window, event);
    auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(window), "korvel-label"));
    if (!label) return;
    if (auto payload = page_drag_payload(event)) emit_now(label, "drag-drop", *payload);
  }
  static gboolean on_delete_event(GtkWidget* window, GdkEvent*, gpointer data) {
    static_cast<Impl*>(data)->window_event(window, WindowEventKind::kCloseRequested);
    return TRUE;
  }
  static void on_destroy(GtkWidget* window, gpointer data) {
    static_cast<Impl*>(data)->window_event(window, WindowEventKind::kDestroyed);
  }
  static gboolean on_focus_in(GtkWidget* window, GdkEvent*, gpointer data) {
    static_cast<Impl*>(data)->window_event(window, WindowEventKind::kFocusGained);
    return FALSE;
  }
  static gboolean on_focus_out(GtkWidget* window, GdkEvent*, gpointer data) {
    static_cast<Impl*>(data)->window_event(window, WindowEventKind::kFocusLost);
    return FALSE;
  }
  // Runs before the web view hands the press to its page, so a drag the page asks for in
  // its mousedown handler finds the press that caused it.
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    if (event->type == GDK_BUTTON_PRESS) {
      static_cast<Window*>(data)->last_press_ =
          Window::ButtonPress{.button = event->button,
                              .x_root = static_cast<int>(event->x_root),
                              .y_root = static_cast<int>(event->y_root),
                              .time = event->time};
    }
    return FALSE;
  }

  // The press a drag starts from: the window's latest one while its button is still down.
  // A click that ended before the page asked starts nothing.
  static std::optional<Window::ButtonPress> held_press(const Window& w) {
    if (!w.last_press_ || w.last_press_->button < 1 || w.last_press_->button > 5)
      return std::nullopt;
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(w.window_));
    if (!gdk_window) return std::nullopt;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk_window));
    GdkModifierType state{};
    gdk_device_get_state(gdk_seat_get_pointer(seat), gdk_window, nullptr, &state);
    unsigned held = GDK_BUTTON1_MASK << (w.last_press_->button - 1);
    if ((state & held) == 0) return std::nullopt;
    return w.last_press_;
  }
};

// --- Window ------------------------------------------------------------------------------

namespace {
// How long a hide is held for a window manager that does not report the window mapped.
constexpr guint kMapBoundMs = 500;
// How often a held hide looks again whether the window manager has shown the window, once
// the window itself is mapped (its frame comes after it).
constexpr guint kViewableLookMs = 5;
}  // namespace

// The window system's side of a window's map: GTK's map event, the bound on waiting for
// it, and the window's end.
struct WindowMapWatch {
  static gboolean on_map_event(GtkWidget* widget, GdkEvent*, gpointer window) {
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
  static gboolean on_viewable_look(gpointer window) {
    auto* w = static_cast<Window*>(window);
    if (w->hide_held_ && !window_viewable(GTK_WIDGET(w->window_))) return G_SOURCE_CONTINUE;
    w->viewable_look_ = 0;  // this source ends with the return
    w->mapped();
    return G_SOURCE_REMOVE;
  }
  static gboolean on_map_bound(gpointer window) {
    auto* w = static_cast<Window*>(window);
    w->map_bound_ = 0;  // this source ends with the return
    log::debug(kShellTarget, "window manager did not report the window mapped in time",
               {{"window", w->label_}});
    w->mapped();
    return G_SOURCE_REMOVE;
  }
  // The window goes: nothing waits for its map any more.
  static void on_destroy(GtkWidget*, gpointer window) {
    auto* w = static_cast<Window*>(window);
    w->stop_map_sources();
    w->mapping_ = w->hide_held_ = false;
  }
};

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

// --- Shell -------------------------------------------------------------------------------

Shell::Shell(const AppContext& ctx) : ctx_(ctx) {}

std::expected<std::unique_ptr<Shell>, WebshellError> Shell::create(const AppContext& ctx,
                                                                   base::Runtime& rt,
                                                                   base::MainThread& main,
                                                                   ShellOptions options) {
  if (!ctx.assets) return std::unexpected(WebshellError::of(WebshellError::Code::kNoAssets));
  std::unique_ptr<Shell> shell(new Shell(ctx));
  shell->impl_ = std::make_unique<Impl>(ctx, rt, main, options.home);
  Impl& impl = *shell->impl_;
  impl.developer_extras = options.developer_extras;

  // One ephemeral context: nothing of the pages is stored on disk. The document-viewer cache
  // model keeps no memory cache: a larger one serves a local file of the asset scheme that
  // changed on disk from the cache, and a page with a loopback frame did not boot with it. So
  // the pages use no module preloads, whose results only a memory cache would keep.
  //
  // Each web process measures its own memory use every 30 s by default, reading the whole of
  // /proc/self/smaps: about 1.2 MB of text and 18 ms of CPU for a page with the engine's
  // mappings, the largest part of what the web process does while the bar shows nothing new.
  // The pages' memory changes slowly, so once every five minutes is often enough.
  auto data = adopt_gref(webkit_website_data_manager_new_ephemeral());
  std::unique_ptr<WebKitMemoryPressureSettings, decltype(&webkit_memory_pressure_settings_free)>
      pressure(webkit_memory_pressure_settings_new(), &webkit_memory_pressure_settings_free);
  webkit_memory_pressure_settings_set_poll_interval(pressure.get(), kMemoryPollSeconds);
  impl.web_context = adopt_gref(
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(),
                                      "memory-pressure-settings", pressure.get(), nullptr)));
  webkit_web_context_set_cache_model(impl.web_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (options.web_process_extensions)
    webkit_web_context_set_web_extensions_directory(impl.web_context.get(),
                                                    options.web_process_extensions->c_str());
  std::string page_scheme(kPageScheme), asset_scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(impl.web_context.get(), page_scheme.c_str(),
                                         &Impl::on_page_request, &impl, nullptr);
  webkit_web_context_register_uri_scheme(impl.web_context.get(), asset_scheme.c_str(),
                                         &Impl::on_asset_request, &impl, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl.web_context.get());
  for (auto* scheme : {page_scheme.c_str(), asset_scheme.c_str()}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  const WindowIcon& icon = ctx.default_icon;
  if (icon.width > 0 && icon.rgba.size() == std::size_t(icon.width) * icon.height * 4) {
    impl.icon = adopt_gref(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                    int(icon.width), int(icon.height),
                                                    int(icon.width * 4), nullptr, nullptr));
  }
  impl.register_builtin_operations(*shell);
  return shell;
}

Shell::~Shell() {
  if (!impl_) return;
  impl_->alive.reset();
  impl_->wait_for_pool_reads();
  if (GRef<WebKitWebView> view = adopt_gref(impl_->release_orphan()))
    gtk_widget_destroy(GTK_WIDGET(view.get()));
  for (auto& [label, w] : impl_->windows) {
    if (w->window_) gtk_widget_destroy(GTK_WIDGET(w->window_));
  }
  impl_->windows.clear();
  impl_->web_context.reset();
  impl_->icon.reset();
}

base::Runtime& Shell::runtime() const { return impl_->rt; }

base::MainThread& Shell::main_thread() const { return impl_->main; }

std::weak_ptr<const bool> Shell::lifetime() const { return impl_->alive; }

void Shell::destroy_window(std::string_view label) {
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return;
  std::unique_ptr<Window> w = std::move(it->second);
  impl_->windows.erase(it);
  // The windows waiting for this window's page to start the web process wait on: a load
  // issued while it starts can be lost. Its view stays, without its window and bridge, until
  // the process has started.
  if (w->view_ && w->view_ == impl_->starting) {
    impl_->orphan = share_gref(w->view_);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(w->view_),
                                         w.get());
    g_signal_handlers_disconnect_by_data(w->view_, w.get());
    if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(w->view_)))
      gtk_container_remove(GTK_CONTAINER(parent), GTK_WIDGET(w->view_));
  }
  if (w->window_) gtk_widget_destroy(GTK_WIDGET(w->window_));
  log::debug(kShellTarget, "window destroyed", {{"window", w->label_}});
}

namespace {
struct Evaluation {
  std::function<void(std::expected<void, WebshellError>)> done;
};
}  // namespace

void Shell::evaluate(const std::string& label, const std::string& script,
                     std::function<void(std::expected<void, WebshellError>)> done) {
  Window* w = window(label);
  if (!w || !w->view_) {
    if (done) done(std::unexpected(WebshellError::of(WebshellError::Code::kNoSuchWindow, label)));
    return;
  }
  auto* pending = new Evaluation{std::move(done)};
  webkit_web_view_evaluate_javascript(
      w->view_, script.c_str(), -1, nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
        GErrorPtr error;
        GRef<JSCValue> value = adopt_gref(webkit_web_view_evaluate_javascript_finish(
            WEBKIT_WEB_VIEW(view), result, GErrorOut(error)));
        if (!evaluation->done) return;
        if (error) {
          evaluation->done(
              std::unexpected(WebshellError::failed(error_text(error, "script failed"))));
          return;
        }
        evaluation->done({});
      },
      pending);
}

void Shell::register_command(std::string name, RunOn where, CommandHandler handler) {
  impl_->commands[std::move(name)] = Command{.where = where, .sync = std::move(handler)};
}

void Shell::register_async_command(std::string name, AsyncCommandHandler handler) {
  impl_->commands[std::move(name)] = Command{.where = RunOn::kRuntime, .async = std::move(handler)};
}

bool Shell::has_command(std::string_view name) const { return impl_->commands.contains(name); }

void Shell::set_window_event_handler(WindowEventHandler handler) {
  impl_->window_events = std::move(handler);
}

void Shell::emit(std::string event, std::string payload_json) {
  emit_to("", std::move(event), std::move(payload_json));
}

void Shell::emit_to(std::string label, std::string event, std::string payload_json) {
  if (impl_->main.is_main_thread()) {
    impl_->emit_now(label, event, payload_json);
    return;
  }
  impl_->main.post([impl = impl_.get(), alive = std::weak_ptr<bool>(impl_->alive),
                    label = std::move(label), event = std::move(event),
                    payload = std::move(payload_json)] {
    if (alive.lock()) impl->emit_now(label, event, payload);
  });
}

void Shell::emit_to(std::string label, std::string event, std::string payload_json,
                    std::function<void(std::expected<void, WebshellError>)> done) {
  auto deliver = [impl = impl_.get(), label = std::move(label), event = std::move(event),
                  payload = std::move(payload_json), done = std::move(done)] {
    if (!impl->windows.contains(label)) {
      if (done)
        done(std::unexpected(WebshellError::of(WebshellError::Code::kNoWindowLabelled, label)));
      return;
    }
    impl->emit_now(label, event, payload);
    if (done) done({});
  };
  if (impl_->main.is_main_thread()) {
    deliver();
    return;
  }
  impl_->main.post([alive = std::weak_ptr<bool>(impl_->alive), deliver = std::move(deliver)] {
    if (alive.lock()) deliver();
  });
}

Window* Shell::window(std::string_view label) const {
  auto it = impl_->windows.find(label);
  return it == impl_->windows.end() ? nullptr : it->second.get();
}

std::expected<Window*, WebshellError> Shell::create_window(const WindowDefinition& def) {
  Impl& impl = *impl_;
  if (impl.windows.contains(def.label))
    return std::unexpected(WebshellError::of(WebshellError::Code::kWindowExists, def.label));
  auto w = std::unique_ptr<Window>(new Window);
  w->label_ = def.label;

  GRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
  std::string script = bridge_script(def.label, impl.key);
  std::string own_pages = std::string(kPagePrefix) + "*";
  const char* allow[] = {own_pages.c_str(), nullptr};
  // A boxed type with a reference count of its own; the manager takes its own reference.
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content.get(), user_script);
  webkit_user_script_unref(user_script);
  std::string handler(kBridgeHandler);
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(),
                                                                         handler.c_str(), nullptr);
  g_signal_connect(content.get(), ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(&Impl::on_message), w.get());

  GRef<WebKitSettings> settings = adopt_gref(webkit_settings_new_with_settings(
      "enable-developer-extras", impl.developer_extras, "enable-javascript", TRUE,
      "enable-back-forward-navigation-gestures", FALSE, "enable-webaudio", TRUE,
      "javascript-can-open-windows-automatically", FALSE, "enable-write-console-messages-to-stdout",
      FALSE, nullptr));
  // Every window after the first shares its web process (a related view).
  WebKitWebView* related = impl.any_view();
  GtkWidget* view_widget =
      related ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                        "user-content-manager", content.get(), "settings",
                                        settings.get(), nullptr))
              : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.web_context.get(),
                                        "user-content-manager", content.get(), "settings",
                                        settings.get(), nullptr));
  if (!view_widget)
    return std::unexpected(WebshellError::of(WebshellError::Code::kNoWebView, def.label));
  w->view_ = WEBKIT_WEB_VIEW(view_widget);
  g_object_set_data(G_OBJECT(w->view_), "korvel-shell", &impl);
  if (webkit_web_view_get_user_content_manager(w->view_) != content.get()) {
    gtk_widget_destroy(view_widget);
    return std::unexpected(WebshellError::of(WebshellError::Code::kSharedContent, def.label));
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->window_ = GTK_WINDOW(window);
  gtk_window_set_title(w->window_, def.title.c_str());
  if (impl.icon) gtk_window_set_icon(w->window_, impl.icon.get());
  w->fixed_size_ = !def.resizable;
  if (w->fixed_size_)
    w->resize(static_cast<int>(def.width), static_cast<int>(def.height));
  else
    gtk_window_set_default_size(w->window_, static_cast<int>(def.width),
                                static_cast<int>(def.height));
  gtk_window_set_decorated(w->window_, def.decorations);
  gtk_window_set_deletable(w->window_, def.closable);
  gtk_window_set_skip_taskbar_hint(w->window_, def.skip_taskbar);
  gtk_window_set_skip_pager_hint(w->window_, def.skip_taskbar);
  gtk_window_set_keep_above(w->window_, def.always_on_top);
  gtk_window_set_keep_below(w->window_, def.always_on_bottom);
  gtk_window_set_accept_focus(w->window_, def.focusable);
  gtk_window_set_focus_on_map(w->window_, FALSE);
  if (def.all_workspaces) gtk_window_stick(w->window_);
  if (def.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, rgba);
    gtk_widget_set_app_paintable(window, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view_, &clear);
  }
  // The shell never destroys a window on a close request; the window-event handler decides.
  // The label travels with the window so that its events name it even while it goes.
  g_object_set_data_full(G_OBJECT(window), "korvel-label", g_strdup(def.label.c_str()), g_free);
  g_signal_connect(window, "delete-event", G_CALLBACK(&Impl::on_delete_event), &impl);
  g_signal_connect(window, "destroy", G_CALLBACK(&Impl::on_destroy), &impl);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(&Impl::on_focus_in), &impl);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(&Impl::on_focus_out), &impl);
  g_signal_connect(window, "map-event", G_CALLBACK(&WindowMapWatch::on_map_event), w.get());
  g_signal_connect(window, "destroy", G_CALLBACK(&WindowMapWatch::on_destroy), w.get());
  gtk_container_add(GTK_CONTAINER(window), view_widget);
  gtk_widget_show(view_widget);
  if (def.drag_drop) {
    watch_file_drags(view_widget,
                     [&impl, window](const WindowEvent& event) { impl.file_drag(window, event); });
  }

  g_signal_connect(w->view_, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), &impl);
  g_signal_connect(w->view_, "load-changed", G_CALLBACK(&Impl::on_load_changed), &impl);
  g_signal_connect(w->view_, "create", G_CALLBACK(&Impl::on_create), &impl);
  g_signal_connect(w->view_, "script-dialog", G_CALLBACK(&Impl::on_script_dialog), &impl);
  g_signal_connect(w->view_, "web-process-terminated", G_CALLBACK(&Impl::on_web_process_terminated),
                   &impl);
  g_signal_connect(w->view_, "button-press-event", G_CALLBACK(&Impl::on_button_press), w.get());

  std::string page = std::string(kPagePrefix) + def.page;
  if (def.visible) w->show();
  Window* raw = w.get();
  impl.windows.emplace(def.label, std::move(w));
  impl.load_page(*raw, page, related == nullptr);
  log::debug(kShellTarget, "window created", {{"window", def.label}});
  return raw;
}

// The shell operations the pages call: the application's version, events to one window or
// all, and the settings window's own size and drags; and the message box behind the pages'
// alert and confirm, which no window is granted.
void Shell::Impl::register_builtin_operations(Shell& shell) {
  shell.register_command(
      "dialog.message", RunOn::kMainThread,
      [this](const nlohmann::json& args, const CallContext&) -> CommandResult {
        if (!args.is_object() || !args.contains("message") || !args["message"].is_string()) {
          return std::unexpected(std::string("message must be a string"));
        }
        auto text = [&](const char* name) {
          auto it = args.find(name);
          return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        std::string kind = text("kind"), buttons = text("buttons");
        auto k = kind == "warning"    ? platform::MessageKind::kWarning
                 : kind == "error"    ? platform::MessageKind::kError
                 : kind == "question" ? platform::MessageKind::kQuestion
                                      : platform::MessageKind::kInfo;
        auto b = buttons == "OkCancel" ? platform::MessageButtons::kOkCancel
                 : buttons == "YesNo"  ? platform::MessageButtons::kYesNo
                                       : platform::MessageButtons::kOk;
        if (!dialogs) dialogs = platform::make_dialogs();
        auto answer = dialogs->message(k, text("title"), text("message"), b);
        return nlohmann::json(answer == platform::MessageAnswer::kOk ||
                              answer == platform::MessageAnswer::kYes);
      });
  shell.register_command("app.version", RunOn::kMainThread,
                         [this](const nlohmann::json&, const CallContext&) -> CommandResult {
                           return nlohmann::json(ctx.package.version.text());
                         });
  auto emit_op = [this](bool to_target) {
    return [this, to_target](const nlohmann::json& args, const CallContext&) -> CommandResult {
      if (!args.is_object() || !args.contains("event") || !args["event"].is_string()) {
        return std::unexpected(std::string("event name must be a string"));
      }
      std::string target;
      if (to_target) {
        if (!args.contains("target") || !args["target"].is_string()) {
          return std::unexpected(std::string("event target must be a window label"));
        }
        target = args["target"];
      }
      std::string payload = args.contains("payload") ? args["payload"].dump() : "null";
      emit_now(target, args["event"], payload);
      return nlohmann::json(nullptr);
    };
  };
  shell.register_command("event.emit", RunOn::kMainThread, emit_op(false));
  shell.register_command("event.emit_to", RunOn::kMainThread, emit_op(true));
  shell.register_command(
      "window.set_size", RunOn::kMainThread,
      [this](const nlohmann::json& args, const CallContext& call) -> CommandResult {
        auto it = windows.find(call.window_label);
        if (it == windows.end()) return std::unexpected(std::string("window is gone"));
        auto length = [&](const char* name) -> std::optional<long> {
          auto v = args.is_object() ? args.find(name) : args.end();
          if (v == args.end() || !v->is_number()) return std::nullopt;
          double d = v->get<double>();
          if (!std::isfinite(d) || d > 1e6) return std::nullopt;
          return std::lround(d);
        };
        auto width = length("width"), height = length("height");
        if (!width || !height) {
          return std::unexpected(std::string("window size needs a width and a height"));
        }
        // The settings window never becomes smaller than its pages can be laid out in.
        gtk_window_resize(it->second->window_, static_cast<int>(std::max(*width, kMinWidth)),
                          static_cast<int>(std::max(*height, kMinHeight)));
        return nlohmann::json(nullptr);
      });
  shell.register_command("window.start_dragging", RunOn::kMainThread,
                         [this](const nlohmann::json&, const CallContext& call) -> CommandResult {
                           auto it = windows.find(call.window_label);
                           if (it == windows.end())
                             return std::unexpected(std::string("window is gone"));
                           auto press = held_press(*it->second);
                           if (!press) {
                             log::debug(kShellTarget, "window drag not started: no button held",
                                        {{"window", call.window_label}});
                             return nlohmann::json(nullptr);
                           }
                           gtk_window_begin_move_drag(it->second->window_,
                                                      static_cast<gint>(press->button),
                                                      press->x_root, press->y_root, press->time);
                           return nlohmann::json(nullptr);
                         });
  shell.register_command(
      "window.start_resize_dragging", RunOn::kMainThread,
      [this](const nlohmann::json& args, const CallContext& call) -> CommandResult {
        static const std::pair<std::string_view, GdkWindowEdge> kEdges[] = {
            {"North", GDK_WINDOW_EDGE_NORTH},
            {"South", GDK_WINDOW_EDGE_SOUTH},
            {"East", GDK_WINDOW_EDGE_EAST},
            {"West", GDK_WINDOW_EDGE_WEST},
            {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST},
            {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST},
            {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST},
            {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST}};
        auto it = windows.find(call.window_label);
        if (it == windows.end()) return std::unexpected(std::string("window is gone"));
        std::string dir =
            args.is_object() && args.contains("direction") && args["direction"].is_string()
                ? args["direction"].get<std::string>()
                : std::string();
        const GdkWindowEdge* edge = nullptr;
        for (auto& [name, e] : kEdges) {
          if (name == dir) edge = &e;
        }
        if (!edge) return std::unexpected("unknown resize direction " + dir);
        auto press = held_press(*it->second);
        if (!press) {
          log::debug(kShellTarget, "resize drag not started: no button held",
                     {{"window", call.window_label}});
          return nlohmann::json(nullptr);
        }
        gtk_window_begin_resize_drag(it->second->window_, *edge, static_cast<gint>(press->button),
                                     press->x_root, press->y_root, press->time);
        return nlohmann::json(nullptr);
      });
}

}  // namespace korvel::webshell
