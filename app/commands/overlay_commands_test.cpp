// The overlay's content in real web views under a virtual display with a window manager: the
// windows a task asks for, what is held for a page until it is ready, and flyouts, tooltips
// and menus placed by the page commands as the bar and overlay pages send them.
#include "app/commands/overlay_commands.hpp"

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <regex>

#include <nlohmann/json.hpp>

#include "app/commands/test_shell.hpp"
#include "app/surfaces/overlay.hpp"
#include "app/webshell/page_eval.hpp"
#include "tests/support/testing.hpp"

namespace korvel::commands {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using surfaces::SurfaceKind;
constexpr auto kOverlayCommandsDeadline = std::chrono::seconds(60);

// What a command prints on the test display (DISPLAY names it in this process).
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

class OverlayTest : public surfaces::TestShell {
 protected:
  // The bar floats: its page's reports then reserve no band, which the window manager would
  // keep the overlay out of, and the rectangles the tests pick stand where they are put.
  void select_monitor() {
    ASSERT_TRUE(services_.config->update(
        [](config::KorvelConfig& c) { c.layout.behavior = config::LayoutBehavior::kFloat; }));
    ASSERT_TRUE(surfaces::initialize_monitor_selection(manager(), surfaces::connected_monitors(),
                                                       std::nullopt));
  }
  surfaces::SurfaceState state() { return **manager().lock(); }
  bool ready(SurfaceKind kind) {
    return gtk::spin_until(
        [&] { return page_readiness(manager(), kind) == surfaces::PageReadiness::kReady; },
        kOverlayCommandsDeadline);
  }

  // Runs the awaitable `make` returns as a task while this (the main) thread keeps its loop
  // turning, and hands back its result.
  template <class F>
  auto run_task(F make) {
    using R = typename std::invoke_result_t<F&>::value_type;
    auto result = std::make_shared<std::optional<R>>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    base::spawn(rt_, "test task", [make, result, done]() mutable -> boost::asio::awaitable<void> {
      result->emplace(co_await make());
      *done = true;
    });
    EXPECT_TRUE(gtk::spin_until([&] { return done->load(); }, kOverlayCommandsDeadline));
    return std::move(result->value());
  }

  // Calls a page command from the page of `label` as the page does; "ok" or the error text.
  std::string invoke(const char* label, const std::string& command, const Json& args) {
    auto answer = webshell::eval_in_page(
        shell_->window(label)->web_view(),
        "try { await window.__KORVEL_INTERNALS__.invoke('" + command + "', " + args.dump() +
            "); return 'ok'; } catch (e) { return String(e && e.message || e); }");
    return answer ? answer->get<std::string>() : answer.error().message();
  }

  // The window's outer frame as the X server has it: x, y, width, height.
  std::array<int, 4> x_geometry(const std::string& name) {
    std::string out = run("xwininfo -name '" + name + "'");
    std::array<int, 4> g{};
    const char* keys[] = {"Absolute upper-left X:", "Absolute upper-left Y:", "Width:", "Height:"};
    for (int i = 0; i < 4; ++i) {
      std::smatch m;
      std::regex re(std::string(keys[i]) + R"(\s+(-?\d+))");
      if (std::regex_search(out, m, re)) g[i] = std::stoi(m[1]);
    }
    return g;
  }
  config::BarPosition edge() { return services_.config->current().layout.position; }
};

TEST_F(OverlayTest, WindowsAreCreatedForATaskWithoutBlockingItsThreadAndNeverHalfBuilt) {
  // Without a monitor the overlay cannot be finished: what was built is gone again.
  auto early = surfaces::ensure_surface(manager(), *shell_, SurfaceKind::kOverlay);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().message(), "monitor selection is not initialized");
  EXPECT_EQ(shell_->window("overlay"), nullptr);

  select_monitor();
  // A task that asks without awaiting is refused instead of parking its thread.
  auto refused = run_task([this]() -> boost::asio::awaitable<std::string> {
    auto w = surfaces::ensure_surface(manager(), *shell_, SurfaceKind::kOverlay);
    co_return w ? std::string("created") : w.error().message();
  });
  EXPECT_EQ(refused, "surface creation must be awaited off the main thread");
  auto made = run_task([this]() -> boost::asio::awaitable<bool> {
    auto w = co_await surfaces::ensure_notifications_surface(manager(), *shell_);
    co_return w.has_value();
  });
  EXPECT_TRUE(made);
  ASSERT_NE(shell_->window("notifications"), nullptr);
  EXPECT_FALSE(shell_->window("notifications")->visible());
}

TEST_F(OverlayTest, PopupsWaitInOrderForAPageWhoseWindowIsThere) {
  select_monitor();
  auto popup = [](int n) {
    return R"({"pluginId":"clock","tileId":"t","target":"popup","html":"<b>)" + std::to_string(n) +
           R"(</b>","ttlMs":null,"instanceId":)" + std::to_string(n) + R"(,"generation":0})";
  };
  ASSERT_TRUE(surfaces::deliver_popup(manager(), *shell_, popup(1)));
  ASSERT_TRUE(surfaces::deliver_popup(manager(), *shell_, popup(2)));
  // A ready that arrives for a window that is already gone delivers nothing and drops
  // nothing.
  shell_->destroy_window("notifications");
  ASSERT_TRUE(surfaces::mark_surface_ready(manager(), *shell_, "notifications"));
  EXPECT_EQ(state().buffered_popups, (std::vector<std::string>{popup(1), popup(2)}));
  EXPECT_FALSE(state().ready.contains(SurfaceKind::kNotifications));

  // Closed by its page, the window goes with what it held; the next popup builds it again
  // and waits for the new page.
  ASSERT_TRUE(surfaces::deliver_popup(manager(), *shell_, popup(3)));
  ASSERT_TRUE(ready(SurfaceKind::kNotifications));
  EXPECT_TRUE(state().buffered_popups.empty());
  // The page closes its own window: its call may find no page left to answer.
  (void)webshell::eval_in_page(shell_->window("notifications")->web_view(),
                               "window.__KORVEL_INTERNALS__.invoke('close_surface'); return 1;");
  EXPECT_TRUE(
      gtk::spin_until([&] { return !shell_->window("notifications"); }, kOverlayCommandsDeadline));
  EXPECT_FALSE(state().ready.contains(SurfaceKind::kNotifications));
  ASSERT_TRUE(surfaces::deliver_popup(manager(), *shell_, popup(4)));
  EXPECT_NE(shell_->window("notifications"), nullptr);
  EXPECT_EQ(state().buffered_popups, std::vector<std::string>{popup(4)});
  ASSERT_TRUE(ready(SurfaceKind::kNotifications));
  EXPECT_TRUE(state().buffered_popups.empty());
}

TEST_F(OverlayTest, AFlyoutDeliveryNeverWaitsForTheMainThread) {
  select_monitor();
  ASSERT_TRUE(surfaces::ensure_surface(manager(), *shell_, SurfaceKind::kOverlay));
  surfaces::FlyoutState flyout{.tile_id = "plugin:clock:t", .generation = 3};
  (*manager().lock())->flyout = flyout;
  // A focus handler on the main thread waits for a delivery made on the runtime. The
  // delivery holds the lifecycle lock while it emits; were the emission to wait for the main
  // thread, neither would finish.
  std::optional<bool> delivered;
  shell_->set_window_event_handler([&](const std::string&, const webshell::WindowEvent& e) {
    if (e.kind != webshell::WindowEventKind::kFocusGained || delivered) return;
    auto done = std::async(std::launch::async, [&] {
      return deliver_flyout_content(services_, *shell_, flyout, true).has_value();
    });
    delivered = done.wait_for(10s) == std::future_status::ready && done.get();
    auto s = manager().lock();  // what the real handler does next
    EXPECT_TRUE(s);
  });
  // What the window system sends when the overlay gains the focus.
  GtkWidget* widget = GTK_WIDGET(shell_->window("overlay")->gtk_window());
  gtk_widget_realize(widget);
  GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
  event->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
  event->focus_change.send_event = TRUE;
  event->focus_change.in = TRUE;
  gtk_widget_send_focus_change(widget, event);
  gdk_event_free(event);
  ASSERT_TRUE(gtk::spin_until([&] { return delivered.has_value(); }, kOverlayCommandsDeadline));
  EXPECT_TRUE(*delivered);
  shell_->set_window_event_handler({});
}

TEST_F(OverlayTest, AMeasuredFlyoutPutsTheOverlayWindowAtItsRectangle) {
  select_monitor();
  ASSERT_TRUE(surfaces::ensure_surface(manager(), *shell_, SurfaceKind::kBar));
  ASSERT_TRUE(surfaces::ensure_surface(manager(), *shell_, SurfaceKind::kOverlay));
  ASSERT_TRUE(ready(SurfaceKind::kBar) && ready(SurfaceKind::kOverlay));
  keep_page_flyout_unmeasured();
  const Json trigger = {{"x", 300}, {"y", 8}, {"w", 48}, {"h", 40}};
  EXPECT_EQ(
      invoke("bar", "open_flyout", {{"tileId", "clock"}, {"mode", "peek"}, {"trigger", trigger}}),
      "flyout tile id must be a namespaced plugin tile");
  ASSERT_EQ(invoke("bar", "open_flyout",
                   {{"tileId", "plugin:clock:time"}, {"mode", "peek"}, {"trigger", trigger}}),
            "ok");
  auto flyout = state().flyout;
  ASSERT_TRUE(flyout);
  Json measure = {{"generation", flyout->generation},
                  {"width", 320},
                  {"height", 200},
                  {"inset", 8},
                  {"gap", 6},
                  {"pointerReserve", 0}};
  EXPECT_EQ(invoke("overlay", "measure_flyout",
                   {{"measure",
                     {{"generation", 1},
                      {"width", 320},
                      {"height", 200},
                      {"inset", 513},
                      {"gap", 6},
                      {"pointerReserve", 0}}}}),
            "overlay spacing must not exceed 512 CSS pixels");
  {
    testing::CaptureLogs logs;
    ASSERT_EQ(invoke("overlay", "measure_flyout", {{"measure", measure}}), "ok");
    auto monitor = surfaces::effective_monitor(manager());
    auto expected = surfaces::compute_flyout_layout(
        {.generation = flyout->generation, .width = 320, .height = 200, .inset = 8, .gap = 6},
        edge(), flyout->trigger, *monitor);
    EXPECT_EQ(state().flyout_layout, expected);
    EXPECT_EQ(state().overlay_frame, expected.rect);
    ASSERT_TRUE(gtk::spin_until(
        [&] {
          auto g = x_geometry("korvel overlay");
          return g == std::array<int, 4>{expected.rect.x, expected.rect.y, int(expected.rect.width),
                                         int(expected.rect.height)};
        },
        kOverlayCommandsDeadline))
        << "the window is not where the flyout was placed";
    // The same measure again moves nothing.
    ASSERT_EQ(invoke("overlay", "measure_flyout", {{"measure", measure}}), "ok");
    EXPECT_EQ(logs.with_message("overlay layout unchanged; skipping re-presentation").size(), 1u);
  }
  // Closed, a late measure of it is stale and the window goes.
  ASSERT_EQ(invoke("bar", "close_flyout", Json::object()), "ok");
  EXPECT_GT(state().overlay_generation, flyout->generation);
  testing::CaptureLogs logs;
  ASSERT_EQ(invoke("overlay", "measure_flyout", {{"measure", measure}}), "ok");
  EXPECT_EQ(logs.with_message("ignored stale overlay measurement").size(), 1u);
  EXPECT_TRUE(gtk::spin_until([&] { return !shell_->window("overlay")->visible(); },
                              kOverlayCommandsDeadline));
}

TEST_F(OverlayTest, ATooltipAloneLetsClicksThroughToTheWindowBelow) {
  select_monitor();
  ASSERT_TRUE(surfaces::ensure_surface(manager(), *shell_, SurfaceKind::kBar));
  ASSERT_TRUE(surfaces::ensure_surface(manager(), *shell_, SurfaceKind::kOverlay));
  ASSERT_TRUE(ready(SurfaceKind::kBar) && ready(SurfaceKind::kOverlay));
  ASSERT_EQ(
      invoke("bar", "open_tooltip",
             {{"text", "  12:00  "}, {"trigger", {{"x", 400}, {"y", 8}, {"w", 40}, {"h", 40}}}}),
      "ok");
  auto tooltip = state().tooltip;
  ASSERT_TRUE(tooltip);
  EXPECT_EQ(tooltip->text, "12:00");
  Json measure = {{"generation", tooltip->generation},
                  {"width", 120},
                  {"height", 40},
                  {"inset", 4},
                  {"gap", 6}};
  ASSERT_EQ(invoke("overlay", "measure_tooltip", {{"measure", measure}}), "ok");
  auto frame = state().overlay_frame;
  ASSERT_TRUE(frame);
  ASSERT_TRUE(gtk::spin_until([&] { return shell_->window("overlay")->visible(); },
                              kOverlayCommandsDeadline));

  // A plain window under the tooltip's rectangle, counting the presses it gets.
  GtkWidget* below = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(below), FALSE);
  gtk_window_move(GTK_WINDOW(below), frame->x - 20, frame->y - 20);
  gtk_window_set_default_size(GTK_WINDOW(below), int(frame->width) + 40, int(frame->height) + 40);
  gtk_widget_add_events(below, GDK_BUTTON_PRESS_MASK);
  int presses = 0;
  g_signal_connect(below, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer n) -> gboolean {
                     ++*static_cast<int*>(n);
                     return TRUE;
                   }),
                   &presses);
  gtk_widget_show(below);
  ASSERT_TRUE(
      gtk::spin_until([&] { return gtk_widget_get_mapped(below); }, kOverlayCommandsDeadline));
  // Raised again above the new window.
  (void)run_task([this]() { return surfaces::present_overlay(manager(), *shell_); });
  std::string x = std::to_string(frame->x + int(frame->width) / 2);
  std::string y = std::to_string(frame->y + int(frame->height) / 2);
  EXPECT_TRUE(gtk::spin_until(
      [&] {
        run("xdotool mousemove " + x + " " + y + " click 1");
        gtk::spin_until([] { return false; }, 50ms);
        return presses > 0;
      },
      kOverlayCommandsDeadline))
      << "the click stayed in the overlay";
  gtk_widget_destroy(below);
}

}  // namespace
}  // namespace korvel::commands
