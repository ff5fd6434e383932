// From the overlay page's flyout measure to the overlay window shown at the flyout's
// rectangle, as the X server sees it, in a real shell on Xvfb with openbox; against a floor
// of a bare GTK window with the overlay's window properties, hidden, then sized, moved and
// shown the same way (goal: within 1.5× the floor).
//
// One run interleaves the two: each iteration shows the overlay once and the bare window
// once, in alternating order, each time at the other of two rectangles, so every sample is
// a real move, resize and map. A second connection to the display, on a thread of its own,
// watches the window's structure events and stamps the moment it is viewable with the
// wanted position and size; the time is from the call to that stamp. The figures are the
// medians of the samples.
#include <gtk/gtk.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/commands/overlay_commands.hpp"
#include "app/surfaces/overlay.hpp"
#include "bench/real_shell.hpp"

// After the shell: the X headers define macros (None, Bool) its names would clash with.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace {

using namespace korvel;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;
using nlohmann::json;

constexpr auto kWaitDeadline = std::chrono::seconds(10);

struct Frame {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Frame&, const Frame&) = default;
};

// Watches one window at a time on its own display connection: armed with a frame (or with
// none, for hidden), it stamps the first moment the window is viewable at that frame (or
// not viewable) after the arming.
class MapWatch {
 public:
  MapWatch() : x_(XOpenDisplay(nullptr)), wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (!x_) return;
    // The window manager's frames come and go with every map; their changes arrive here.
    XSelectInput(x_, DefaultRootWindow(x_), SubstructureNotifyMask);
    thread_ = std::thread([this] { loop(); });
  }
  ~MapWatch() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    poke();
    if (thread_.joinable()) thread_.join();
    if (x_) XCloseDisplay(x_);
    ::close(wake_);
  }
  bool ok() const { return x_ != nullptr; }

  void arm(::Window window, std::optional<Frame> want) {
    {
      std::lock_guard lock(mutex_);
      window_ = window;
      want_ = want;
      armed_ = true;
      seen_.reset();
      elsewhere_ = false;
    }
    poke();
  }
  // The stamp, once the armed state was seen.
  std::optional<Clock::time_point> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // Whether the window was seen viewable at another frame than the armed one.
  bool elsewhere() {
    std::lock_guard lock(mutex_);
    return elsewhere_;
  }
  // What the last look found, for a report: "x,y w×h" or "not viewable".
  std::string last() {
    std::lock_guard lock(mutex_);
    if (!last_) return "not viewable";
    return std::to_string(last_->x) + "," + std::to_string(last_->y) + " " +
           std::to_string(last_->width) + "x" + std::to_string(last_->height);
  }

 private:
  void poke() {
    std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }

  // The window's state now: its frame while viewable; none once it is hidden and the window
  // manager has let it go (it reparents the window to the root only after the unmap, and a
  // placement made before that would be undone by it).
  struct Look {
    std::optional<Frame> frame;
    bool released = false;
  };
  Look look(::Window window) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(x_, window, &a)) return {};
    if (a.map_state != IsViewable) {
      ::Window root = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      if (XQueryTree(x_, window, &root, &parent, &children, &count) && children) XFree(children);
      return {std::nullopt, parent == a.root};
    }
    int rx = 0, ry = 0;
    ::Window child = 0;
    XTranslateCoordinates(x_, window, a.root, 0, 0, &rx, &ry, &child);
    return {Frame{rx - a.border_width, ry - a.border_width, a.width, a.height}};
  }

  void loop() {
    ::Window selected = 0;
    for (;;) {
      ::Window window = 0;
      std::optional<Frame> want;
      bool armed = false;
      {
        std::lock_guard lock(mutex_);
        if (stop_) return;
        window = window_;
        want = want_;
        armed = armed_;
      }
      if (armed && window != selected) {
        XSelectInput(x_, window, StructureNotifyMask);
        selected = window;
      }
      while (XPending(x_)) {
        XEvent e;
        XNextEvent(x_, &e);
      }
      Look now_look = armed ? look(window) : Look{};
      auto now_state = now_look.frame;
      if (armed && now_state == want && (want || now_look.released)) {
        auto now = Clock::now();
        std::lock_guard lock(mutex_);
        last_ = now_state;
        if (armed_ && window_ == window) {
          armed_ = false;
          seen_ = now;
        }
        g_main_context_wakeup(nullptr);
      } else if (armed) {
        std::lock_guard lock(mutex_);
        last_ = now_state;
        if (now_state && want) {
          elsewhere_ = true;
          g_main_context_wakeup(nullptr);
        }
      }
      if (XPending(x_)) continue;
      pollfd fds[2] = {{ConnectionNumber(x_), POLLIN, 0}, {wake_, POLLIN, 0}};
      ::poll(fds, 2, -1);
      std::uint64_t n = 0;
      (void)!::read(wake_, &n, sizeof n);
    }
  }

  Display* x_;
  int wake_;
  std::thread thread_;
  std::mutex mutex_;
  bool stop_ = false, armed_ = false;
  ::Window window_ = 0;
  std::optional<Frame> want_;
  std::optional<Clock::time_point> seen_;
  std::optional<Frame> last_;
  bool elsewhere_ = false;
};

::Window xid(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk ? GDK_WINDOW_XID(gdk) : 0;
}

// A GTK window with what the overlay window has: no decorations, a fixed size, kept above,
// off the window lists, a transparent visual, a utility window to the window manager,
// shown without the focus. No web view.
GtkWindow* bare_window() {
  GtkWindow* w = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(w, "bare overlay floor");
  gtk_window_set_decorated(w, FALSE);
  gtk_window_set_skip_taskbar_hint(w, TRUE);
  gtk_window_set_skip_pager_hint(w, TRUE);
  gtk_window_set_keep_above(w, TRUE);
  gtk_window_set_accept_focus(w, TRUE);
  gtk_window_set_focus_on_map(w, FALSE);
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(w));
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen))
    gtk_widget_set_visual(GTK_WIDGET(w), rgba);
  gtk_widget_set_app_paintable(GTK_WIDGET(w), TRUE);
  gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_widget_realize(GTK_WIDGET(w));
  return w;
}

// What the overlay window does to be shown at `f`: a fixed size, the position, then mapped
// and raised with a user time of 0.
void show_bare(GtkWindow* w, const Frame& f) {
  GdkGeometry hints{};
  hints.min_width = hints.max_width = f.width;
  hints.min_height = hints.max_height = f.height;
  gtk_window_set_default_size(w, f.width, f.height);
  gtk_window_set_geometry_hints(w, nullptr, &hints,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_resize(w, f.width, f.height);
  gtk_window_move(w, f.x, f.y);
  gtk_window_set_focus_on_map(w, FALSE);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  gdk_x11_window_set_user_time(gdk, 0);
  gtk_widget_show(GTK_WIDGET(w));
  gdk_window_raise(gdk);
}

struct Bench {
  bench::RealShell shell{true};
  MapWatch watch;
  GtkWindow* bare = nullptr;
  std::atomic<int> page_measures{0};
  std::string error;
  std::string fault;  // why the last sample failed
  int floor_retries = 0;

  Bench() {
    if (!shell.error.empty()) {
      error = shell.error;
      return;
    }
    if (!watch.ok()) {
      error = "no second display connection";
      return;
    }
    // The overlay page's own measures are counted and dropped: only the benchmark's place
    // the flyout.
    shell.shell->register_command("measure_flyout", webshell::RunOn::kMainThread,
                                  [this](const json&, const webshell::CallContext&) {
                                    ++page_measures;
                                    return webshell::CommandResult(nlohmann::ordered_json(nullptr));
                                  });
    if (!surfaces::ensure_surface(*shell.services.surfaces, *shell.shell,
                                  surfaces::SurfaceKind::kOverlay) ||
        !shell.await_page(surfaces::SurfaceKind::kOverlay)) {
      error = "the overlay window could not be made";
      return;
    }
    // Realized as its first presentation would, so that it has its X window to watch.
    gtk_widget_realize(GTK_WIDGET(shell.shell->window("overlay")->gtk_window()));
    bare = bare_window();
  }

  // Until GTK has read what the X server sent so far (the window manager's answers to the
  // last hide among them) and the main loop has nothing left to do, so that neither sample
  // starts with a backlog.
  static void settle() {
    gdk_display_sync(gdk_display_get_default());
    for (int i = 0; i < 1000 && g_main_context_pending(nullptr); ++i)
      g_main_context_iteration(nullptr, FALSE);
  }

  // Until the watch has seen what it was armed with; otherwise `fault` says what it saw.
  bool await_seen(const char* what, std::optional<Frame> want) {
    if (gtk::spin_until([&] { return watch.seen().has_value(); }, kWaitDeadline)) return true;
    fault = std::string(what) + ": wanted " +
            (want ? std::to_string(want->x) + "," + std::to_string(want->y) + " " +
                        std::to_string(want->width) + "x" + std::to_string(want->height)
                  : std::string("hidden")) +
            ", the X server has " + watch.last();
    return false;
  }

  // The frame the overlay takes for `measure` of the pending flyout.
  std::optional<Frame> overlay_frame(const surfaces::OverlayMeasure& measure) {
    surfaces::ScreenRect trigger;
    {
      auto state = shell.services.surfaces->lock();
      if (!state || !(*state)->flyout) return std::nullopt;
      trigger = (*state)->flyout->trigger;
    }
    auto monitor = surfaces::effective_monitor(*shell.services.surfaces);
    if (!monitor) return std::nullopt;
    auto layout = surfaces::compute_flyout_layout(
        measure, shell.services.config->current().layout.position, trigger, *monitor);
    return Frame{layout.rect.x, layout.rect.y, int(layout.rect.width), int(layout.rect.height)};
  }

  // Opens a peek flyout from the bar at trigger `x`, waits until the overlay page has taken
  // it and the window is hidden, then times the measure until the window is shown.
  std::optional<Seconds> overlay_sample(int x, int width, int height) {
    int measures = page_measures.load();
    const json trigger = {{"x", x}, {"y", 8}, {"w", 48}, {"h", 40}};
    if (shell.invoke("bar", "open_flyout",
                     {{"tileId", "plugin:clock:time"}, {"mode", "peek"}, {"trigger", trigger}}) !=
        "ok") {
      fault = "the flyout did not open";
      return std::nullopt;
    }
    std::uint64_t generation = 0;
    if (auto state = shell.services.surfaces->lock(); state && (*state)->flyout)
      generation = (*state)->flyout->generation;
    ::Window window = xid(shell.shell->window("overlay")->gtk_window());
    watch.arm(window, std::nullopt);
    if (!await_seen("the overlay", std::nullopt)) return std::nullopt;
    if (!gtk::spin_until([&] { return page_measures.load() > measures; }, kWaitDeadline)) {
      fault = "the overlay page did not measure its flyout";
      return std::nullopt;
    }
    auto want = overlay_frame({.generation = generation,
                               .width = std::uint32_t(width),
                               .height = std::uint32_t(height),
                               .inset = 8,
                               .gap = 6});
    if (!want) {
      fault = "the flyout has gone";
      return std::nullopt;
    }
    json args = {{"measure",
                  {{"generation", generation},
                   {"width", width},
                   {"height", height},
                   {"inset", 8},
                   {"gap", 6},
                   {"pointerReserve", 0}}}};
    settle();
    watch.arm(window, want);
    auto start = Clock::now();
    auto& s = shell;
    struct Failure {
      std::string text;
      std::atomic<bool> set{false};
    };
    auto failure = std::make_shared<Failure>();
    base::spawn(s.rt, "measure", [&s, args, failure]() -> boost::asio::awaitable<void> {
      auto done = co_await commands::measure_flyout(s.services, *s.shell, args);
      if (done) co_return;
      failure->text = done.error().message();
      failure->set.store(true);
    });
    if (!await_seen("the overlay", want)) {
      if (failure->set.load()) fault = "measure_flyout failed: " + failure->text;
      return std::nullopt;
    }
    return *watch.seen() - start;
  }

  // Now and then the window manager, still letting go of the hidden window, puts it back
  // where it was after GTK moved it; such a sample is taken again.
  std::optional<Seconds> bare_sample(const Frame& f) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      // GTK first takes in the window manager's answers to the last show, as the overlay's
      // main loop has long done by the time its flyout is concealed.
      settle();
      gtk_widget_hide(GTK_WIDGET(bare));
      watch.arm(xid(bare), std::nullopt);
      if (!await_seen("the bare window", std::nullopt)) return std::nullopt;
      settle();
      watch.arm(xid(bare), f);
      auto start = Clock::now();
      show_bare(bare, f);
      if (!gtk::spin_until([&] { return watch.seen() || watch.elsewhere(); }, kWaitDeadline)) break;
      if (auto seen = watch.seen()) return *seen - start;
      ++floor_retries;
    }
    (void)await_seen("the bare window", f);
    return std::nullopt;
  }
};

Bench& bench_state() {
  static Bench b;
  return b;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The overlay sample is the iteration's time; the medians of both and their ratio are the
// counters.
void BM_MeasuredFlyoutToOverlayShown(benchmark::State& state) {
  auto& b = bench_state();
  if (!b.error.empty()) {
    state.SkipWithError(b.error.c_str());
    return;
  }
  std::vector<double> overlay, floor;
  int i = 0;
  for (auto _ : state) {
    bool wide = i % 2 == 0;
    bool floor_first = (i / 2) % 2 == 0;
    ++i;
    int x = wide ? 300 : 620;
    int width = wide ? 320 : 360, height = wide ? 200 : 240;
    std::optional<Seconds> o, f;
    auto take_floor = [&] { f = b.bare_sample({x, 500, width, height}); };
    if (floor_first) take_floor();
    o = b.overlay_sample(x, width, height);
    if (!floor_first) take_floor();
    if (!o || !f) {
      state.SkipWithError(b.fault.c_str());
      return;
    }
    overlay.push_back(o->count() * 1e3);
    floor.push_back(f->count() * 1e3);
    state.SetIterationTime(o->count());
  }
  double om = median(overlay), fm = median(floor);
  state.counters["overlay_ms"] = om;
  state.counters["floor_ms"] = fm;
  state.counters["ratio"] = fm > 0 ? om / fm : 0;
  state.counters["floor_retries"] = b.floor_retries;
  b.floor_retries = 0;
}
BENCHMARK(BM_MeasuredFlyoutToOverlayShown)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(40);

}  // namespace
