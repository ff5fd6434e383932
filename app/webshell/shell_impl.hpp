// The shell's own state and the parts of it each of its files works on: the page and
// asset schemes (scheme_requests.cpp), the page loads while the web process starts
// (page_loads.cpp), what a page may open (page_navigation.cpp), the bridge of commands and
// events (command_bridge.cpp), the window events (window_events.cpp) and the shell's own
// operations (shell_operations.cpp). Only app/webshell includes it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/gtk/dialogs.hpp"
#include "app/gtk/glib_support.hpp"
#include "app/webshell/asset_scope.hpp"
#include "app/webshell/shell.hpp"
#include "core/base/random.hpp"

namespace korvel::webshell {

inline constexpr std::string_view kShellTarget = "korvel::webshell";
inline constexpr std::string_view kPagePrefix = "korvel://localhost/";

inline bool is_own_page(const char* uri) {
  return uri && std::string_view(uri).starts_with(kPagePrefix);
}

// The window system's side of a window's map (window.cpp): GTK's map event, the bound on
// waiting for it, and the window's end.
struct WindowMapWatch {
  static gboolean on_map_event(GtkWidget* widget, GdkEvent*, gpointer window);
  static gboolean on_viewable_look(gpointer window);
  static gboolean on_map_bound(gpointer window);
  // The window goes: nothing waits for its map any more.
  static void on_destroy(GtkWidget*, gpointer window);
};

// A registered command: where it runs and its handler.
struct Command {
  RunOn where = RunOn::kMainThread;
  CommandHandler sync;
  AsyncCommandHandler async;
};

struct Shell::Impl {
  const AppContext& ctx;
  base::Runtime& rt;
  base::MainThread& main;
  std::string key = base::random_hex(32);
  AssetScope scope;
  gtk::GRef<WebKitWebContext> web_context;
  // The first window's view starts the shared web process with its own page load. Until that
  // page has committed (or failed, or the process ended), the process is still starting: a
  // related view's page load issued then can be lost without any signal, so the windows made
  // meanwhile start their loads once it has (window label, page URI).
  WebKitWebView* starting = nullptr;
  // The starting view of a window that went before its page committed: kept, without its
  // window and its bridge, until the web process has started.
  gtk::GRef<WebKitWebView> orphan;
  std::vector<std::pair<std::string, std::string>> waiting_loads;
  gtk::GRef<GdkPixbuf> icon;  // the default window icon, over the context's pixels
  bool developer_extras = false;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
  std::map<std::string, Command, std::less<>> commands;
  WindowEventHandler window_events;
  std::unique_ptr<gtk::Dialogs> dialogs;  // made on the first message box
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

  // --- the page and asset schemes (scheme_requests.cpp) ----------------------------------
  // Runs `read` on the blocking pool, so that decoding or reading a file never holds the
  // main thread, then `finish(request, result)` back on the main thread, which is where a
  // scheme request is answered. The request is held until then.
  template <class Read, class Finish>
  void answer_off_main(WebKitURISchemeRequest* request, Read read, Finish finish);
  static void on_page_request(WebKitURISchemeRequest* request, gpointer data);
  static void on_asset_request(WebKitURISchemeRequest* request, gpointer data);

  // --- page loads (page_loads.cpp) --------------------------------------------------------
  // Loads the window's page now, or once the first window's page has committed. The first
  // window's load starts the web process.
  void load_page(Window& w, const std::string& uri, bool first);
  // The kept view with none of this shell's handlers left, and its reference; none when no
  // view is kept.
  WebKitWebView* release_orphan();
  // The web process has started (or will not): the loads that waited for it go out.
  void start_waiting_loads();
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer data);

  // --- navigation (page_navigation.cpp) ---------------------------------------------------
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  // WebKit's own script dialogs never show, whichever frame asks: korvel's pages have theirs
  // replaced by the message-box operation, and other frames get no dialog at all. A confirm
  // answers false, a prompt as if cancelled.
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer);

  // --- the bridge (command_bridge.cpp) ----------------------------------------------------
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data);
  void reply(WebKitScriptMessageReply* reply, JSCContext* js, const CommandResult& result);
  void handle_call(Window& w, JSCValue* value, WebKitScriptMessageReply* msg_reply);
  static CommandResult run_sync(const CommandHandler& h, const nlohmann::json& args,
                                const CallContext& call);
  void evaluate(Window& w, const std::string& script);
  void emit_now(const std::string& label, const std::string& event, const std::string& payload);

  // --- the shell's own operations (shell_operations.cpp) ----------------------------------
  void register_builtin_operations(Shell& shell);

  // --- window events (window_events.cpp) --------------------------------------------------
  void window_event(GtkWidget* window, const WindowEvent& event);
  // Every step of a file drag (entry, move, drop, leave) is a window event and reaches the
  // page as a `drag-drop` event: the page styles its drop target and keeps an auto-hidden
  // bar out while a file is over it, not only when it lands.
  void file_drag(GtkWidget* window, const WindowEvent& event);
  static gboolean on_delete_event(GtkWidget* window, GdkEvent*, gpointer data);
  static void on_destroy(GtkWidget* window, gpointer data);
  static gboolean on_focus_in(GtkWidget* window, GdkEvent*, gpointer data);
  static gboolean on_focus_out(GtkWidget* window, GdkEvent*, gpointer data);
  // Runs before the web view hands the press to its page, so a drag the page asks for in
  // its mousedown handler finds the press that caused it.
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data);
  // The press a drag starts from: the window's latest one while its button is still down.
  // A click that ended before the page asked starts nothing.
  static std::optional<Window::ButtonPress> held_press(const Window& w);
};

}  // namespace korvel::webshell
