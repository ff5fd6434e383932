// The platform layer on a real X server with openbox: input shaping, screen reservation with
// its worker moving other applications' windows, pointer samples, the window level and
// transient windows. Requests are made directly, as the surfaces will make them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/arguments.hpp"
#include "app/commands/bar_commands.hpp"
#include "app/commands/command_table.hpp"
#include "app/commands/platform_commands.hpp"
#include "app/commands/test_shell.hpp"
#include "app/commands/window_level.hpp"
#include "app/platform/fullscreen.hpp"
#include "app/platform/input_shape.hpp"
#include "app/platform/native_state.hpp"
#include "app/platform/pointer.hpp"
#include "app/platform/reservation.hpp"
#include "app/platform/window_level.hpp"
#include "app/platform/window_ops.hpp"
#include "app/surfaces/bar_edge.hpp"
#include "app/webshell/page_eval.hpp"
#include "app/webshell/window_viewable.hpp"
#include "core/base/process.hpp"
#include "tests/support/block_on.hpp"

// After the shell's headers: Xlib's macros clash with some of their names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace korvel::commands {
namespace {

using Json = nlohmann::json;
using surfaces::SurfaceKind;
constexpr auto kPlatformDeadline = std::chrono::seconds(30);

Display* xdisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

::Window xid_of(GtkWidget* widget) { return gdk_x11_window_get_xid(gtk_widget_get_window(widget)); }

std::vector<long> cardinals(::Window w, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> out;
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  if (XGetWindowProperty(xdisplay(), w, XInternAtom(xdisplay(), name, False), 0, 64, False,
                         AnyPropertyType, &type, &format, &n, &after, &data) == Success &&
      data) {
    if (format == 32) out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + n);
    XFree(data);
  }
  gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
  return out;
}

bool has_state(::Window w, const char* state) {
  auto states = cardinals(w, "_NET_WM_STATE");
  Atom a = XInternAtom(xdisplay(), state, False);
  return std::find(states.begin(), states.end(), static_cast<long>(a)) != states.end();
}

// A window's outer frame (decorations included), as the reservation worker reads it.
platform::Frame outer_frame(::Window w) {
  ::Window root = 0, child = 0;
  int x = 0, y = 0, gx = 0, gy = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  XGetGeometry(xdisplay(), w, &root, &gx, &gy, &width, &height, &border, &depth);
  XTranslateCoordinates(xdisplay(), w, DefaultRootWindow(xdisplay()), 0, 0, &x, &y, &child);
  gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
  auto e = cardinals(w, "_NET_FRAME_EXTENTS");
  if (e.size() != 4) e = {0, 0, 0, 0};
  return {double(x - e[0]), double(y - e[2]), double(width + e[0] + e[1]),
          double(height + e[2] + e[3])};
}

bool run_tool(std::vector<std::string> argv) {
  auto p = testing::spawn_child({.argv = std::move(argv),
                                 .env = testing::VirtualDisplay::shared().child_env(),
                                 .stdout_mode = base::Stdio::kNull,
                                 .stderr_mode = base::Stdio::kInherit});
  std::optional<base::ExitStatus> status;
  return p &&
         gtk::spin_until([&] { return (status = p->try_wait()).has_value(); }, kPlatformDeadline) &&
         status->code == 0;
}

bool pointer_to(int x, int y) {
  return run_tool({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)});
}

// A foreign application's window: xlogo, found in the client list by its process id.
class Xlogo {
 public:
  Xlogo(std::string name, const std::string& geometry) : name_(std::move(name)) {
    auto p = testing::spawn_child({.argv = {"xlogo", "-name", name_, "-geometry", geometry},
                                   .env = testing::VirtualDisplay::shared().child_env(),
                                   .stdout_mode = base::Stdio::kNull,
                                   .stderr_mode = base::Stdio::kNull});
    if (!p) throw std::runtime_error("could not start xlogo");
    process_.emplace(std::move(*p));
  }
  ~Xlogo() { process_->kill_and_reap(); }

  // Its client window once the window manager manages it (0 when that does not happen).
  ::Window window() {
    gtk::spin_until(
        [&] {
          for (long w : cardinals(DefaultRootWindow(xdisplay()), "_NET_CLIENT_LIST")) {
            XClassHint hint{};
            if (!XGetClassHint(xdisplay(), w, &hint)) continue;
            if (hint.res_name && name_ == hint.res_name &&
                !cardinals(w, "_NET_FRAME_EXTENTS").empty())
              window_ = w;
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
          }
          return window_ != 0;
        },
        kPlatformDeadline);
    return window_;
  }

 private:
  std::string name_;
  std::optional<base::Process> process_;
  ::Window window_ = 0;
};

class PlatformTest : public surfaces::TestShell {
 protected:
  void TearDown() override {
    (void)platform::release_native_state();
    TestShell::TearDown();
  }

  // The bar, shown on the only monitor with its page ready, where its page's reports put it.
  // It floats unless asked otherwise. Each report also settles on a reservation 150 ms later
  // (for a floating bar, a release); those still to come when the bar stands are called off,
  // else one would land in the middle of a test and undo the reservation the test made.
  webshell::Window* bar(config::LayoutBehavior behavior = config::LayoutBehavior::kFloat) {
    EXPECT_TRUE(services_.config->update(
        [behavior](config::KorvelConfig& c) { c.layout.behavior = behavior; }));
    // The page's reports are placed while `placing_`, and dropped after. A report counts as
    // running before it looks at `placing_`, so that once `placing_` is off and none runs,
    // none is left to place the bar or to settle on a reservation later.
    shell_->register_async_command(
        "set_bar_geometry",
        [this](Json args,
               webshell::CallContext) -> boost::asio::awaitable<webshell::CommandResult> {
          ++reports_running_;
          struct Done {
            std::atomic<int>& n;
            ~Done() { --n; }
          } done{reports_running_};
          if (!placing_) co_return webshell::CommandResult(nlohmann::ordered_json(nullptr));
          auto report = parse_bar_geometry(args);
          if (!report) co_return std::unexpected(report.error().message());
          auto placed = co_await set_bar_geometry(services_, *shell_, std::move(*report));
          if (!placed) co_return std::unexpected(placed.error().message());
          co_return webshell::CommandResult(nlohmann::ordered_json(nullptr));
        });
    EXPECT_TRUE(surfaces::initialize_monitor_selection(manager(), surfaces::connected_monitors(),
                                                       std::nullopt));
    auto bar = surfaces::ensure_surface(manager(), *shell_, SurfaceKind::kBar);
    EXPECT_TRUE(bar);
    EXPECT_TRUE(gtk::spin_until(
        [&] {
          return surfaces::page_readiness(manager(), SurfaceKind::kBar) ==
                     surfaces::PageReadiness::kReady &&
                 (*bar)->position().has_value();
        },
        kPlatformDeadline));
    // The bar first shows at its start-up height and moves once its page reports its band;
    // tests aim at the window where that report put it.
    EXPECT_TRUE(gtk::spin_until(
        [&] {
          std::optional<surfaces::Rect> frame;
          {
            auto state = manager().lock();
            if (!state || !(*state)->bar.reported_rect) return false;
            frame = (*state)->bar.frame;
          }
          auto at = (*bar)->position();
          return frame && at && at->first == frame->x && at->second == frame->y;
        },
        kPlatformDeadline));
    // Later reports of the page are taken and dropped: the tests move the bar themselves.
    placing_ = false;
    EXPECT_TRUE(gtk::spin_until([&] { return reports_running_ == 0; }, kPlatformDeadline));
    // A newer geometry generation tells every settled reservation still waiting that it is
    // out of date.
    EXPECT_TRUE(surfaces::bump_bar_geometry_generation(manager()));
    return *bar;
  }

  std::expected<Json, webshell::WebshellError> js(webshell::Window* w, const std::string& body) {
    return webshell::eval_in_page(w->web_view(), body);
  }

  ::Window bar_xid() { return xid_of(GTK_WIDGET(shell_->window("bar")->gtk_window())); }

  std::atomic<bool> placing_{true};
  std::atomic<int> reports_running_{0};
};

// --- input shaping -----------------------------------------------------------------------

TEST_F(PlatformTest, ClicksOutsideTheInputShapeReachTheWindowBelow) {
  // The page reports its own shape whenever its layout changes; here the test sets it. Taken
  // over before the page loads, so that no report of the page's lands after the test's shape.
  shell_->register_command("set_input_shape", webshell::RunOn::kMainThread,
                           [](const Json&, const webshell::CallContext&) {
                             return webshell::CommandResult(nlohmann::ordered_json(nullptr));
                           });
  webshell::Window* b = bar();
  auto [bx, by] = *b->position();
  auto [bw, bh] = b->size();

  // A window of the desktop below the bar, counting the clicks it gets.
  GtkWidget* below = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  int below_clicks = 0;
  gtk_widget_add_events(below, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(below, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer n) -> gboolean {
                     ++*static_cast<int*>(n);
                     return TRUE;
                   }),
                   &below_clicks);
  gtk_window_set_default_size(GTK_WINDOW(below), bw, bh + 40);
  gtk_window_move(GTK_WINDOW(below), bx, by - 40);
  gtk_widget_show(below);
  // Shown by the window manager, not only asked for: a click before that reaches the root.
  ASSERT_TRUE(gtk::spin_until([&] { return webshell::window_viewable(below); }, kPlatformDeadline));
  b->show();  // stays above: the bar keeps above other windows

  ASSERT_TRUE(js(b, R"(window.__downs = 0;
      document.addEventListener('mousedown', () => window.__downs++, true);
      return null;)"));
  platform::set_input_shape({shell_.get(), "bar"}, {{0, 0, 100, 100}, {100, 0, 20, 100}});
  auto page_downs = [&] { return js(b, "return window.__downs;").value_or(Json(-1)); };

  // Outside the shape the click passes through the bar to the window below.
  ASSERT_TRUE(pointer_to(bx + 300, by + 10));
  ASSERT_TRUE(run_tool({"xdotool", "click", "1"}));
  EXPECT_TRUE(gtk::spin_until([&] { return below_clicks == 1; }, kPlatformDeadline));
  // Inside it (either rectangle) the page gets it.
  ASSERT_TRUE(pointer_to(bx + 110, by + 10));
  ASSERT_TRUE(run_tool({"xdotool", "click", "1"}));
  EXPECT_TRUE(gtk::spin_until([&] { return page_downs() == Json(1); }, kPlatformDeadline));
  EXPECT_EQ(below_clicks, 1);

  // Ignoring the pointer is the empty shape: every click passes.
  platform::set_ignore_pointer({shell_.get(), "bar"}, true);
  ASSERT_TRUE(run_tool({"xdotool", "click", "1"}));
  EXPECT_TRUE(gtk::spin_until([&] { return below_clicks == 2; }, kPlatformDeadline));
  platform::set_ignore_pointer({shell_.get(), "bar"}, false);
  ASSERT_TRUE(pointer_to(bx + 300, by + 10));
  ASSERT_TRUE(run_tool({"xdotool", "click", "1"}));
  EXPECT_TRUE(gtk::spin_until([&] { return page_downs() == Json(2); }, kPlatformDeadline));
  EXPECT_EQ(below_clicks, 2);
  gtk_widget_destroy(below);
}

TEST(InputShapeArguments, RectanglesAreWholeNumbersInRange) {
  struct Case {
    const char* args;
    std::string error;  // empty: accepted
  };
  const std::string prefix = "invalid args `rects` for command `set_input_shape`: ";
  const Case cases[] = {
      {R"({"rects":[]})", ""},
      {R"({"rects":[{"x":-5,"y":0,"w":10,"h":4294967295}, [1,2,3,4]]})", ""},
      {R"({})", prefix + "command set_input_shape missing required key rects"},
      {R"({"rects":[{"x":1,"y":2,"w":3}]})", prefix + "missing field `h`"},
      {R"({"rects":[[1,2,3]]})", prefix + "invalid length 3, expected struct Rect with 4 elements"},
      {R"({"rects":[[1,2,3,4],{"x":0.5,"y":0,"w":1,"h":1}]})",
       prefix + "invalid type: floating point `0.5`, expected i32"},
      {R"({"rects":[{"x":0,"y":0,"w":-1,"h":1}]})",
       prefix + "invalid value: integer `-1`, expected u32"},
      {R"({"rects":[{"x":2147483648,"y":0,"w":1,"h":1}]})",
       prefix + "invalid value: integer `2147483648`, expected i32"},
      {R"({"rects":[{"x":"1","y":0,"w":1,"h":1}]})",
       prefix + "invalid type: string \"1\", expected i32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto rects = decode_arguments<args::InputShape>("set_input_shape", Json::parse(c.args));
    if (c.error.empty())
      EXPECT_TRUE(rects) << rects.error().message();
    else
      EXPECT_EQ(rects ? std::string("accepted") : rects.error().message(), c.error);
  }
  auto decoded = decode_arguments<args::InputShape>("set_input_shape",
                                                    Json::parse(R"({"rects":[[-1,2,3,4]]})"));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->rects, (std::vector<platform::PageRect>{{-1, 2, 3, 4}}));
}

// --- screen reservation ------------------------------------------------------------------

TEST_F(PlatformTest, ReservationStatusIsReadyOnlyUnderAWindowManagerWithStruts) {
  bar();
  EXPECT_EQ(platform::get_reservation_status(), platform::ReservationStatus::kReady);
  ASSERT_TRUE(surfaces::show_settings_group(manager(), *shell_, "behavior"));
  ASSERT_TRUE(gtk::spin_until(
      [&] {
        return surfaces::page_readiness(manager(), SurfaceKind::kSettings) ==
               surfaces::PageReadiness::kReady;
      },
      kPlatformDeadline));
  webshell::Window* settings = shell_->window("settings");
  EXPECT_EQ(
      js(settings, "return await window.__KORVEL_INTERNALS__.invoke('get_reservation_status');"),
      Json("ready"));
  EXPECT_EQ(js(settings,
               "return await window.__KORVEL_INTERNALS__.invoke('request_reservation_access');"),
            Json("ready"));

  testing::VirtualDisplay bare({.window_manager = false});
  EXPECT_EQ(platform::reservation_status_on(bare.name()),
            platform::ReservationStatus::kPermissionRequired);
}

// A hide that comes while the window manager is still mapping a window waits until the
// window manager shows it. Unmapping a window in the middle of the window manager's map left
// it unmapped for good now and then after the next show, while GTK believed it shown: the
// notifications page conceals its window for a staged change right after a presentation, and
// a sticky card stayed off screen. A show before the map cancels the held hide.
TEST_F(PlatformTest, AHideWhileTheWindowManagerMapsAWindowWaitsForTheMap) {
  bar();
  ASSERT_TRUE(surfaces::ensure_surface(manager(), *shell_, surfaces::SurfaceKind::kNotifications));
  webshell::Window* window = shell_->window("notifications");
  GtkWidget* widget = GTK_WIDGET(window->gtk_window());
  platform::SurfaceWindow target{shell_.get(), "notifications"};
  auto viewable = [&] {
    XWindowAttributes a{};
    return gtk_widget_get_window(widget) && XGetWindowAttributes(xdisplay(), xid_of(widget), &a) &&
           a.map_state == IsViewable;
  };
  // Connected after the window's own handler, so it runs once the window has seen the map.
  int maps = 0;
  gulong watch = g_signal_connect(
      widget, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer count) -> gboolean {
        ++*static_cast<int*>(count);
        return FALSE;
      }),
      &maps);

  // This thread is the main thread: each step runs at once, before any event comes in.
  ASSERT_TRUE(platform::present_transient_without_focus(target));
  ASSERT_TRUE(platform::hide_surface(target));
  EXPECT_TRUE(gtk_widget_get_visible(widget));
  EXPECT_FALSE(window->visible());
  ASSERT_TRUE(gtk::spin_until([&] { return maps == 1; }, kPlatformDeadline));
  // Once the window manager shows it (its frame may come a little after the window), the
  // held hide is done.
  EXPECT_TRUE(gtk::spin_until([&] { return !gtk_widget_get_visible(widget); }, kPlatformDeadline));
  EXPECT_TRUE(gtk::spin_until([&] { return !viewable(); }, kPlatformDeadline));

  ASSERT_TRUE(platform::present_transient_without_focus(target));
  ASSERT_TRUE(platform::hide_surface(target));
  ASSERT_TRUE(platform::present_transient_without_focus(target));
  EXPECT_TRUE(window->visible());
  ASSERT_TRUE(gtk::spin_until([&] { return maps == 2; }, kPlatformDeadline));
  EXPECT_TRUE(gtk_widget_get_visible(widget));
  EXPECT_TRUE(gtk::spin_until(viewable, kPlatformDeadline));
  g_signal_handler_disconnect(widget, watch);
}

}  // namespace
}  // namespace korvel::commands

namespace korvel::commands {
namespace {

bool frames_near(const platform::Frame& a, const platform::Frame& b) {
  return std::abs(a.x - b.x) < 1 && std::abs(a.y - b.y) < 1 && std::abs(a.w - b.w) < 1 &&
         std::abs(a.h - b.h) < 1;
}

TEST_F(PlatformTest, ApplyReservesTheBandAndTheWorkerKeepsOtherWindowsOutOfIt) {
  testing::CaptureLogs logs;
  webshell::Window* b = bar();
  const int band_y = b->position()->second;
  const long root_h = HeightOfScreen(DefaultScreenOfDisplay(xdisplay()));
  const ::Window root = DefaultRootWindow(xdisplay());
  platform::SurfaceWindow handle{shell_.get(), "bar"};
  auto bottom = [&](int y, unsigned h) {
    return platform::ReservationRequest{platform::BarEdge::kBottom, {0, y, 1280, h}};
  };

  Xlogo tall("tall", "400x760+100+10"), low("low", "300x200+600+560");
  const ::Window tall_w = tall.window(), low_w = low.window();
  ASSERT_TRUE(tall_w && low_w);
  const platform::Frame tall_before = outer_frame(tall_w), low_before = outer_frame(low_w);
  const double band_top = band_y + 8;
  ASSERT_GT(tall_before.y + tall_before.h, band_top);
  ASSERT_GT(low_before.y + low_before.h, band_top);

  // A button held down (the user may be dragging something) holds the worker back.
  ASSERT_TRUE(pointer_to(1270, 5));
  ASSERT_TRUE(run_tool({"xdotool", "mousedown", "1"}));
  ASSERT_TRUE(platform::schedule_screen_reservation(handle, bottom(8, 48)));
  ASSERT_TRUE(gtk::spin_until(
      [&] {
        return !logs.with_message("X11 window reservation waits for the pointer buttons' release")
                    .empty();
      },
      kPlatformDeadline));
  EXPECT_TRUE(frames_near(outer_frame(tall_w), tall_before));
  EXPECT_TRUE(frames_near(outer_frame(low_w), low_before));
  ASSERT_TRUE(run_tool({"xdotool", "mouseup", "1"}));

  // Released, both are fitted above the band: moved up, the tall one also shortened; never
  // moved sideways or made narrower.
  auto fitted = [&](::Window w, double top) {
    platform::Frame f = outer_frame(w);
    return f.y >= -0.5 && f.y + f.h <= top + 0.5;
  };
  ASSERT_TRUE(gtk::spin_until([&] { return fitted(tall_w, band_top) && fitted(low_w, band_top); },
                              kPlatformDeadline));
  EXPECT_EQ(outer_frame(tall_w).x, tall_before.x);
  EXPECT_EQ(outer_frame(tall_w).w, tall_before.w);
  EXPECT_EQ(outer_frame(low_w).h, low_before.h);
  EXPECT_FALSE(logs.with_message("applied X11 window reservation").empty());

  // The bar is a dock with a strut from the root's bottom edge up to its band, and the
  // window manager's work area leaves the band out.
  auto strut_bottom = [&] {
    auto s = cardinals(bar_xid(), "_NET_WM_STRUT_PARTIAL");
    return s.size() == 12 ? s[3] : -1;
  };
  auto workarea_height = [&] {
    auto a = cardinals(root, "_NET_WORKAREA");
    return a.size() >= 4 ? a[3] : -1;
  };
  EXPECT_EQ(strut_bottom(), root_h - long(band_top));
  EXPECT_EQ(cardinals(bar_xid(), "_NET_WM_STRUT").size(), 4u);
  EXPECT_TRUE(
      gtk::spin_until([&] { return workarea_height() == long(band_top); }, kPlatformDeadline));

  // A smaller band gives the room back: the bar's own strut, already in the work area, is not
  // counted against it again.
  ASSERT_TRUE(platform::schedule_screen_reservation(handle, bottom(30, 26)));
  EXPECT_TRUE(
      gtk::spin_until([&] { return strut_bottom() == root_h - (band_y + 30); }, kPlatformDeadline))
      << "strut stayed at " << strut_bottom();
  EXPECT_TRUE(gtk::spin_until([&] { return workarea_height() == band_y + 30; }, kPlatformDeadline));
  // The worker gives both windows their own frames back and fits those to the new band; the
  // user's move below starts from there.
  auto refit = [&](const platform::Frame& own, double top) {
    const double h = std::min(own.h, top);
    return platform::Frame{own.x, std::clamp(own.y, 0.0, top - h), own.w, h};
  };
  EXPECT_TRUE(gtk::spin_until(
      [&] {
        return frames_near(outer_frame(tall_w), refit(tall_before, band_y + 30)) &&
               frames_near(outer_frame(low_w), refit(low_before, band_y + 30));
      },
      kPlatformDeadline))
      << "low at y " << outer_frame(low_w).y << " h " << outer_frame(low_w).h << ", tall at y "
      << outer_frame(tall_w).y << " h " << outer_frame(tall_w).h;

  // A top bar taller than the screen reserves nothing and changes nothing.
  ASSERT_TRUE(
      platform::schedule_screen_reservation(handle, {platform::BarEdge::kTop, {0, 0, 1280, 2000}}));
  ASSERT_TRUE(gtk::spin_until(
      [&] {
        return !logs.with_message(
                        "cannot reserve X11 screen space; reopen bar settings and check "
                        "the window manager's support")
                    .empty();
      },
      kPlatformDeadline));
  auto refused = logs.with_message(
      "cannot reserve X11 screen space; reopen bar settings and check the window manager's "
      "support");
  EXPECT_EQ(refused[0].level, log::Level::kError);
  EXPECT_EQ(refused[0].target, "korvel::platform::x11::strut");
  EXPECT_EQ(refused[0].field("error"), "bar leaves no usable screen area; reduce its height");
  EXPECT_EQ(strut_bottom(), root_h - (band_y + 30));

  // The user moves one window away; the release restores only the other.
  const platform::Frame low_fitted = outer_frame(low_w);
  ASSERT_TRUE(run_tool({"xdotool", "windowmove", std::to_string(low_w), "700", "100"}));
  ASSERT_TRUE(gtk::spin_until([&] { return !frames_near(outer_frame(low_w), low_fitted); },
                              kPlatformDeadline));
  const platform::Frame low_moved = outer_frame(low_w);
  ASSERT_TRUE(platform::schedule_screen_reservation(handle, {}));
  ASSERT_TRUE(gtk::spin_until([&] { return strut_bottom() == -1; }, kPlatformDeadline));
  EXPECT_TRUE(cardinals(bar_xid(), "_NET_WM_STRUT").empty());
  // The worker has taken the release when it ends: shutting it down waits for it.
  ASSERT_TRUE(platform::release_native_state());
  EXPECT_TRUE(gtk::spin_until([&] { return frames_near(outer_frame(tall_w), tall_before); },
                              kPlatformDeadline));
  EXPECT_TRUE(frames_near(outer_frame(low_w), low_moved));
  // A second release finds no worker.
  EXPECT_TRUE(platform::release_native_state());
}

}  // namespace
}  // namespace korvel::commands

namespace korvel::commands {
namespace {

// Runs a platform task on the runtime while this (main) thread keeps the GTK loop going.
template <class T>
std::optional<T> await_on_main_loop(base::Runtime& rt,
                                    std::function<boost::asio::awaitable<T>()> make) {
  auto out = std::make_shared<std::optional<T>>();
  auto task = base::spawn(rt, "platform request", [make, out]() -> boost::asio::awaitable<void> {
    *out = co_await make();
  });
  gtk::spin_until([&] { return out->has_value(); }, kPlatformDeadline);
  task.abort();
  return *out;
}

// A window of another client on a connection of its own, mapped full screen.
struct ForeignFullscreen {
  Display* x = XOpenDisplay(testing::VirtualDisplay::shared().name().c_str());
  ::Window w = 0;
  ForeignFullscreen() {
    w = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 300, 200, 0, 0, 0xffffff);
    Atom state = XInternAtom(x, "_NET_WM_STATE", False);
    Atom full = XInternAtom(x, "_NET_WM_STATE_FULLSCREEN", False);
    XChangeProperty(x, w, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&full), 1);
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = True;
    XSetWMHints(x, w, &hints);
    XMapWindow(x, w);
    XFlush(x);
  }
  ~ForeignFullscreen() { XCloseDisplay(x); }
};

TEST_F(PlatformTest, TheBarYieldsToAFullScreenWindowOnItsMonitorAndComesBackAfterIt) {
  bar(config::LayoutBehavior::kReserve);
  ASSERT_TRUE(services_.config->current().layout.yield_to_fullscreen);
  ASSERT_EQ(services_.config->current().layout.behavior, config::LayoutBehavior::kReserve);
  ASSERT_TRUE(apply_bar_window_level(services_, *shell_));
  ASSERT_TRUE(gtk::spin_until([&] { return has_state(bar_xid(), "_NET_WM_STATE_ABOVE"); },
                              kPlatformDeadline));
  auto watch = platform::watch_fullscreen({shell_.get(), "bar"}, [&](bool yielding) {
    services_.yield_to_fullscreen = yielding;
    EXPECT_TRUE(apply_bar_window_level(services_, *shell_));
  });
  {
    ForeignFullscreen full;
    EXPECT_TRUE(gtk::spin_until(
        [&] {
          return has_state(bar_xid(), "_NET_WM_STATE_BELOW") &&
                 !has_state(bar_xid(), "_NET_WM_STATE_ABOVE");
        },
        kPlatformDeadline));
    EXPECT_TRUE(services_.yield_to_fullscreen);
  }
  EXPECT_TRUE(gtk::spin_until(
      [&] {
        return has_state(bar_xid(), "_NET_WM_STATE_ABOVE") &&
               !has_state(bar_xid(), "_NET_WM_STATE_BELOW");
      },
      kPlatformDeadline));
  EXPECT_FALSE(services_.yield_to_fullscreen);
}

TEST_F(PlatformTest, BarLevelRule) {
  struct Case {
    config::ZOrder z;
    config::LayoutBehavior behavior;
    bool yield_setting, yielding, above;
  };
  using B = config::LayoutBehavior;
  using Z = config::ZOrder;
  const Case cases[] = {
      {Z::kTop, B::kReserve, true, false, true},
      {Z::kTop, B::kReserve, true, true, false},  // yields to a full-screen window
      {Z::kTop, B::kReserve, false, true, true},  // unless told not to
      {Z::kTop, B::kFloat, true, true, true},     // only while reserving
      {Z::kBottom, B::kFloat, true, false, false},
      {Z::kBottom, B::kAutohide, true, true, true},  // auto-hide always reveals above
  };
  for (const Case& c : cases) {
    config::KorvelConfig settings = config::default_config();
    settings.z_order = c.z;
    settings.layout.behavior = c.behavior;
    settings.layout.yield_to_fullscreen = c.yield_setting;
    EXPECT_EQ(bar_above(settings, c.yielding), c.above)
        << int(c.z) << " " << int(c.behavior) << " " << c.yield_setting << " " << c.yielding;
  }
}

TEST_F(PlatformTest, PointerSamplesComeOnlyWhileTheBarIsTopmostUnderThePointer) {
  webshell::Window* b = bar();
  auto [bx, by] = *b->position();
  ASSERT_TRUE(js(b, R"(window.__samples = []; window.__overlay = [];
      await window.__KORVEL_INTERNALS__.listen('bar-pointer-sample', (e) => window.__samples.push(e.payload));
      await window.__KORVEL_INTERNALS__.listen('overlay-pointer', (e) => window.__overlay.push(e.payload));
      return null;)"));
  auto last = [&](const char* list) {
    auto v = js(b, std::string("const a = window.") + list +
                       "; return a.length ? a[a.length - 1] : 'none';");
    return v ? *v : Json("error");
  };
  auto sample = [&] {
    return await_on_main_loop<std::expected<platform::PointerSample, gtk::PlatformError>>(
        rt_, [this] {
          return platform::sample_bar_pointer({shell_.get(), "bar"});
        });
  };

  ASSERT_TRUE(pointer_to(bx + 50, by + 20));
  EXPECT_TRUE(gtk::spin_until(
      [&] {
        return last("__samples") == Json::array({50, 20});
      },
      kPlatformDeadline))
      << last("__samples");
  auto over = sample();
  ASSERT_TRUE(over && *over) << (over ? over->error().message() : "no answer");
  EXPECT_EQ(**over, (platform::PointerSample{{50.0, 20.0}}));

  // A window raised over the bar: inside the bar's frame, but no longer over the bar.
  GtkWidget* cover = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_keep_above(GTK_WINDOW(cover), TRUE);
  gtk_window_set_default_size(GTK_WINDOW(cover), 200, 200);
  gtk_window_move(GTK_WINDOW(cover), bx, by - 100);
  gtk_widget_show(cover);
  EXPECT_TRUE(gtk::spin_until(
      [&] {
        auto s = sample();
        return s && *s && !s->value();
      },
      kPlatformDeadline));
  gtk_widget_destroy(cover);
  // Moving over the bar reports where; leaving it reports null.
  ASSERT_TRUE(pointer_to(bx + 60, by + 21));
  EXPECT_TRUE(gtk::spin_until(
      [&] {
        return last("__samples") == Json::array({60, 21});
      },
      kPlatformDeadline))
      << last("__samples");
  ASSERT_TRUE(pointer_to(bx + 60, by - 200));
  EXPECT_TRUE(
      gtk::spin_until([&] { return last("__samples") == Json(nullptr); }, kPlatformDeadline));

  // The overlay reports the pointer over it to the bar page, and its leaving.
  ASSERT_TRUE(surfaces::ensure_overlay_surface(manager(), *shell_));
  platform::SurfaceWindow overlay{shell_.get(), "overlay"};
  auto placed = await_on_main_loop<std::expected<void, gtk::PlatformError>>(rt_, [overlay] {
    return platform::place_surface(overlay, "overlay", {300, 200, 300, 200});
  });
  ASSERT_TRUE(placed && *placed);
  ASSERT_TRUE(platform::present_transient_without_focus(overlay));
  ASSERT_TRUE(
      gtk::spin_until([&] { return shell_->window("overlay")->visible(); }, kPlatformDeadline));
  ASSERT_TRUE(pointer_to(400, 300));
  EXPECT_TRUE(gtk::spin_until([&] { return last("__overlay") == Json(true); }, kPlatformDeadline));
  ASSERT_TRUE(pointer_to(900, 100));
  EXPECT_TRUE(gtk::spin_until([&] { return last("__overlay") == Json(false); }, kPlatformDeadline));
}

TEST_F(PlatformTest, PointerWatchdogSleepsAwayFromTheBarAndWakesOnHover) {
  webshell::Window* b = bar();
  auto [bx, by] = *b->position();
  ASSERT_TRUE(js(b, R"(window.__samples = [];
      await window.__KORVEL_INTERNALS__.listen('bar-pointer-sample', (e) => window.__samples.push(e.payload));
      return null;)"));
  auto last_sample = [&] {
    auto v = js(b, "const a = window.__samples; return a.length ? a[a.length - 1] : 'none';");
    return v ? *v : Json("error");
  };
  surfaces::PointerWatch& watch = manager().pointer_watch();
  ASSERT_TRUE(pointer_to(bx + 60, by - 200));
  auto task = base::spawn(rt_, "pointer watchdog", [this]() -> boost::asio::awaitable<void> {
    co_await surfaces::run_pointer_watchdog(manager(), *shell_);
  });
  ASSERT_TRUE(gtk::spin_until([&] { return watch.asleep.load(); }, kPlatformDeadline));
  EXPECT_EQ(last_sample(), Json(nullptr));

  // The pointer moving elsewhere on the desktop leaves it asleep.
  auto taken = watch.samples.load();
  ASSERT_TRUE(pointer_to(bx + 200, by - 300));
  ASSERT_TRUE(js(b, "return null;"));
  EXPECT_TRUE(watch.asleep.load());
  EXPECT_EQ(watch.samples.load(), taken);

  // Entering the bar wakes it; once the pointer has left, it reports that and sleeps again.
  ASSERT_TRUE(pointer_to(bx + 70, by + 22));
  EXPECT_TRUE(gtk::spin_until([&] { return watch.samples.load() > taken + 1; }, kPlatformDeadline));
  EXPECT_EQ(last_sample(), Json::array({70, 22}));
  ASSERT_TRUE(pointer_to(bx + 60, by - 200));
  EXPECT_TRUE(gtk::spin_until([&] { return watch.asleep.load() && last_sample() == Json(nullptr); },
                              kPlatformDeadline));

  task.abort();
  EXPECT_TRUE(gtk::spin_until([&] { return task.finished(); }, kPlatformDeadline));
}

TEST_F(PlatformTest, ATransientComesToTheFrontWithoutTakingTheFocus) {
  bar();
  GtkWidget* focused = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(focused), 300, 300);
  gtk_widget_show(focused);
  gtk_window_present(GTK_WINDOW(focused));
  auto active = [&] {
    auto a = cardinals(DefaultRootWindow(xdisplay()), "_NET_ACTIVE_WINDOW");
    return a.empty() ? 0 : ::Window(a[0]);
  };
  ASSERT_TRUE(gtk::spin_until([&] { return active() == xid_of(focused); }, kPlatformDeadline));

  ASSERT_TRUE(surfaces::ensure_overlay_surface(manager(), *shell_));
  ASSERT_TRUE(platform::present_transient_without_focus({shell_.get(), "overlay"}));
  GtkWidget* overlay = GTK_WIDGET(shell_->window("overlay")->gtk_window());
  ASSERT_TRUE(gtk::spin_until([&] { return gtk_widget_get_mapped(overlay); }, kPlatformDeadline));
  // Once the window manager has stacked it above, the focus is still where it was.
  EXPECT_TRUE(gtk::spin_until([&] { return has_state(xid_of(overlay), "_NET_WM_STATE_ABOVE"); },
                              kPlatformDeadline));
  EXPECT_EQ(active(), xid_of(focused));
  EXPECT_FALSE(gtk_window_has_toplevel_focus(GTK_WINDOW(shell_->window("overlay")->gtk_window())));

  // Below, then above again: each time one of the two states, never both.
  ASSERT_TRUE(platform::apply_z_order({shell_.get(), "bar"}, false));
  EXPECT_TRUE(gtk::spin_until(
      [&] {
        return has_state(bar_xid(), "_NET_WM_STATE_BELOW") &&
               !has_state(bar_xid(), "_NET_WM_STATE_ABOVE");
      },
      kPlatformDeadline));
  ASSERT_TRUE(platform::apply_z_order({shell_.get(), "bar"}, true));
  EXPECT_TRUE(gtk::spin_until(
      [&] {
        return has_state(bar_xid(), "_NET_WM_STATE_ABOVE") &&
               !has_state(bar_xid(), "_NET_WM_STATE_BELOW");
      },
      kPlatformDeadline));
  // A window that is gone fails at once with the operation's sentence.
  EXPECT_EQ(platform::apply_z_order({shell_.get(), "nothing"}, true).error().message(),
            "failed to clear always-on-top: `nothing` window is gone");
  gtk_widget_destroy(focused);
}

}  // namespace
}  // namespace korvel::commands
