// Real web views under the virtual display: the bridge, the page policy, the asset scheme
// and navigation, with GLib criticals fatal.
#include "app/webshell/shell.hpp"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/gtk/glib_support.hpp"
#include "app/webshell/asset_scope.hpp"
#include "app/webshell/test_assets.hpp"
#include "core/base/process.hpp"
#include "core/base/runtime.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/korvel_process.hpp"
#include "tests/support/testing.hpp"
#include "tests/support/xvfb.hpp"

// Last: X11's headers define macros (None, Status, …) that clash with the test framework's.
#include <gdk/gdkx.h>

namespace korvel::webshell {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
// Generous: a first page can take half a minute when many web views start on a busy machine.
constexpr auto kShellDeadline = std::chrono::seconds(90);

// The page commands these tests send, granted as korvel grants them: the fixture pages
// report ready from every window, a flyout is measured from the overlay, and the bar checks
// for updates (a command no test registers).
constexpr PageCommandGrant kGrants[] = {
    {"check_update", "B---"},
    {"get_ui_state", "BNOS"},
    {"measure_flyout", "--O-"},
    {"surface_ready", "BNOS"},
};

// Serves one fixed page over HTTP on 127.0.0.1 until it goes; for frames from another origin.
// Each connection has its own thread: the browser may open a connection it sends nothing on
// (to have one ready), and a server that waits on it would never answer the real request.
class LoopbackPage {
 public:
  explicit LoopbackPage(std::string body) : body_(std::move(body)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] {
      for (;;) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        std::lock_guard lock(mutex_);
        clients_.push_back(c);
        answering_.emplace_back([this, c] { answer(c); });
      }
    });
  }
  ~LoopbackPage() {
    ::shutdown(fd_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (int c : clients_) ::shutdown(c, SHUT_RDWR);
    }
    for (auto& t : answering_) t.join();
    for (int c : clients_) ::close(c);
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  int port() const { return port_; }
  // Requests answered so far.
  int hits() const { return hits_.load(); }

 private:
  void answer(int c) {
    char buf[4096];
    std::string req;
    while (req.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) return;
      req.append(buf, size_t(n));
    }
    ++hits_;
    std::string resp =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
        "Content-Length: " +
        std::to_string(body_.size()) + "\r\n\r\n" + body_;
    (void)!::write(c, resp.data(), resp.size());
    ::shutdown(c, SHUT_WR);
  }

  std::string body_;
  std::atomic<int> hits_ = 0;
  int fd_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<int> clients_;
  std::vector<std::thread> answering_;
  std::thread acceptor_;
};

class ShellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::VirtualDisplay::shared();
    static bool gtk = [] {
      if (auto r = gtk::init_gtk(); !r) throw std::runtime_error(r.error().message());
      g_log_set_always_fatal(GLogLevelFlags(G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL));
      return true;
    }();
    (void)gtk;
  }

  void SetUp() override {
    auto ctx = build_context(AssetProvider(fixture_assets()), kGrants);
    ASSERT_TRUE(ctx) << ctx.error();
    ctx_ = std::make_unique<AppContext>(std::move(*ctx));
    // The web processes run with korvel's extension, as korvel's do.
    auto shell = Shell::create(
        *ctx_, rt_, main_,
        {.home = home_.path(),
         .web_process_extensions = fs::path(KORVEL_WEB_PROCESS_MODULE).parent_path()});
    ASSERT_TRUE(shell) << shell.error();
    shell_ = std::move(*shell);
    shell_->register_command("surface_ready", RunOn::kMainThread,
                             [this](const Json& args, const CallContext& call) -> CommandResult {
                               ready_[call.window_label] = args.value("page", "");
                               return Json(nullptr);
                             });
  }

  void TearDown() override {
    shell_.reset();
    // Let the views' teardown finish before the next test builds new ones.
    gtk::spin_until([] { return false; }, std::chrono::milliseconds(0));
  }

  Window* open(std::string label, std::string page = "index.html") {
    WindowDefinition def;
    def.label = label;
    def.page = page;
    def.visible = false;
    auto w = shell_->create_window(def);
    if (!w) throw std::runtime_error(w.error().message());
    // What went wrong with the page, for the message when it never reports ready.
    std::string& failure = load_failures_[label];
    failure.clear();
    g_signal_connect(
        (*w)->web_view(), "load-failed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* e, gpointer out) {
          *static_cast<std::string*>(out) += std::string(uri ? uri : "?") + ": " + e->message +
                                             " (" + std::to_string(e->code) + "); ";
          return FALSE;
        }),
        &failure);
    g_signal_connect((*w)->web_view(), "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, int reason, gpointer out) {
                       *static_cast<std::string*>(out) +=
                           "terminated " + std::to_string(reason) + "; ";
                     }),
                     &failure);
    std::string path = "/" + page.substr(0, page.find('?'));
    if (!gtk::spin_until([&] { return ready_.contains(label) && ready_[label] == path; },
                         kShellDeadline)) {
      WebKitWebView* v = (*w)->web_view();
      const char* uri = webkit_web_view_get_uri(v);
      throw std::runtime_error(
          "page " + page + " of " + label + " did not report ready (uri " + (uri ? uri : "none") +
          ", loading " + std::to_string(webkit_web_view_is_loading(v)) + ", progress " +
          std::to_string(webkit_web_view_get_estimated_load_progress(v)) + ", responsive " +
          std::to_string(webkit_web_view_get_is_web_process_responsive(v)) + ", ready " +
          (ready_.contains(label) ? ready_[label] : std::string("none")) + ", failures " + failure +
          ")");
    }
    return *w;
  }

  // Runs `body` as an async function in the page's main frame and returns its JSON result,
  // or the text of the exception it threw.
  std::expected<Json, std::string> js(Window* w, const std::string& body) {
    struct Out {
      bool done = false;
      std::expected<Json, std::string> result = std::unexpected(std::string("no answer"));
    } out;
    webkit_web_view_call_async_javascript_function(
        w->web_view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* res, gpointer data) {
          auto* o = static_cast<Out*>(data);
          gtk::GErrorPtr error;
          gtk::GRef<JSCValue> v =
              gtk::adopt_gref(webkit_web_view_call_async_javascript_function_finish(
                  WEBKIT_WEB_VIEW(view), res, gtk::GErrorOut(error)));
          if (!v) {
            o->result = std::unexpected(std::string(error->message));
          } else {
            gtk::GCharPtr text{jsc_value_is_undefined(v.get()) ? nullptr
                                                               : jsc_value_to_json(v.get(), 0)};
            o->result = text ? Json::parse(text.get()) : Json(nullptr);
          }
          o->done = true;
        },
        &out);
    if (!gtk::spin_until([&] { return out.done; }, kShellDeadline))
      return std::unexpected(std::string("timed out"));
    return out.result;
  }

  // invoke() from the page: {"ok": result} or {"err": text}.
  Json invoke(Window* w, const std::string& cmd, const Json& args = Json::object()) {
    auto r =
        js(w, "try { return {ok: await window.__KORVEL_INTERNALS__.invoke(" + Json(cmd).dump() +
                  ", " + args.dump() + ")}; } catch (e) { return {err: String(e)}; }");
    if (!r) throw std::runtime_error(r.error());
    return *r;
  }

  testing::ScratchDir home_;
  base::Runtime rt_;
  gtk::GlibMainThread main_;
  std::unique_ptr<AppContext> ctx_;
  // Each window's load failures by label; the views write to them until they are destroyed.
  std::map<std::string, std::string> load_failures_;
  std::unique_ptr<Shell> shell_;
  std::map<std::string, std::string> ready_;
};

// The web processes this test process started, by their process ids.
std::vector<int> own_web_processes() {
  std::vector<int> found;
  for (pid_t pid : testing::descendants_of(::getpid())) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (std::getline(comm, name) && name.starts_with("WebKitWebProces")) found.push_back(pid);
  }
  return found;
}

// The engine loads korvel's extension into the web process before its pages, and the
// extension slows the allocator's scavenger there as korvel does in its own process: the
// module's entry point, called here where the engine's allocator is loaded as well, moves the
// default period to once a second and leaves any other value alone.
TEST_F(ShellTest, WebProcessesRunKorvelsExtension) {
  open("bar");
  // A web process that ends between the listing and the reading of its map cannot be checked
  // (its map reads empty) and is skipped; every one still running is checked.
  int checked = 0;
  for (int pid : own_web_processes()) {
    const std::string all = testing::read_file("/proc/" + std::to_string(pid) + "/maps");
    if (all.empty()) continue;
    ++checked;
    EXPECT_NE(all.find(fs::path(KORVEL_WEB_PROCESS_MODULE).filename().string()), std::string::npos)
        << "web process " << pid;
  }
  ASSERT_GT(checked, 0) << "no web process of this test is running";

  void* module = dlopen(KORVEL_WEB_PROCESS_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto* initialize =
      reinterpret_cast<void (*)(void*)>(dlsym(module, "webkit_web_extension_initialize"));
  auto* period = static_cast<double*>(dlsym(RTLD_DEFAULT, "pas_scavenger_period_in_milliseconds"));
  ASSERT_NE(initialize, nullptr);
  ASSERT_NE(period, nullptr);
  const double before = *period;
  for (auto [from, to] : {std::pair{100.0, 1000.0}, {250.0, 250.0}, {1000.0, 1000.0}}) {
    *period = from;
    initialize(nullptr);
    EXPECT_EQ(*period, to) << "from " << from;
  }
  *period = before;
  dlclose(module);
}

TEST_F(ShellTest, GrantedCommandsRunAndOthersAreRefusedBeforeAnyHandler) {
  std::atomic<int> runs = 0;
  shell_->register_command("measure_flyout", RunOn::kMainThread,
                           [&](const Json& args, const CallContext& call) -> CommandResult {
                             ++runs;
                             return Json{{"from", call.window_label}, {"echo", args}};
                           });
  shell_->register_async_command(
      "get_ui_state", [&](Json args, CallContext call) -> boost::asio::awaitable<CommandResult> {
        ++runs;
        co_await base::sleep_for(std::chrono::milliseconds(1));
        if (args.contains("fail"))
          co_return std::unexpected(std::string("state is not ready; retry"));
        co_return Json{{"role", call.window_label}};
      });
  Window* overlay = open("overlay");
  Window* bar = open("bar");
  EXPECT_EQ(bar->label(), "bar");

  EXPECT_EQ(invoke(overlay, "measure_flyout", {{"w", 3}}),
            (Json{{"ok", {{"from", "overlay"}, {"echo", {{"w", 3}}}}}}));
  EXPECT_EQ(invoke(bar, "get_ui_state"), (Json{{"ok", {{"role", "bar"}}}}));
  EXPECT_EQ(invoke(bar, "get_ui_state", {{"fail", true}}),
            (Json{{"err", "state is not ready; retry"}}));
  EXPECT_EQ(runs, 3);

  // The bar lacks measure_flyout although the overlay holding it is open.
  EXPECT_EQ(invoke(bar, "measure_flyout"),
            (Json{{"err", "Command measure_flyout not allowed by ACL"}}));
  // Granted but with no handler registered.
  EXPECT_EQ(invoke(bar, "check_update"), (Json{{"err", "Command check_update not found"}}));
  EXPECT_EQ(invoke(bar, "no_such_command"),
            (Json{{"err", "Command no_such_command not allowed by ACL"}}));

  // Posting straight to the handler without this launch's key.
  auto keyless = js(overlay,
                    "try { const t = await window.webkit.messageHandlers.korvel.postMessage("
                    "{cmd: 'measure_flyout', args: {}, key: 'guess'}); return JSON.parse(t); }"
                    " catch (e) { return {thrown: String(e)}; }");
  ASSERT_TRUE(keyless) << keyless.error();
  EXPECT_EQ(*keyless, (Json{{"err", "Command measure_flyout not allowed by ACL"}}));
  EXPECT_EQ(runs, 3);
}

TEST_F(ShellTest, FramesFromAnotherOriginHaveNoBridgeAndNoKey) {
  std::atomic<int> runs = 0;
  shell_->register_command("measure_flyout", RunOn::kMainThread,
                           [&](const Json&, const CallContext&) -> CommandResult {
                             ++runs;
                             return Json(nullptr);
                           });
  LoopbackPage frame(R"(<!doctype html><script>
    (async () => {
      const report = { internals: typeof window.__KORVEL_INTERNALS__ };
      // No dialog of WebKit's own shows for a frame, so neither call waits for an answer.
      report.alert = alert("frame") === undefined;
      report.confirm = confirm("frame");
      try { report.parent = typeof parent.__KORVEL_INTERNALS__.invoke; } catch (e) { report.parent = "blocked"; }
      try {
        const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.korvel;
        report.post = h ? JSON.parse(await h.postMessage({cmd: "measure_flyout", args: {}, key: ""})) : "absent";
      } catch (e) { report.post = "threw"; }
      parent.postMessage(report, "*");
    })();
  </script>)");
  // The pages frame only the embed server's origin; the loopback page stands in for it.
  ctx_->set_embed_origin("http://127.0.0.1:" + std::to_string(frame.port()));
  Window* overlay = open("overlay", "index.html?frame=" + percent_encode_component(frame.url()));
  Json report;
  ASSERT_TRUE(gtk::spin_until(
      [&] {
        auto r = js(overlay, "return window.__probe.frames;");
        if (r && r->is_array() && !r->empty()) report = (*r)[0];
        return !report.is_null();
      },
      kShellDeadline));
  EXPECT_EQ(report["internals"], "undefined");
  EXPECT_EQ(report["alert"], true);
  EXPECT_EQ(report["confirm"], false);
  EXPECT_EQ(report["parent"], "blocked");
  if (report["post"].is_object()) {
    EXPECT_EQ(report["post"], (Json{{"err", "Command measure_flyout not allowed by ACL"}}));
  }
  EXPECT_EQ(runs, 0);
}

TEST_F(ShellTest, AlertAndConfirmAreRefusedWithoutBlocking) {
  std::atomic<int> runs = 0;
  shell_->register_command("dialog.message", RunOn::kMainThread,
                           [&](const Json&, const CallContext&) -> CommandResult {
                             ++runs;
                             return Json(true);
                           });
  Window* bar = open("bar");
  auto r = js(bar, R"(
      window.__refusals = [];
      window.addEventListener("unhandledrejection", (e) => {
        window.__refusals.push(String(e.reason));
        e.preventDefault();
      });
      return { alert: alert("x") === undefined, confirm: confirm("y") };)");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (Json{{"alert", true}, {"confirm", false}}));
  Json refusals;
  EXPECT_TRUE(gtk::spin_until(
      [&] {
        auto got = js(bar, "return window.__refusals;");
        if (got) refusals = *got;
        return refusals.size() >= 2;
      },
      kShellDeadline));
  EXPECT_EQ(refusals, (Json{"Command dialog.message not allowed by ACL",
                            "Command dialog.message not allowed by ACL"}));
  EXPECT_EQ(runs, 0);
}

// The first window's page load starts the shared web process; the windows made meanwhile load
// their pages once it has, and still do when the first window goes before its page is in.
TEST_F(ShellTest, WindowsMadeWhileTheWebProcessStartsLoadTheirPages) {
  for (const char* label : {"bar", "overlay", "settings"}) {
    WindowDefinition def;
    def.label = label;
    def.visible = false;
    ASSERT_TRUE(shell_->create_window(def)) << label;
  }
  shell_->destroy_window("bar");
  EXPECT_TRUE(gtk::spin_until(
      [&] { return ready_["overlay"] == "/index.html" && ready_["settings"] == "/index.html"; },
      kShellDeadline))
      << "overlay: " << ready_["overlay"] << ", settings: " << ready_["settings"];
  EXPECT_FALSE(ready_.contains("bar"));
}

TEST_F(ShellTest, EventsReachTheirTargetWindowOrEvery) {
  Window* bar = open("bar");
  Window* settings = open("settings");
  shell_->emit_to("settings", "probe-event", R"({"n":1})");
  shell_->emit("probe-event", R"({"n":2})");
  // From a page: the settings window sends to the bar.
  EXPECT_EQ(invoke(settings, "event.emit_to",
                   {{"target", "bar"}, {"event", "probe-event"}, {"payload", 3}}),
            (Json{{"ok", nullptr}}));
  auto events = [&](Window* w) {
    Json got;
    gtk::spin_until(
        [&] {
          auto r = js(w, "return window.__probe.events;");
          if (r) got = *r;
          return got.size() >= 3;
        },
        std::chrono::seconds(5));
    return got;
  };
  // Listeners filtered to their own window get only what was addressed to it.
  EXPECT_EQ(events(settings), Json::parse(R"([{"event":"probe-event","payload":{"n":1}},
      {"self":{"event":"probe-event","payload":{"n":1}}},{"event":"probe-event","payload":{"n":2}}])"));
  EXPECT_EQ(events(bar), Json::parse(R"([{"event":"probe-event","payload":{"n":2}},
      {"event":"probe-event","payload":3},{"self":{"event":"probe-event","payload":3}}])"));
  EXPECT_EQ(invoke(bar, "app.version"), (Json{{"ok", "1.5.0"}}));
  EXPECT_EQ(invoke(bar, "window.set_size", {{"width", 700}, {"height", 500}}),
            (Json{{"err", "Command window.set_size not allowed by ACL"}}));
  EXPECT_EQ(invoke(settings, "window.set_size", {{"width", 700}, {"height", 500}}),
            (Json{{"ok", nullptr}}));
}

TEST_F(ShellTest, TheSettingsWindowSizesItselfInWholeLogicalPixelsNeverBelowItsMinimum) {
  Window* settings = open("settings");
  settings->show();
  auto size_becomes = [&](std::pair<int, int> wanted) {
    return gtk::spin_until([&] { return settings->size() == wanted; }, kShellDeadline);
  };
  EXPECT_EQ(invoke(settings, "window.set_size", {{"width", 300}, {"height", 200.4}}),
            (Json{{"ok", nullptr}}));
  EXPECT_TRUE(size_becomes({640, 480})) << settings->size().first << "x" << settings->size().second;
  EXPECT_EQ(invoke(settings, "window.set_size", {{"width", 700.6}, {"height", 520}}),
            (Json{{"ok", nullptr}}));
  EXPECT_TRUE(size_becomes({701, 520})) << settings->size().first << "x" << settings->size().second;
  EXPECT_EQ(invoke(settings, "window.set_size", {{"width", "wide"}, {"height", 520}}),
            (Json{{"err", "window size needs a width and a height"}}));
  // Without a held button there is nothing to drag from: the call starts nothing.
  EXPECT_EQ(invoke(settings, "window.start_dragging"), (Json{{"ok", nullptr}}));
  EXPECT_EQ(invoke(settings, "window.start_resize_dragging", {{"direction", "SouthEast"}}),
            (Json{{"ok", nullptr}}));
  EXPECT_EQ(invoke(settings, "window.start_resize_dragging", {{"direction", "Up"}}),
            (Json{{"err", "unknown resize direction Up"}}));
  EXPECT_TRUE(size_becomes({701, 520}));
}

// The bar's definition asks for 800×600 but the bar is placed as a thin strip: a window the
// user cannot resize must still take the size it is given, larger or smaller, or its empty
// part covers what lies behind it.
TEST_F(ShellTest, AFixedSizeWindowTakesTheSizeItIsGivenBelowItsDefinition) {
  WindowDefinition def;
  def.label = "bar";
  def.resizable = false;
  def.width = 800;
  def.height = 600;
  auto created = shell_->create_window(def);
  ASSERT_TRUE(created) << created.error();
  Window* bar = *created;
  bar->resize(1200, 64);
  bar->show();
  auto on_screen = [&] {
    int w = 0, h = 0;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(bar->gtk_window()));
    if (gdk) gdk_window_get_geometry(gdk, nullptr, nullptr, &w, &h);
    return std::pair{w, h};
  };
  EXPECT_TRUE(gtk::spin_until(
      [&] {
        return on_screen() == std::pair{1200, 64};
      },
      kShellDeadline))
      << on_screen().first << "x" << on_screen().second;
  bar->resize(300, 40);
  EXPECT_TRUE(gtk::spin_until(
      [&] {
        return on_screen() == std::pair{300, 40};
      },
      kShellDeadline))
      << on_screen().first << "x" << on_screen().second;
}

TEST_F(ShellTest, ThePolicyStopsInlineScriptsAndConnectionsButKeepsStyles) {
  Window* bar = open("bar", "inline.html");
  auto r = js(bar, R"(
      let fetched = "no";
      try { await fetch("/index.html"); fetched = "yes"; } catch (e) {}
      return { inline: window.__inlineRan === true, module: window.__probe.module, fetched,
               color: getComputedStyle(document.getElementById("styled")).color,
               lazy: (await import("/assets/lazy.js")).lazy };)");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (Json{{"inline", false},
                      {"module", true},
                      {"fetched", "no"},
                      {"color", "rgb(1, 2, 3)"},
                      {"lazy", 42}}));
}

TEST_F(ShellTest, TheAssetSchemeServesOnlyTheScope) {
  testing::write_file(home_ / ".korvel/data/p/ok.svg",
                      R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>)");
  testing::write_file(home_ / ".korvel/config.svg",
                      R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>)");
  Window* bar = open("bar");
  auto load = [&](const fs::path& p) {
    std::string url = "korvel-asset://localhost/" + percent_encode_component(p.native());
    auto r = js(bar,
                "return await new Promise((done) => { const i = new Image();"
                " i.onload = () => done('loaded'); i.onerror = () => done('failed'); i.src = " +
                    Json(url).dump() + "; });");
    return r ? r->get<std::string>() : r.error();
  };
  EXPECT_EQ(load(home_ / ".korvel/data/p/ok.svg"), "loaded");
  EXPECT_EQ(load(home_ / ".korvel/config.svg"), "failed");
  EXPECT_EQ(load(home_ / ".korvel/data/p/../../config.svg"), "failed");
}

// A local file that changes on disk is read anew by the next request for it, even within
// the same page (a memory cache in the web process would serve the old one).
TEST_F(ShellTest, TheAssetSchemeServesALocalFileAnewAfterItChanged) {
  auto svg = [](int width) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
           "\" height=\"4\"/>";
  };
  fs::path file = home_ / ".korvel/data/p/changing.svg";
  testing::write_file(file, svg(4));
  Window* bar = open("bar");
  std::string url = "korvel-asset://localhost/" + percent_encode_component(file.native());
  auto width = [&] {
    auto r = js(bar,
                "return await new Promise((done) => { const i = new Image();"
                " i.onload = () => done(i.naturalWidth); i.onerror = () => done(-1); i.src = " +
                    Json(url).dump() + "; });");
    return r ? r->get<int>() : -2;
  };
  EXPECT_EQ(width(), 4);
  testing::write_file(file, svg(8));
  EXPECT_EQ(width(), 8);
}

TEST_F(ShellTest, NavigationAwayFromKorvelsPagesIsRefused) {
  testing::CaptureLogs logs;
  Window* bar = open("bar");
  (void)js(bar, "location.href = 'https://example.invalid/'; return 1;");
  ASSERT_TRUE(gtk::spin_until([&] { return !logs.with_message("navigation refused").empty(); },
                              kShellDeadline));
  auto uri = js(bar, "return location.href;");
  ASSERT_TRUE(uri);
  EXPECT_EQ(*uri, "korvel://localhost/index.html");
}

TEST_F(ShellTest, AnEmbedWrapperFramesItsHttpsPlayerAndNoOtherFrameGetsThrough) {
  testing::CaptureLogs logs;
  testing::HttpsServer media(home_.path());
  media.route("/player", testing::HttpsReply::text(200, "text/html", "<p>player</p>"));
  media.route("/nested", testing::HttpsReply::text(200, "text/html", "<p>nested</p>"));
  const std::string host = "https://127.0.0.1:" + std::to_string(media.port());
  const std::string player = host + "/player?v=1";
  // The wrapper page frames the player it was asked for and, unasked, another https page.
  LoopbackPage wrapper("<!doctype html><iframe src=\"" + player + "\"></iframe><iframe src=\"" +
                       host + "/nested\"></iframe>");
  LoopbackPage other("<!doctype html><p>another loopback port</p>");
  ctx_->set_embed_origin("http://127.0.0.1:" + std::to_string(wrapper.port()));

  // A frame to a loopback port other than the embed server's: WebKit never asks for it.
  Window* bar = open("bar", "index.html?frame=" + percent_encode_component(other.url()));
  // The media host's certificate comes from the test's own authority.
  webkit_website_data_manager_set_tls_errors_policy(
      webkit_web_view_get_website_data_manager(bar->web_view()), WEBKIT_TLS_ERRORS_POLICY_IGNORE);
  const std::string embed = wrapper.url() + "tok/embed?src=" + percent_encode_component(player) +
                            "&title=" + percent_encode_component("A player");
  Window* overlay = open("overlay", "index.html?frame=" + percent_encode_component(embed));

  auto asked = [&](std::string_view target) {
    auto got = media.requests();
    return std::any_of(got.begin(), got.end(), [&](const testing::HttpsRequest& r) {
      return r.method == "GET" && r.target == target;
    });
  };
  EXPECT_TRUE(gtk::spin_until([&] { return asked("/player?v=1"); }, kShellDeadline));
  EXPECT_TRUE(gtk::spin_until(
      [&] {
        for (const auto& line : logs.with_message("navigation refused"))
          if (line.field("url") == host + "/nested") return true;
        return false;
      },
      kShellDeadline));
  EXPECT_FALSE(asked("/nested"));
  EXPECT_EQ(wrapper.hits(), 1);
  EXPECT_EQ(other.hits(), 0);

  // The player's address is for the wrapper's frame only: neither window itself goes there,
  // not even the one whose wrapper asked for it.
  auto refused_player = [&] {
    std::size_t n = 0;
    for (const auto& line : logs.with_message("navigation refused"))
      if (line.field("url") == player) ++n;
    return n;
  };
  (void)js(bar, "location.href = " + Json(player).dump() + "; return 1;");
  EXPECT_TRUE(gtk::spin_until([&] { return refused_player() == 1; }, kShellDeadline));
  (void)js(overlay, "location.href = " + Json(player).dump() + "; return 1;");
  EXPECT_TRUE(gtk::spin_until([&] { return refused_player() == 2; }, kShellDeadline));
  for (Window* w : {bar, overlay}) {
    auto uri = js(w, "return location.href;");
    ASSERT_TRUE(uri);
    EXPECT_TRUE(uri->get<std::string>().starts_with("korvel://localhost/index.html")) << *uri;
  }
  webkit_website_data_manager_set_tls_errors_policy(
      webkit_web_view_get_website_data_manager(bar->web_view()), WEBKIT_TLS_ERRORS_POLICY_FAIL);
}

TEST_F(ShellTest, AWindowAskedForTheFocusWhileItsPageLoadsShowsOnceItHasLoaded) {
  auto make = [&](std::string label) {
    WindowDefinition def;
    def.label = std::move(label);
    def.page = "index.html";
    def.visible = false;
    auto w = shell_->create_window(def);
    if (!w) throw std::runtime_error(w.error().message());
    return *w;
  };
  Window* shown = make("settings");
  Window* hidden = make("overlay");
  shown->focus_once_loaded();
  hidden->focus_once_loaded();
  // Nothing has loaded before the main loop runs.
  EXPECT_FALSE(shown->visible());
  hidden->hide();
  ASSERT_TRUE(gtk::spin_until([&] { return shown->loaded() && hidden->loaded(); }, kShellDeadline));
  EXPECT_TRUE(shown->visible());
  EXPECT_FALSE(hidden->visible()) << "a hide before the load cancels the focus";
  // A loaded window takes the focus at once.
  hidden->focus_once_loaded();
  EXPECT_TRUE(hidden->visible());
}

TEST_F(ShellTest, AShownWindowPaintsItsPage) {
  Window* bar = open("bar");
  gtk_window_move(bar->gtk_window(), 0, 0);
  bar->show();
  EXPECT_TRUE(bar->visible());
  // The fixture page's background colour covers much of the screen once it is drawn. xwd
  // grabs the server while it reads, so the loop runs a while between two pictures.
  auto deadline = std::chrono::steady_clock::now() + kShellDeadline;
  size_t blue = 0;
  while (blue < 100 * 100 && std::chrono::steady_clock::now() < deadline) {
    gtk::spin_until([] { return false; }, std::chrono::milliseconds(300));
    blue = testing::capture_root(testing::VirtualDisplay::shared()).count(0x204080);
  }
  EXPECT_GE(blue, 100u * 100u);
}

// A window of this process that offers one file for dragging, as a file manager does.
class FileSource {
 public:
  explicit FileSource(const std::string& uri) : uri_(uri) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 160, 160);
    gtk_window_move(GTK_WINDOW(window_), 40, 40);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window_), box);
    GtkTargetEntry files{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &files, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-begin", G_CALLBACK(&FileSource::on_begin), this);
    g_signal_connect(box, "drag-end", G_CALLBACK(&FileSource::on_end), this);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(&FileSource::on_data_get), this);
    gtk_widget_add_events(box, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
    g_signal_connect(box, "enter-notify-event", G_CALLBACK(&FileSource::on_crossing), this);
    g_signal_connect(box, "leave-notify-event", G_CALLBACK(&FileSource::on_crossing), this);
    gtk_widget_show_all(window_);
  }
  ~FileSource() { gtk_widget_destroy(window_); }
  GtkWidget* widget() const { return window_; }
  // `inside`: the pointer is over the window, so a press there reaches it.
  bool began = false, ended = false, inside = false;

 private:
  static gboolean on_crossing(GtkWidget*, GdkEventCrossing* event, gpointer self) {
    static_cast<FileSource*>(self)->inside = event->type == GDK_ENTER_NOTIFY;
    return FALSE;
  }
  static void on_begin(GtkWidget*, GdkDragContext*, gpointer self) {
    static_cast<FileSource*>(self)->began = true;
  }
  static void on_end(GtkWidget*, GdkDragContext*, gpointer self) {
    static_cast<FileSource*>(self)->ended = true;
  }
  static void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint,
                          gpointer self) {
    gchar* uris[] = {static_cast<FileSource*>(self)->uri_.data(), nullptr};
    gtk_selection_data_set_uris(data, uris);
  }

  std::string uri_;
  GtkWidget* window_;
};

// The X window of a shown top-level, for pointer moves relative to it.
std::string x_window_of(GtkWidget* toplevel) {
  EXPECT_TRUE(gtk::spin_until([&] { return gtk_widget_get_mapped(toplevel); }, kShellDeadline));
  return std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(toplevel)));
}

TEST_F(ShellTest, FilesDroppedOnAWindowReachItsPageAndEveryStepIsAWindowEvent) {
  std::vector<std::pair<std::string, WindowEvent>> drags;
  shell_->set_window_event_handler([&](const std::string& label, const WindowEvent& event) {
    if (event.kind != WindowEventKind::kDragOver && event.kind >= WindowEventKind::kDragEntered)
      drags.emplace_back(label, event);
  });
  auto count = [&](WindowEventKind kind) {
    return std::count_if(drags.begin(), drags.end(),
                         [&](const auto& d) { return d.second.kind == kind; });
  };
  Window* bar = open("bar");
  gtk_window_move(bar->gtk_window(), 440, 150);
  bar->show();
  ASSERT_TRUE(js(bar, R"(window.__drops = [];
      await window.__KORVEL_INTERNALS__.listen("drag-drop", (e) => window.__drops.push(e.payload));
      return null;)"));
  std::string file = (home_ / "a theme.json").native();
  FileSource source(gtk::GCharPtr(g_filename_to_uri(file.c_str(), nullptr, nullptr)).get());
  const std::string source_window = x_window_of(source.widget());
  const std::string bar_window = x_window_of(GTK_WIDGET(bar->gtk_window()));

  auto xdotool = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    auto p = testing::spawn_child({.argv = args,
                                   .env = testing::VirtualDisplay::shared().child_env(),
                                   .stdout_mode = base::Stdio::kNull,
                                   .stderr_mode = base::Stdio::kInherit});
    return p && gtk::spin_until([&] { return p->try_wait().has_value(); }, kShellDeadline);
  };
  // The pointer, as the user moves it, to a point of a window: the move is made relative to
  // the window where the server has it now, and made again until its effect shows, since the
  // window manager may still be placing a window that has just been mapped.
  auto move = [&](const std::string& window, int x, int y, const std::function<bool()>& then) {
    return gtk::spin_until(
        [&] {
          if (!xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y)}))
            return false;
          return gtk::spin_until(then, std::chrono::milliseconds(500));
        },
        kShellDeadline);
  };
  auto button = [&](const std::string& action, const std::function<bool()>& then) {
    return xdotool({action, "1"}) && gtk::spin_until(then, kShellDeadline);
  };
  ASSERT_TRUE(move(source_window, 80, 80, [&] { return source.inside; }));
  ASSERT_TRUE(button("mousedown", [] { return true; }));
  ASSERT_TRUE(move(source_window, 100, 100, [&] { return source.began; }));
  ASSERT_TRUE(
      move(bar_window, 100, 100, [&] { return count(WindowEventKind::kDragEntered) == 1; }));
  ASSERT_TRUE(move(source_window, 80, 140, [&] { return count(WindowEventKind::kDragLeft) == 1; }));
  ASSERT_TRUE(move(bar_window, 120, 90, [&] { return count(WindowEventKind::kDragEntered) == 2; }));
  ASSERT_TRUE(button("mouseup", [&] {
    auto drops = js(bar, "return window.__drops.filter((d) => d.type === 'drop');");
    return source.ended && drops && !drops->empty();
  }));

  // The page sees every step (the moves, as many as the server sent, left out here): it
  // styles its drop target while the file is over it. Each entry names the files; the drop
  // has them with where they were dropped, in the window's own pixels.
  EXPECT_EQ(*js(bar, "return window.__drops.filter((d) => d.type !== 'over');"),
            Json::parse(R"([{"type":"enter","paths":[)" + Json(file).dump() +
                        R"(],"position":{"x":100.0,"y":100.0}},
                {"type":"leave","paths":[],"position":null},
                {"type":"enter","paths":[)" +
                        Json(file).dump() +
                        R"(],"position":{"x":120.0,"y":90.0}},
                {"type":"drop","paths":[)" +
                        Json(file).dump() + R"(],"position":{"x":120.0,"y":90.0}}])"));
  std::vector<WindowEventKind> kinds;
  for (const auto& [label, event] : drags) {
    EXPECT_EQ(label, "bar");
    kinds.push_back(event.kind);
  }
  EXPECT_EQ(kinds, (std::vector{WindowEventKind::kDragEntered, WindowEventKind::kDragLeft,
                                WindowEventKind::kDragEntered, WindowEventKind::kDragDropped}));
  // The entry already names the files; the drop names them with its position.
  EXPECT_EQ(drags[0].second.drag.paths, std::vector{file});
  EXPECT_EQ(drags[3].second.drag.paths, std::vector{file});
  EXPECT_EQ(drags[3].second.drag.position, (std::pair{120.0, 90.0}));
}

}  // namespace
}  // namespace korvel::webshell
