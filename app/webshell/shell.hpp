// korvel's web-view shell: the windows by label, each with one web view of korvel's own
// pages; the page scheme that serves the asset table under the page policy; the asset
// scheme for local files inside the asset scope; and the bridge that carries commands from
// pages to native handlers (after the key and permission checks) and events back.
//
// Lives on the GTK main thread: create it, create windows and destroy it there. Commands
// may be registered before the first page loads; emit() may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "app/webshell/app_context.hpp"
#include "app/webshell/error.hpp"
#include "core/base/main_thread.hpp"
#include "core/base/runtime.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace korvel::webshell {

// Who sent a command: the label of the calling window.
struct CallContext {
  std::string window_label;
};

// JSON text a handler has already encoded; it goes into the answer as it is, without being
// parsed or encoded again. The handler vouches that it is one valid JSON value.
struct EncodedJson {
  std::string text;
};
// A handler's answer: its JSON result (a tree whose members keep the order they were written
// in, or encoded text), or the error text the page's call fails with.
using CommandReply = std::variant<nlohmann::ordered_json, EncodedJson>;
using CommandResult = std::expected<CommandReply, std::string>;
using CommandHandler = std::function<CommandResult(const nlohmann::json& args, const CallContext&)>;
using AsyncCommandHandler =
    std::function<boost::asio::awaitable<CommandResult>(nlohmann::json args, CallContext)>;

enum class RunOn { kMainThread, kRuntime };

class Shell;

// One top-level window with its web view. Lives on the main thread; owned by the Shell.
class Window {
 public:
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  // Shows the window without giving it the focus (the bar never steals it).
  void show();
  // Hides the window. A hide that comes while the window manager is still mapping the window
  // after a show is held until the window manager shows it (or a bound passes), then done; a
  // show in between cancels it. Unmapping a window the window manager is still mapping can
  // leave it unmapped for good after the next show, while GTK believes it shown.
  void hide();
  // Shows the window and gives it the keyboard focus.
  void focus();
  // The same once its page has loaded, at once when it has (a hide in between cancels it).
  // A new window mapped while its page still loads can hold the first paint back by 0.5 s or
  // 1 s: the engine waits for that paint on this thread while the page's files are served here.
  void focus_once_loaded();
  void move(int x, int y);
  void resize(int width, int height);
  void set_title(const std::string& title);
  // Shown, and no hide is held for the window manager's map.
  bool visible() const;
  // The window's position (while visible) and size, in logical pixels.
  std::optional<std::pair<int, int>> position() const;
  std::pair<int, int> size() const;
  // Whether the page finished loading (the load event of its main document).
  bool loaded() const { return loaded_; }

 private:
  friend class Shell;
  Window() = default;
  friend struct WindowMapWatch;
  // gtk_widget_show, and the wait for the window manager's map when it was hidden.
  void map_widget();
  // The window is shown (or the wait for it ran out): a held hide is done now.
  void mapped();
  void stop_map_sources();
  // A mouse button press on the page, as the window system reported it: a window drag or
  // resize drag the page asks for starts from it.
  struct ButtonPress {
    unsigned button = 0;
    int x_root = 0, y_root = 0;
    std::uint32_t time = 0;
  };
  std::string label_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool loaded_ = false;
  bool focus_on_load_ = false;
  // The user cannot resize it: its size is pinned by window-system hints, not by GTK's own
  // fixed-size mode, which never goes below the page's natural size.
  bool fixed_size_ = false;
  std::optional<ButtonPress> last_press_;
  // A show asked the window manager to map the window and it has not reported it mapped.
  bool mapping_ = false;
  // A hide came while mapping_; it is done once the window manager shows the window.
  bool hide_held_ = false;
  // The GLib source that ends the wait for the map should the window manager never map it.
  unsigned map_bound_ = 0;
  // The GLib source that looks again whether the window manager has shown the window.
  unsigned viewable_look_ = 0;
};

// What happened to a window outside korvel's own operations. Close requests never close a
// window by themselves; the handler decides. The drag kinds are files dragged from
// elsewhere over the window's page: entering it, moving over it, dropped on it, leaving it.
enum class WindowEventKind : unsigned char {
  kCloseRequested,
  kDestroyed,
  kFocusGained,
  kFocusLost,
  kDragEntered,
  kDragOver,
  kDragDropped,
  kDragLeft,
};

// The files of a drag and where the pointer is, in physical pixels from the window's
// top-left corner. The paths are known at the drop and, when the source hands them over
// early, from the entry on; a leave has neither.
struct FileDrag {
  std::vector<std::string> paths;
  std::optional<std::pair<double, double>> position;
};

struct WindowEvent {
  WindowEvent(WindowEventKind k) : kind(k) {}  // NOLINT: the kinds without details
  WindowEvent(WindowEventKind k, FileDrag d) : kind(k), drag(std::move(d)) {}
  WindowEventKind kind;
  FileDrag drag;  // the drag kinds only
};
// Called on the main thread with the window's label.
using WindowEventHandler = std::function<void(const std::string& label, const WindowEvent&)>;

struct ShellOptions {
  // The home folder the asset scope's "$HOME" stands for.
  std::filesystem::path home;
  // Show the web inspector's menu item (development only).
  bool developer_extras = false;
  // The folder of korvel's web process extension, which the engine loads into each web
  // process; none leaves the web processes as the engine makes them.
  std::optional<std::filesystem::path> web_process_extensions;
};

class Shell {
 public:
  // Sets up the shared web context, its schemes and the command key. GTK must be
  // initialised and `ctx`, `rt` and `main` must outlive the shell.
  [[nodiscard]] static std::expected<std::unique_ptr<Shell>, WebshellError> create(
      const AppContext& ctx, base::Runtime& rt, base::MainThread& main, ShellOptions options);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Registers the handler of the command `name`, replacing an earlier one. It runs only for
  // calls that passed the key and permission checks; `where` is where it runs.
  void register_command(std::string name, RunOn where, CommandHandler handler);
  // The same for a coroutine handler, which runs as a task on the runtime.
  void register_async_command(std::string name, AsyncCommandHandler handler);
  // Whether a handler is registered for the command `name` (page commands and the shell's
  // own operations).
  bool has_command(std::string_view name) const;

  // The handler of every window event of every window, replacing an earlier one. Main
  // thread.
  void set_window_event_handler(WindowEventHandler handler);

  // Sends the event with its JSON payload text to every window's page. Any thread.
  void emit(std::string event, std::string payload_json);
  // Sends the event to the window `label` only. Any thread.
  void emit_to(std::string label, std::string event, std::string payload_json);
  // The same, and `done` learns on the main thread whether a window `label` was there to
  // receive it (kNoWindowLabelled when not). Nothing runs once the shell is gone. Any thread.
  void emit_to(std::string label, std::string event, std::string payload_json,
               std::function<void(std::expected<void, WebshellError>)> done);

  // Creates the window `definition.label` on the main thread, hidden unless the definition
  // says visible, loading its page from the asset table. All windows share one web process.
  [[nodiscard]] std::expected<Window*, WebshellError> create_window(
      const WindowDefinition& definition);
  // The window with that label, or null.
  Window* window(std::string_view label) const;
  // Destroys the window with that label, if any. Main thread.
  void destroy_window(std::string_view label);

  // Evaluates `script` in the page of the window `label` and tells `done` whether it ran
  // without an exception (or kNoSuchWindow, or kFailed with the exception's text). Main
  // thread; `done` runs there too.
  void evaluate(const std::string& label, const std::string& script,
                std::function<void(std::expected<void, WebshellError>)> done);

  const AppContext& context() const { return ctx_; }
  base::Runtime& runtime() const;
  base::MainThread& main_thread() const;
  // Expires when the shell starts going (on the main thread): work posted to the main thread
  // that names this shell checks it before touching the shell.
  std::weak_ptr<const bool> lifetime() const;

  struct Impl;

 private:
  explicit Shell(const AppContext& ctx);
  const AppContext& ctx_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvel::webshell
