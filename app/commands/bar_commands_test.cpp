// The bar window in a real shell under Xvfb with openbox: its first placement, the frame
// its page's reports give it, the move to the other edge with its strut, a layout switch
// inside a report's settle time, the auto-hide slide, the move to another monitor and its
// recovery from a failing step, and the settings listener catching up after a lag.
#include "app/commands/bar_commands.hpp"

#include <gtk/gtk.h>

#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/commands/test_shell.hpp"
#include "app/listeners/listeners.hpp"
#include "app/platform/native_state.hpp"
#include "app/surfaces/bar_edge.hpp"
#include "app/surfaces/main_thread_calls.hpp"
#include "app/surfaces/monitor_relocation.hpp"
#include "app/webshell/page_eval.hpp"

namespace korvel::surfaces {
namespace {

using Json = nlohmann::json;
constexpr auto kBarCommandsDeadline = std::chrono::seconds(60);

class BarCommandsTest : public TestShell {
 protected:
  // The bar page sends its own geometry and reveal wishes as its layout settles; these tests
  // give the native side theirs, so the page's are taken and dropped.
  void SetUp() override {
    TestShell::SetUp();
    for (const char* name : {"set_bar_geometry", "set_bar_revealed"}) {
      shell_->register_command(name, webshell::RunOn::kMainThread,
                               [](const Json&, const webshell::CallContext&) {
                                 return webshell::CommandResult(nlohmann::ordered_json(nullptr));
                               });
    }
  }

  // The reservation worker the struts started ends with the test.
  void TearDown() override {
    (void)platform::release_native_state();
    TestShell::TearDown();
  }

  // Runs the coroutine on the runtime while this thread keeps the main loop turning.
  template <class F>
  auto run(F make) {
    using R = typename std::invoke_result_t<F&>::value_type;
    auto out = std::make_shared<std::optional<R>>();
    base::spawn(rt_, "test",
                [make, out]() mutable -> boost::asio::awaitable<void> { *out = co_await make(); });
    EXPECT_TRUE(gtk::spin_until([&] { return out->has_value(); }, kBarCommandsDeadline));
    return std::move(**out);
  }

  webshell::Window* bar() {
    EXPECT_TRUE(initialize_monitor_selection(manager(), connected_monitors(), std::nullopt));
    auto bar = ensure_surface(manager(), *shell_, SurfaceKind::kBar);
    EXPECT_TRUE(bar) << (bar ? "" : bar.error().message());
    return bar ? *bar : nullptr;
  }

  // The bar at its bootstrap frame on the bottom edge, before its page reports.
  webshell::Window* bootstrapped_bar() {
    webshell::Window* w = bar();
    if (!w) return nullptr;
    const Rect area = screen();
    frame_becomes(w,
                  {area.x, static_cast<std::int32_t>(area.y + area.height - 256), area.width, 256});
    return w;
  }

  // The bar window's frame on the X screen.
  static Rect on_screen(webshell::Window* w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->gtk_window()));
    if (!gdk || !gtk_widget_get_visible(GTK_WIDGET(w->gtk_window()))) return {};
    int x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    return Rect{x, y, static_cast<std::uint32_t>(gdk_window_get_width(gdk)),
                static_cast<std::uint32_t>(gdk_window_get_height(gdk))};
  }

  bool frame_becomes(webshell::Window* w, Rect want) {
    bool ok = gtk::spin_until([&] { return on_screen(w) == want; }, kBarCommandsDeadline);
    Rect got = on_screen(w);
    EXPECT_TRUE(ok) << got.x << "," << got.y << " " << got.width << "x" << got.height;
    return ok;
  }

  // _NET_WM_STRUT_PARTIAL's top and bottom, or none while the window has no strut.
  static std::optional<std::pair<long, long>> strut(webshell::Window* w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->gtk_window()));
    if (!gdk) return std::nullopt;
    GdkAtom type = nullptr;
    gint format = 0, length = 0;
    guchar* data = nullptr;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gboolean got = gdk_property_get(gdk, gdk_atom_intern_static_string("_NET_WM_STRUT_PARTIAL"),
                                    gdk_atom_intern_static_string("CARDINAL"), 0, 48, FALSE, &type,
                                    &format, &length, &data);
    G_GNUC_END_IGNORE_DEPRECATIONS
    // Format 32 comes as one C long per value.
    if (!got || !data || length < static_cast<gint>(4 * sizeof(long))) {
      g_free(data);
      return std::nullopt;
    }
    auto* values = reinterpret_cast<long*>(data);
    std::pair<long, long> out{values[2], values[3]};
    g_free(data);
    return out;
  }

  std::expected<void, commands::CommandError> report(std::string position, BandRect rect,
                                                     SurfaceSize surface) {
    commands::BarGeometryReport r{std::move(position), rect, surface};
    return run([this, r] {
      return commands::set_bar_geometry(services_, *shell_, r, kReservationSettleDelay);
    });
  }

  void change_settings(const std::function<void(config::KorvelConfig&)>& edit) {
    config::KorvelConfig before = services_.config->current();
    ASSERT_TRUE(services_.config->update(edit));
    config::ConfigChange change{before, services_.config->current()};
    run([this, change]() -> boost::asio::awaitable<bool> {
      co_await listeners::apply_config_change(*shell_, services_, change);
      co_return true;
    });
  }

  // Adds to the stored inventory a second display on the right half of the first: inside
  // the X screen, where the window manager lets a window go.
  MonitorDescriptor add_right_monitor() {
    auto state = manager().lock();
    EXPECT_TRUE(state);
    if (!state) return {};
    MonitorDescriptor right = (*state)->monitors.front();
    const auto half = static_cast<std::int32_t>(right.work_area.width / 2);
    right.id = "other:right";
    right.label = "right";
    right.primary = false;
    right.x += half;
    right.width /= 2;
    right.work_area.x += half;
    right.work_area.width /= 2;
    (*state)->monitors.push_back(right);
    return right;
  }

  // Whether the window is visible once the main thread has run what was posted before.
  bool shown(std::string label) {
    auto visible = run([this, label] { return window_visible(*shell_, label); });
    return visible && *visible == surfaces::Visibility::kVisible;
  }

  Rect screen() const {
    GdkMonitor* m = gdk_display_get_monitor(gdk_display_get_default(), 0);
    GdkRectangle r;
    gdk_monitor_get_workarea(m, &r);
    return Rect{r.x, r.y, static_cast<std::uint32_t>(r.width),
                static_cast<std::uint32_t>(r.height)};
  }
};

TEST_F(BarCommandsTest, TheBarStartsAt256PixelsThenTakesTheFrameItsPageReports) {
  testing::CaptureLogs logs;
  webshell::Window* w = bootstrapped_bar();
  ASSERT_TRUE(w);
  const Rect area = screen();
  EXPECT_EQ(logs.with_message("bar bootstrap surface placed").size(), 1u);
  EXPECT_EQ(gtk_window_get_type_hint(w->gtk_window()), GDK_WINDOW_TYPE_HINT_DOCK);

  ASSERT_TRUE(report("bottom", {0, 0, 800, 48}, {800, 48}));
  const Rect placed{static_cast<std::int32_t>(area.x + (area.width - 800) / 2),
                    static_cast<std::int32_t>(area.y + area.height - 48), 800, 48};
  frame_becomes(w, placed);
  // The settled reservation reserves the band at the bottom edge.
  EXPECT_TRUE(
      gtk::spin_until([&] { return strut(w) && strut(w)->second == 48; }, kBarCommandsDeadline))
      << (strut(w) ? strut(w)->second : -1);
  {
    auto state = manager().lock();
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)->bar.band_on_screen, (Rect{placed.x, placed.y, 800, 48}));
  }

  struct Refused {
    std::string position;
    SurfaceSize surface;
    std::string error;
  } refused[] = {
      {"left", {800, 48}, "unknown bar position \"left\"; expected \"top\" or \"bottom\""},
      {"bottom", {0, 48}, "surface size must be between 1 and 16384 CSS pixels"},
      {"bottom", {800, 16385}, "surface size must be between 1 and 16384 CSS pixels"},
  };
  for (const auto& r : refused) {
    auto done = report(r.position, {0, 0, 800, 48}, r.surface);
    ASSERT_FALSE(done) << r.position;
    EXPECT_EQ(done.error(), r.error);
  }
  // A report for the edge the settings do not name moves nothing.
  EXPECT_TRUE(report("top", {0, 0, 600, 30}, {600, 30}));
  EXPECT_EQ(on_screen(w), placed);
}

TEST_F(BarCommandsTest, AnEdgeChangeMovesTheBarWithItsStrutOnItsNextReport) {
  // A page reports once its window is on screen.
  webshell::Window* w = bootstrapped_bar();
  ASSERT_TRUE(w);
  const Rect area = screen();
  ASSERT_TRUE(report("bottom", {0, 0, 800, 48}, {800, 48}));
  ASSERT_TRUE(
      gtk::spin_until([&] { return strut(w) && strut(w)->second == 48; }, kBarCommandsDeadline));

  change_settings([](config::KorvelConfig& c) { c.layout.position = config::BarPosition::kTop; });
  // The old edge is released before the page hears of the change.
  EXPECT_TRUE(
      gtk::spin_until([&] { return !strut(w) || strut(w)->second == 0; }, kBarCommandsDeadline));
  // The page's last report for the old edge arrives late and is ignored.
  ASSERT_TRUE(report("bottom", {0, 0, 800, 48}, {800, 48}));
  ASSERT_TRUE(report("top", {0, 0, 800, 40}, {800, 40}));
  frame_becomes(w, {static_cast<std::int32_t>(area.x + (area.width - 800) / 2), area.y, 800, 40});
  EXPECT_TRUE(
      gtk::spin_until([&] { return strut(w) && strut(w)->first == 40; }, kBarCommandsDeadline));
  {
    auto state = manager().lock();
    ASSERT_TRUE(state);
    EXPECT_FALSE((*state)->bar.pending_edge);
  }

  // Floating drops the strut; reserving again brings back the reported band.
  change_settings(
      [](config::KorvelConfig& c) { c.layout.behavior = config::LayoutBehavior::kFloat; });
  EXPECT_TRUE(
      gtk::spin_until([&] { return !strut(w) || strut(w)->first == 0; }, kBarCommandsDeadline));
  change_settings(
      [](config::KorvelConfig& c) { c.layout.behavior = config::LayoutBehavior::kReserve; });
  EXPECT_TRUE(
      gtk::spin_until([&] { return strut(w) && strut(w)->first == 40; }, kBarCommandsDeadline));
}

// A switch between floating and reserving applies its own reservation at once; the settled
// reservation of a report that came just before it must not undo it with the behaviour of
// the report's moment.
TEST_F(BarCommandsTest, ABehaviorSwitchWithinTheSettleTimeIsNotUndoneByTheSettledReservation) {
  testing::CaptureLogs logs;
  webshell::Window* w = bootstrapped_bar();
  ASSERT_TRUE(w);
  // A settle time long enough that the switch surely comes inside it.
  constexpr std::chrono::milliseconds kLongSettle{1000};
  auto report_settling = [&] {
    commands::BarGeometryReport r{"bottom", {0, 0, 800, 48}, {800, 48}};
    return run(
        [this, r] { return commands::set_bar_geometry(services_, *shell_, r, kLongSettle); });
  };
  // The settled reservation takes the main thread, so the loop turns while this waits.
  auto settled = [&](std::size_t count) {
    EXPECT_TRUE(gtk::spin_until(
        [&] { return logs.with_message("settled bar reservation applied").size() >= count; },
        kBarCommandsDeadline));
    // The strut is set on the main thread, after what was posted there before this look.
    (void)shown("bar");
  };
  struct Switch {
    config::LayoutBehavior before, after;
    bool reserved;
  } switches[] = {{config::LayoutBehavior::kFloat, config::LayoutBehavior::kReserve, true},
                  {config::LayoutBehavior::kReserve, config::LayoutBehavior::kFloat, false}};
  std::size_t reports = 0;
  for (const auto& sw : switches) {
    change_settings([&](config::KorvelConfig& c) { c.layout.behavior = sw.before; });
    ASSERT_TRUE(report_settling());
    change_settings([&](config::KorvelConfig& c) { c.layout.behavior = sw.after; });
    settled(++reports);
    if (sw.reserved) {
      EXPECT_TRUE(strut(w) && strut(w)->second == 48) << (strut(w) ? strut(w)->second : -1);
    } else {
      EXPECT_TRUE(!strut(w) || strut(w)->second == 0) << strut(w)->second;
    }
  }
}

TEST_F(BarCommandsTest, AutoHideSlidesTheBarTillEightPixelsShowAndBack) {
  webshell::Window* w = bar();
  ASSERT_TRUE(w);
  ASSERT_TRUE(gtk::spin_until(
      [&] { return page_readiness(manager(), SurfaceKind::kBar) == PageReadiness::kReady; },
      kBarCommandsDeadline));
  const Rect area = screen();
  change_settings(
      [](config::KorvelConfig& c) { c.layout.behavior = config::LayoutBehavior::kAutohide; });
  ASSERT_TRUE(report("bottom", {0, 0, 800, 48}, {800, 48}));
  const Rect shown{static_cast<std::int32_t>(area.x + (area.width - 800) / 2),
                   static_cast<std::int32_t>(area.y + area.height - 48), 800, 48};
  frame_becomes(w, shown);

  auto reveal = [&](bool revealed, std::uint32_t duration, std::uint32_t visible) {
    RevealRequest request{revealed, duration, visible};
    auto done =
        run([this, request] { return set_bar_revealed(manager(), *shell_, "bar", request); });
    return done ? Json("ok") : Json(done.error().message());
  };
  EXPECT_EQ(reveal(false, 2001, 8), Json("autohide duration must not exceed 2000 ms"));
  EXPECT_EQ(reveal(false, 100, 0), Json("autohide visible height must be between 1 and 64 pixels"));
  EXPECT_EQ(reveal(false, 100, 65),
            Json("autohide visible height must be between 1 and 64 pixels"));

  EXPECT_EQ(reveal(false, 100, 8), Json("ok"));
  Rect hidden = shown;
  hidden.y = static_cast<std::int32_t>(area.y + area.height - 8);
  frame_becomes(w, hidden);
  EXPECT_EQ(reveal(true, 100, 8), Json("ok"));
  frame_becomes(w, shown);

  // Outside auto-hide a hide request keeps the bar where it is.
  change_settings(
      [](config::KorvelConfig& c) { c.layout.behavior = config::LayoutBehavior::kReserve; });
  EXPECT_EQ(reveal(false, 0, 8), Json("ok"));
  frame_becomes(w, shown);
}

TEST_F(BarCommandsTest, AnotherMonitorTakesEverySurfaceAndTheBarFollowsOnItsNextReport) {
  testing::CaptureLogs logs;
  webshell::Window* w = bar();
  ASSERT_TRUE(w);
  const Rect area = screen();
  ASSERT_TRUE(report("bottom", {0, 0, 800, 48}, {800, 48}));
  const MonitorDescriptor right = add_right_monitor();
  change_settings([](config::KorvelConfig& c) {
    c.layout.monitor = config::MonitorPreference{"other:right", "right"};
  });
  EXPECT_EQ(logs.with_message("effective monitor changed").size(), 1u);
  ASSERT_TRUE(gtk::spin_until([&] { return !w->visible(); }, kBarCommandsDeadline));
  EXPECT_EQ(effective_monitor(manager())->id, "other:right");
  // The page's report moves the bar to the new monitor and shows it.
  ASSERT_TRUE(report("bottom", {0, 0, 400, 48}, {400, 48}));
  frame_becomes(w,
                {static_cast<std::int32_t>(right.work_area.x + (right.work_area.width - 400) / 2),
                 static_cast<std::int32_t>(area.y + area.height - 48), 400, 48});

  // The display goes away: the surfaces come back to the one that is left.
  std::vector<MonitorDescriptor> left;
  {
    auto state = manager().lock();
    ASSERT_TRUE(state);
    left = {(*state)->monitors.front()};
  }
  auto moved = run([this, left] { return apply_monitor_inventory(manager(), *shell_, left); });
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, Relocation::kMoved);
  EXPECT_EQ(effective_monitor(manager())->id, left.front().id);
  ASSERT_TRUE(report("bottom", {0, 0, 800, 48}, {800, 48}));
  frame_becomes(w, {static_cast<std::int32_t>(area.x + (area.width - 800) / 2),
                    static_cast<std::int32_t>(area.y + area.height - 48), 800, 48});
  // Choosing the monitor in use again moves nothing.
  moved = run([this, left] { return apply_monitor_inventory(manager(), *shell_, left); });
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, Relocation::kStayed);
  EXPECT_TRUE(w->visible());
}

// The relocation's fault hook fails the n-th step it is asked about; it records the steps.
struct Faults {
  static inline std::mutex lock;
  static inline std::vector<RelocationStep> asked;
  static inline std::size_t fail_at = 0;
  static const char* hook(RelocationStep step) {
    std::lock_guard hold(lock);
    asked.push_back(step);
    return asked.size() == fail_at + 1 ? "refused" : nullptr;
  }
};

TEST_F(BarCommandsTest, ARelocationFailingAtAnyStepShowsAgainWhatItHid) {
  webshell::Window* w = bar();
  ASSERT_TRUE(w);
  ASSERT_TRUE(report("bottom", {0, 0, 800, 48}, {800, 48}));
  ASSERT_TRUE(show_settings_group(manager(), *shell_, "system/legal"));
  ASSERT_TRUE(
      gtk::spin_until([&] { return shown("settings") && shown("bar"); }, kBarCommandsDeadline));
  const MonitorDescriptor first = *effective_monitor(manager());
  const MonitorDescriptor right = add_right_monitor();
  // Stored without the listener, so that only the runs below relocate.
  ASSERT_TRUE(services_.config->update([](config::KorvelConfig& c) {
    c.layout.monitor = config::MonitorPreference{"other:right", "right"};
  }));

  using enum RelocationStep;
  // In the order the relocation takes them, with the visible settings window and no shown
  // notifications (whose hiding is skipped). `stored`: the new monitor is already effective.
  const struct {
    RelocationStep step;
    std::string error;
    bool stored = false;
  } steps[] = {
      {kFindBar, "bar surface is unavailable during monitor change"},
      {kReadSettingsVisibility,
       "failed to read settings visibility before monitor change: refused"},
      {kReadNotificationsVisibility,
       "failed to read notification visibility before monitor change: refused"},
      {kConcealBar, "failed to conceal bar before monitor change: refused"},
      {kHideSettings, "failed to conceal settings before monitor change: refused"},
      {kClearTransients, "refused"},
      {kReleaseReservation, "failed to release the previous monitor reservation: refused"},
      {kStoreSelection, "refused"},
      {kPlaceSettings, "refused", true},
      {kShowSettings, "failed to reveal settings after monitor change: refused", true},
      {kFocusSettings, "failed to refocus settings after monitor change: refused", true},
  };
  set_relocation_fault_hook_for_testing(&Faults::hook);
  struct Unhook {
    ~Unhook() { set_relocation_fault_hook_for_testing(nullptr); }
  } unhook;
  for (std::size_t n = 0;; ++n) {
    {
      std::lock_guard hold(Faults::lock);
      Faults::asked.clear();
      Faults::fail_at = n;
    }
    auto moved = run([this] { return apply_monitor_preference(manager(), *shell_, "preference"); });
    std::vector<RelocationStep> asked;
    {
      std::lock_guard hold(Faults::lock);
      asked = Faults::asked;
    }
    if (moved) {
      // Every step ran once, in order, and none failed.
      EXPECT_EQ(*moved, Relocation::kMoved);
      ASSERT_EQ(n, std::size(steps));
      ASSERT_EQ(asked.size(), n);
      for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(asked[i], steps[i].step) << i;
      break;
    }
    ASSERT_LT(n, std::size(steps)) << moved.error();
    SCOPED_TRACE(steps[n].error);
    ASSERT_EQ(asked.size(), n + 1);
    EXPECT_EQ(asked[n], steps[n].step);
    EXPECT_EQ(moved.error(), steps[n].error);
    EXPECT_TRUE(shown("bar"));
    EXPECT_TRUE(shown("settings"));
    EXPECT_EQ(effective_monitor(manager())->id, steps[n].stored ? right.id : first.id);
    // Back on the first monitor, so that the next run relocates again.
    auto state = manager().lock();
    ASSERT_TRUE(state);
    (*state)->effective_monitor_id = first.id;
    (*state)->work_area = first.work_area;
  }
  // The clean run moved everything: the settings window is shown on the new monitor, the bar
  // waits for its page's report.
  EXPECT_EQ(effective_monitor(manager())->id, right.id);
  EXPECT_FALSE(shown("bar"));
  EXPECT_TRUE(shown("settings"));
}

TEST_F(BarCommandsTest, AfterALagTheListenerAppliesWhatItMissed) {
  testing::CaptureLogs logs;
  auto rx = services_.config->subscribe();
  config::KorvelConfig subscribed = services_.config->current();
  // The language change is the first of more changes than the queue holds.
  ASSERT_TRUE(services_.config->update([](config::KorvelConfig& c) { c.language = "de"; }));
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(services_.config->update(
        [i](config::KorvelConfig& c) { c.plugin_order = {"p" + std::to_string(i)}; }));
  }
  auto listener = base::spawn(rt_, "listener",
                              [this, rx = std::make_shared<decltype(rx)>(std::move(rx)),
                               subscribed]() mutable -> boost::asio::awaitable<void> {
                                co_await listeners::run_config_listener(*shell_, services_,
                                                                        std::move(*rx), subscribed);
                              });
  EXPECT_TRUE(logs.wait_for_message("config event listener lagged", kBarCommandsDeadline));
  EXPECT_TRUE(
      gtk::spin_until([&] { return manager().settings_title() == "Einstellungen \u2013 korvel"; },
                      kBarCommandsDeadline))
      << manager().settings_title();
  listener.abort();
}

}  // namespace
}  // namespace korvel::surfaces
