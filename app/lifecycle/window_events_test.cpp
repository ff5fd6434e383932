// Window events of real windows in a real shell under a virtual display: the settings
// window hides on a close request, the overlay closes its content once it loses the focus
// for good, and a destroyed window is forgotten by the surface manager.
#include "app/lifecycle/window_events.hpp"

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

#include "app/commands/test_shell.hpp"
#include "app/gtk/glib_support.hpp"
#include "app/services/application.hpp"
#include "app/surfaces/surface_manager.hpp"
#include "app/webshell/page_eval.hpp"
#include "app/webshell/shell.hpp"
#include "tests/support/testing.hpp"

namespace korvel::app {
namespace {

using namespace std::chrono_literals;
using surfaces::SurfaceKind;
// A ceiling for waits on real windows and pages, not the time they are expected to take.
constexpr auto kWindowEventsDeadline = std::chrono::seconds(60);

// Puts an Application on top of the real shell and routes the shell's window events into
// on_window_event. Tests act on the windows, or write overlay state directly with open_flyout and
// open_menu, and then check the manager's state and the captured logs.
class WindowEventsTest : public surfaces::TestShell {
 protected:
  // The base set-up comes first because the application is built from its shell. The macro is
  // needed as a fatal failure in a called function only leaves that function, and the lines below
  // would go on without a shell.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TestShell::SetUp());
    app_ = std::make_unique<Application>(shell_.get(), rt_, main_, services_, [](ExitRequest) {});
    // The handler keeps a bare pointer to the application, which is why TearDown replaces it
    // before freeing the application.
    shell_->set_window_event_handler(
        [a = app_.get()](const std::string& label, const webshell::WindowEvent& event) {
          on_window_event(*a, label, event);
        });
    ASSERT_TRUE(surfaces::initialize_monitor_selection(manager(), surfaces::connected_monitors(),
                                                       std::nullopt));
  }

  // Tasks are cancelled first, because a focus grace that is still waiting holds a pointer to the
  // application freed below.
  void TearDown() override {
    rt_.cancel_all(2s);
    // Window work the handlers posted (pointer resamples) refers to this shell: it runs
    // before the shell goes.
    gtk::spin_until([] { return false; }, 100ms);
    // The window system may still send a focus change while the shell goes; it must not reach
    // the application freed here.
    shell_->set_window_event_handler({});
    app_.reset();
    TestShell::TearDown();
  }

  // Returns a copy taken under the lock, and the lock is released before the caller looks at it.
  // Two calls may see different states, so checks that belong together should share one copy.
  surfaces::SurfaceState state() { return **manager().lock(); }
  // Runs the main loop while it waits, since the page cannot load and report itself ready
  // otherwise.
  bool ready(SurfaceKind kind) {
    return gtk::spin_until(
        [&] { return page_readiness(manager(), kind) == surfaces::PageReadiness::kReady; },
        kWindowEventsDeadline);
  }
  // What the window system sends when the pointer's window gains or loses the focus.
  void send_focus(const char* label, bool in) {
    GtkWidget* widget = GTK_WIDGET(shell_->window(label)->gtk_window());
    // The event needs a GDK window to name, and an overlay that was never shown may not have one
    // yet.
    gtk_widget_realize(widget);
    GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
    // gdk_event_free drops a reference on the event's window, so the event has to own one. Without
    // the extra reference the widget's own would be lost.
    event->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->focus_change.send_event = TRUE;
    event->focus_change.in = in;
    // Delivers the event during the call, not through the main loop, so the state can be checked
    // right after send_focus returns.
    gtk_widget_send_focus_change(widget, event);
    gdk_event_free(event);
  }
  // Writes a flyout and a tooltip as if they had just opened at `generation`. The focus record is
  // left alone, so a generation above the one last focused counts as newer content.
  void open_flyout(std::uint64_t generation,
                   surfaces::FlyoutMode mode = surfaces::FlyoutMode::kPinned) {
    // The guard lives to the end of the function, so the three writes are seen together or not at
    // all by others that take the lock.
    auto s = manager().lock();
    (*s)->overlay_generation = generation;
    (*s)->flyout = surfaces::FlyoutState{
        .tile_id = "plugin:clock:main", .generation = generation, .mode = mode};
    (*s)->tooltip = surfaces::TooltipState{.text = "12:00", .generation = generation};
  }
  // Leaves an open flyout in place, so a menu can lie over a peek as the stale-loss test needs.
  void open_menu(std::uint64_t generation) {
    auto s = manager().lock();
    (*s)->overlay_generation = generation;
    (*s)->context_menu = surfaces::ContextMenuState{.items_json = "[]", .generation = generation};
  }

  // Calls a page command from the page of `label`; "ok" or the error text.
  std::string invoke(const char* label, const std::string& command, const nlohmann::json& args) {
    // The arguments go in as JSON, which is valid as a script expression. The command is pasted
    // between single quotes without escaping, so it must be a plain name. The script catches a
    // refused command and returns its text.
    auto answer = webshell::eval_in_page(
        shell_->window(label)->web_view(),
        "try { await window.__KORVEL_INTERNALS__.invoke('" + command + "', " + args.dump() +
            "); return 'ok'; } catch (e) { return String(e && e.message || e); }");
    // An error here means the script itself could not be run; it comes back as text too, so a
    // comparison with "ok" fails and shows the cause.
    return answer ? answer->get<std::string>() : answer.error().message();
  }

  // Made in SetUp and freed in TearDown while the shell it points to still exists.
  std::unique_ptr<Application> app_;
};

// Takes the whole path with real focus changes instead of made-up events: a page command opens the
// flyout, a measure places it, the window manager focuses it and a click takes the focus away. It
// needs a running window manager and xdotool.
TEST_F(WindowEventsTest, APinnedFlyoutHoldsTheFocusUntilAClickElsewhere) {
  ASSERT_TRUE(surfaces::ensure_surface(manager(), *shell_, SurfaceKind::kBar));
  ASSERT_TRUE(surfaces::ensure_overlay_surface(manager(), *shell_));
  ASSERT_TRUE(ready(SurfaceKind::kBar) && ready(SurfaceKind::kOverlay));
  // Somewhere else to click: a plain window of another kind.
  GtkWidget* elsewhere = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_move(GTK_WINDOW(elsewhere), 40, 40);
  gtk_window_set_default_size(GTK_WINDOW(elsewhere), 200, 120);
  gtk_widget_show(elsewhere);
  ASSERT_TRUE(
      gtk::spin_until([&] { return gtk_widget_get_mapped(elsewhere); }, kWindowEventsDeadline));
  // The page's own measure arriving after the click would place the overlay again and take
  // the focus back with the click's time (the other window is this process's own).
  ASSERT_NO_FATAL_FAILURE(keep_page_flyout_unmeasured());

  nlohmann::json trigger = {{"x", 300}, {"y", 8}, {"w", 48}, {"h", 40}};
  ASSERT_EQ(invoke("bar", "open_flyout",
                   {{"tileId", "plugin:clock:time"}, {"mode", "pinned"}, {"trigger", trigger}}),
            "ok");
  auto flyout = state().flyout;
  ASSERT_TRUE(flyout);
  // Stands in for the page's own measure, which is held back above. The generation is taken from
  // the open flyout so that the measure belongs to it.
  nlohmann::json measure = {{"generation", flyout->generation},
                            {"width", 240},
                            {"height", 160},
                            {"inset", 8},
                            {"gap", 6},
                            {"pointerReserve", 0}};
  ASSERT_EQ(invoke("overlay", "measure_flyout", {{"measure", measure}}), "ok");
  GtkWindow* overlay = shell_->window("overlay")->gtk_window();
  ASSERT_TRUE(gtk::spin_until([&] { return gtk_window_is_active(overlay); }, kWindowEventsDeadline))
      << "the window manager did not give the pinned flyout the focus";
  EXPECT_TRUE(state().overlay_focused);

  // The other window was placed at 40,40 with a size of 200 by 120, so it spans 40 to 240 across
  // and 40 to 160 down, and a click at 100,100 lands inside it.
  std::system("xdotool mousemove 100 100 click 1");
  EXPECT_TRUE(gtk::spin_until([&] { return !state().flyout; }, kWindowEventsDeadline))
      << "a click elsewhere left the flyout open";
  // Closing the content counts as a change of its own: a flyout opened at generation 4 leaves the
  // overlay at 5.
  EXPECT_EQ(state().overlay_generation, flyout->generation + 1);
  // The state changes before the window does, as the overlay is presented again only after the
  // dismissal, so the hiding needs a wait of its own.
  EXPECT_TRUE(gtk::spin_until([&] { return !shell_->window("overlay")->visible(); },
                              kWindowEventsDeadline));
  gtk_widget_destroy(elsewhere);
}

TEST_F(WindowEventsTest, ClosingSettingsHidesTheWindowAndReopeningShowsTheSameOne) {
  // Capturing starts before Settings opens, because the "presenting settings" line is written
  // during the opening.
  testing::CaptureLogs logs;
  ASSERT_TRUE(surfaces::ensure_surface(manager(), *shell_, SurfaceKind::kBar));
  ASSERT_TRUE(surfaces::show_settings_group(manager(), *shell_, "plugins"));
  ASSERT_TRUE(ready(SurfaceKind::kSettings));
  webshell::Window* settings = shell_->window("settings");
  ASSERT_TRUE(gtk::spin_until([&] { return settings->visible(); }, kWindowEventsDeadline));
  auto presenting = logs.with_message("presenting settings");
  ASSERT_EQ(presenting.size(), 1u);
  EXPECT_EQ(presenting[0].level, log::Level::kDebug);
  EXPECT_EQ(presenting[0].field("group"), "plugins");
  for (const auto& line : logs.with_message("surface ready"))
    EXPECT_EQ(line.level, log::Level::kDebug) << *line.field("surface");

  // The close button of the window frame.
  gtk_window_close(settings->gtk_window());
  // The close request is handled from the main loop, so the window is still visible when
  // gtk_window_close returns.
  ASSERT_TRUE(gtk::spin_until([&] { return !settings->visible(); }, kWindowEventsDeadline));
  auto hidden = logs.with_message("surface hidden");
  ASSERT_EQ(hidden.size(), 1u);
  EXPECT_EQ(hidden[0].level, log::Level::kDebug);
  EXPECT_EQ(hidden[0].field("surface"), "settings");
  EXPECT_TRUE(logs.with_message("settings window geometry was not saved; it opens centered "
                                "next time")
                  .empty());
  auto saved = services_.config->current().settings_window;
  // 640 by 480 is the smallest size that gets saved, whatever size the window manager gave the
  // window.
  EXPECT_GE(saved.width, 640u);
  EXPECT_GE(saved.height, 480u);
  EXPECT_EQ(shell_->window("settings"), settings) << "the close request destroyed the window";
  EXPECT_EQ(surfaces::settings_state(manager()), surfaces::SettingsState::kClosed);
  // Hiding keeps the page loaded, so the surface stays ready; only a destroyed window loses this.
  EXPECT_TRUE(state().ready.contains(SurfaceKind::kSettings));

  ASSERT_TRUE(surfaces::show_settings_group(manager(), *shell_, "bar"));
  EXPECT_TRUE(gtk::spin_until([&] { return settings->visible(); }, kWindowEventsDeadline));
  // The same pointer shows that reopening used the hidden window again and did not build a new
  // one.
  EXPECT_EQ(shell_->window("settings"), settings);
  EXPECT_EQ(state().settings_group, "bar");
}

// Saving the geometry and hiding the window are separate matters: a failed save must cost the user
// the saved position only, not the ability to close the window.
TEST_F(WindowEventsTest, AFailedGeometryWriteIsLoggedAndTheWindowStillHides) {
  ASSERT_TRUE(surfaces::show_settings_group(manager(), *shell_, "bar"));
  ASSERT_TRUE(ready(SurfaceKind::kSettings));
  webshell::Window* settings = shell_->window("settings");
  ASSERT_TRUE(gtk::spin_until([&] { return settings->visible(); }, kWindowEventsDeadline));
  // A folder where the settings file goes: the write cannot replace it.
  std::filesystem::remove(root() / "config.json");
  std::filesystem::create_directories(root() / "config.json");
  gtk_window_resize(settings->gtk_window(), 700, 500);
  // The condition is never true, so this just runs the main loop for 200 ms and lets the resize
  // take effect before the close request.
  gtk::spin_until([] { return false; }, 200ms);
  testing::CaptureLogs logs;
  gtk_window_close(settings->gtk_window());
  ASSERT_TRUE(gtk::spin_until([&] { return !settings->visible(); }, kWindowEventsDeadline));
  auto failed =
      logs.with_message("settings window geometry was not saved; it opens centered next time");
  // Exactly one line: the failure is reported once for a single close.
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_TRUE(
      failed[0].field("error")->starts_with("failed to write the settings window geometry: "))
      << *failed[0].field("error");
  EXPECT_EQ(surfaces::settings_state(manager()), surfaces::SettingsState::kClosed);
}

TEST_F(WindowEventsTest, AWindowSmallerThanTheMinimumIsSavedAtTheMinimum) {
  ASSERT_TRUE(surfaces::show_settings_group(manager(), *shell_, "bar"));
  ASSERT_TRUE(ready(SurfaceKind::kSettings));
  webshell::Window* settings = shell_->window("settings");
  ASSERT_TRUE(gtk::spin_until([&] { return settings->visible(); }, kWindowEventsDeadline));
  // Without its size hints (as a window manager that ignores them leaves it), the window
  // takes a size below its minimum.
  GtkWindow* gtk = settings->gtk_window();
  gtk_window_set_geometry_hints(gtk, nullptr, nullptr, GdkWindowHints(0));
  gtk_widget_set_size_request(GTK_WIDGET(gtk), -1, -1);
  gtk_window_resize(gtk, 320, 240);
  // Both sides must really be below the minimum first; otherwise the saved 640 by 480 could be the
  // window's own size and the test would prove nothing.
  ASSERT_TRUE(gtk::spin_until(
      [&] {
        auto [w, h] = settings->size();
        return w < 640 && h < 480;
      },
      10s))
      << settings->size().first << "x" << settings->size().second;
  gtk_window_close(gtk);
  ASSERT_TRUE(gtk::spin_until([&] { return !settings->visible(); }, kWindowEventsDeadline));
  auto saved = services_.config->current().settings_window;
  // The window was under 640 by 480 when it closed, so these exact numbers come from raising the
  // size to the minimum.
  EXPECT_EQ(saved.width, 640u);
  EXPECT_EQ(saved.height, 480u);
}

// The main thread sits in join() while the other thread makes the calls. An operation that handed
// its work to the main thread and waited for it would hang here, so the calls have to be refused
// at once.
TEST_F(WindowEventsTest, SettingsOperationsRefuseToBlockAThreadOtherThanTheMain) {
  ASSERT_TRUE(surfaces::show_settings_group(manager(), *shell_, "bar"));
  std::string shown, closed;
  std::thread([&] {
    shown = surfaces::show_settings_group(manager(), *shell_, "system").error().message();
    closed =
        surfaces::dismiss_surface(manager(), *shell_, SurfaceKind::kSettings).error().message();
  }).join();
  // Reading both strings without a lock is fine, as join() has already ordered the thread's writes
  // before this.
  EXPECT_EQ(shown, "opening the settings window must run on the main thread");
  EXPECT_EQ(closed, "closing a window must run on the main thread");
  // Still "bar" and not "system": the refused call left the state untouched.
  EXPECT_EQ(state().settings_group, "bar");
}

TEST_F(WindowEventsTest, OverlayContentClosesOnlyWhenTheFocusStaysAwayFromIt) {
  ASSERT_TRUE(surfaces::ensure_overlay_surface(manager(), *shell_));
  // Each row is one way a focus loss can end. The outcome is the log line the test waits for, and
  // `closed` says whether the flyout should be gone afterwards.
  struct Case {
    const char* name;
    bool regain;          // the focus comes back within the grace
    bool newer_content;   // content opened after the overlay gained the focus
    const char* outcome;  // the grace's decision
    bool closed;
  } cases[] = {
      {"focus moved away", false, false, "dismissing overlay after outside interaction", true},
      {"focus came back", true, false, "overlay regained focus within the grace; keeping it",
       false},
      {"newer content", false, true, "ignored stale overlay focus loss", false},
  };
  // Keeps rising over the rows so that no row's content looks older than what the last one left.
  // Row one opens at 11 and closes to 12, row two opens at 13, and row three opens at 14 with
  // newer content at 15.
  std::uint64_t generation = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each row, so the wait below cannot be met by a line from an earlier row.
    testing::CaptureLogs logs;
    open_flyout(++generation);
    send_focus("overlay", true);
    // Gaining the focus stamps the overlay's current generation; the grace compares later content
    // with this number.
    EXPECT_EQ(state().focused_generation, generation);
    EXPECT_TRUE(state().overlay_focused);
    // Opened after the stamp, so the loss that follows refers to content the user has already
    // moved on from.
    if (c.newer_content) open_flyout(++generation);
    send_focus("overlay", false);
    EXPECT_FALSE(state().overlay_focused);
    // Sent straight after the loss, while the 50 ms grace is still running.
    if (c.regain) send_focus("overlay", true);
    // Waits for the log line because two of the rows change no state that could be waited for.
    ASSERT_TRUE(logs.wait_for_message(c.outcome, 10s));
    // The dismissal is done before its line is logged, so the state read here is already the final
    // one.
    auto s = state();
    EXPECT_EQ(!s.flyout.has_value(), c.closed);
    // The tooltip is not the focus's business.
    EXPECT_TRUE(s.tooltip.has_value());
    if (c.closed) {
      EXPECT_EQ(s.overlay_generation, generation + 1);
      // The dismissal presents the overlay again: with only the tooltip unplaced, hidden.
      EXPECT_TRUE(gtk::spin_until([&] { return !shell_->window("overlay")->visible(); },
                                  kWindowEventsDeadline));
      // Takes over the number the dismissal moved to, or the next row would open at a generation
      // already in use.
      generation = s.overlay_generation;
    }
    (*manager().lock())->overlay_focused = false;
  }
}

TEST_F(WindowEventsTest, OnlyAMenuOrAPinnedFlyoutIsDismissedAndAnOlderFocusLossIsStale) {
  ASSERT_TRUE(surfaces::ensure_overlay_surface(manager(), *shell_));
  // A peek alone never held the focus.
  open_flyout(5, surfaces::FlyoutMode::kPeek);
  (*manager().lock())->focused_generation = 5;
  // Runs the grace without any wait or focus event, so the outcome rests only on the state each
  // step has written.
  auto grace = [&] {
    // Shared with the task, so the flag still exists if the task finishes after this lambda has
    // given up waiting.
    auto done = std::make_shared<std::atomic<bool>>(false);
    base::spawn(rt_, "grace", [this, done]() -> boost::asio::awaitable<void> {
      co_await run_overlay_focus_grace(*app_, 0ms);
      *done = true;
    });
    return gtk::spin_until([&] { return done->load(); }, kWindowEventsDeadline);
  };
  ASSERT_TRUE(grace());
  // The generations match at 5, so the loss is not stale; the peek stays because it is only a
  // peek.
  EXPECT_TRUE(state().flyout.has_value());

  // Focused at 7, a menu opened at 8 before the click elsewhere: that loss is stale.
  (*manager().lock())->focused_generation = 7;
  open_menu(8);
  {
    testing::CaptureLogs logs;
    ASSERT_TRUE(grace());
    auto stale = logs.with_message("ignored stale overlay focus loss");
    ASSERT_EQ(stale.size(), 1u);
    // The log gives both numbers, so a kept overlay can be explained from it: content at 8 is
    // newer than the focus at 7.
    EXPECT_EQ(stale[0].field("newest"), "8");
    EXPECT_EQ(stale[0].field("focused_at"), "7");
  }
  // Focused again at 8: the menu goes, and the peek kept behind it with it.
  (*manager().lock())->focused_generation = 8;
  ASSERT_TRUE(grace());
  auto s = state();
  EXPECT_FALSE(s.context_menu || s.flyout);
  // The menu and the peek close in one dismissal, so the generation moves by one, from 8 to 9, and
  // not by two.
  EXPECT_EQ(s.overlay_generation, 9u);
}

TEST_F(WindowEventsTest, DestroyedWindowsAreForgottenUntilTheirNextPageIsReady) {
  ASSERT_TRUE(surfaces::ensure_overlay_surface(manager(), *shell_));
  ASSERT_TRUE(surfaces::show_settings_group(manager(), *shell_, "plugins"));
  ASSERT_TRUE(ready(SurfaceKind::kOverlay));
  ASSERT_TRUE(ready(SurfaceKind::kSettings));
  // Gives the overlay some content, so that the checks after the destroy have something that must
  // be cleared.
  open_flyout(3);
  {
    auto s = manager().lock();
    (*s)->context_menu = surfaces::ContextMenuState{.items_json = "[]", .generation = 3};
    (*s)->overlay_frame = surfaces::ScreenRect{0, 0, 10, 10};
  }

  shell_->destroy_window("overlay");
  shell_->destroy_window("settings");
  // Read without running the main loop in between, so the manager must have forgotten both windows
  // by the time destroy_window returned.
  auto s = state();
  EXPECT_FALSE(s.ready.contains(SurfaceKind::kOverlay));
  EXPECT_FALSE(s.ready.contains(SurfaceKind::kSettings));
  EXPECT_FALSE(s.flyout || s.context_menu || s.tooltip || s.overlay_frame);
  EXPECT_FALSE(s.settings_group);
  EXPECT_EQ(surfaces::settings_state(manager()), surfaces::SettingsState::kClosed);

  // A new overlay window counts as ready only once its own page says so.
  ASSERT_TRUE(surfaces::ensure_overlay_surface(manager(), *shell_));
  // Would be true if the old window's readiness had been kept, and events could then be sent to a
  // page that has not loaded.
  EXPECT_FALSE(state().ready.contains(SurfaceKind::kOverlay));
  EXPECT_TRUE(ready(SurfaceKind::kOverlay));
}

TEST(WindowEvents, FileDragsLogTheirEntryDropAndLeaveButNotTheirMoves) {
  using webshell::WindowEventKind;
  base::Runtime rt;
  base::ManualMainThread main;
  Services services;
  // The null shell and the empty services are enough because drag events return before either is
  // used. Another kind of event would not suit this set-up.
  Application app(nullptr, rt, main, services, [](ExitRequest) {});
  const webshell::FileDrag drag{{"/home/me/a b.json"}, std::pair{12.0, 30.0}};
  testing::CaptureLogs logs;
  on_window_event(app, "settings", {WindowEventKind::kDragEntered, drag});
  on_window_event(app, "settings", {WindowEventKind::kDragOver, drag});
  on_window_event(app, "settings", {WindowEventKind::kDragDropped, drag});
  on_window_event(app, "settings", {WindowEventKind::kDragLeft, {}});
  auto lines = logs.with_message("drag-drop window event");
  // Four events give three lines; the missing one is the move.
  ASSERT_EQ(lines.size(), 3u);
  const char* expected[] = {
      R"(enter {"paths":["/home/me/a b.json"],"position":{"x":12.0,"y":30.0}})",
      R"(drop {"paths":["/home/me/a b.json"],"position":{"x":12.0,"y":30.0}})",
      "leave",
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].level, log::Level::kDebug);
    EXPECT_EQ(lines[i].target, "korvel");
    EXPECT_EQ(lines[i].field("surface"), "settings");
    // Comparing the whole text also fixes its form: the space in the path is kept, whole
    // coordinates keep their ".0", and a leave has no paths or position.
    EXPECT_EQ(lines[i].field("event"), expected[i]);
  }
}

}  // namespace
}  // namespace korvel::app
