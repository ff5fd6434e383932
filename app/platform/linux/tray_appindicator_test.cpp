/*
 * Tests the tray icon at three levels: creation when no session bus answers, the timing rule that
 * turns activations into press and release events, and a whole click sent over D-Bus. The last
 * test runs against a virtual display and a private bus with its own tray host. There a second
 * connection plays the panel, calls the item's Activate method, and the resulting events arrive
 * through the icon handler. Waiting is done by spinning the GTK main loop, so replies and events
 * are delivered on the test's own thread.
 */
#include "app/platform/tray.hpp"

#include <gio/gio.h>

#include <gtest/gtest.h>

#include "app/gtk/glib_support.hpp"
#include "tests/support/testing.hpp"
#include "tests/support/tray_host.hpp"
#include "tests/support/xvfb.hpp"

namespace korvel::platform {
namespace {

using namespace std::chrono_literals;

TEST(Tray, WithoutATrayHostKorvelWarnsAndGoesOnWithoutOne) {
  testing::ScratchDir dir;
  // The address names a socket path inside the fresh scratch directory where nothing listens, so
  // the bus connection fails whatever session the test runs in.
  testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").native());
  testing::CaptureLogs logs;
  auto tray = make_tray("korvel", dir / "icon.png", {});
  EXPECT_FALSE(tray);
  auto warned = logs.with_message("tray unavailable; korvel runs without a tray icon");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, log::Level::kWarn);
  EXPECT_EQ(warned[0].target, "korvel::tray");
}

TEST(Tray, ActivationsBecomeClicksAndDoubleClicks) {
  using E = TrayIconEvent;
  const std::vector<E> click = {E::kLeftPress, E::kLeftRelease};
  const std::vector<E> double_click = {E::kLeftDoubleClick, E::kLeftRelease};
  struct Step {
    int at_ms;
    std::vector<E> events;
  };
  const std::vector<Step> steps = {
      {0, click},           {399, double_click},  // within the double-click time of the one before
      {500, click},                               // after a double click a new click starts
      {900, click},                               // 400 ms later: too late for a double click
      {1000, double_click},
  };
  TrayActivations activations(400ms);
  // The time points are built from fixed milliseconds, so the limits are hit exactly and without
  // sleeping: 399 - 0 is under 400, 900 - 500 is not, and 1000 - 900 is.
  for (const auto& step : steps) {
    EXPECT_EQ(activations.activate(
                  TrayActivations::Clock::time_point(std::chrono::milliseconds(step.at_ms))),
              step.events)
        << "at " << step.at_ms << " ms";
  }
}

// The tray host calls the item's Activate method for a click on the icon, as a panel does.
TEST(Tray, AClickOnTheIconReachesTheIconHandler) {
  const testing::VirtualDisplay& display = testing::VirtualDisplay::shared();
  static const bool gtk = gtk::init_gtk().has_value();
  ASSERT_TRUE(gtk);
  testing::ScratchDir dir;
  testing::TrayHost host(dir / "tray", display.bus());
  // Must be set before g_bus_get_sync below, because GIO reads the address when it first makes the
  // shared session connection.
  testing::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", host.bus_address());
  // The process's session bus connection would end the process when the bus stops at the end.
  gtk::GRef<GDBusConnection> session =
      gtk::adopt_gref(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  ASSERT_NE(session, nullptr);
  g_dbus_connection_set_exit_on_close(session.get(), FALSE);

  std::vector<TrayIconEvent> events;
  auto tray = make_tray("korvel-test", dir / "icon.png",
                        {.on_item = {}, .on_icon = [&](TrayIconEvent e) { events.push_back(e); }});
  ASSERT_TRUE(tray) << tray.error().message();
  ASSERT_TRUE(gtk::spin_until([&] { return host.first_item().has_value(); }, 20s));
  auto [name, path] = *host.first_item();

  gtk::GErrorPtr error;
  // A private connection, separate from the shared session one, so the call comes from another bus
  // client. The message-bus flag makes GIO do the Hello handshake that gives it a unique name.
  gtk::GRef<GDBusConnection> panel = gtk::adopt_gref(g_dbus_connection_new_for_address_sync(
      host.bus_address().c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, gtk::GErrorOut(error)));
  ASSERT_NE(panel, nullptr) << error->message;
  struct Answer {
    bool done = false;
    std::string error;
  } answer;
  // Asynchronous, so the main loop can keep running during the call. Its 10-second timeout is
  // shorter than the 20-second wait below, so an unanswered call still shows up in answer.error.
  g_dbus_connection_call(
      panel.get(), name.c_str(), path.c_str(), "org.kde.StatusNotifierItem", "Activate",
      g_variant_new("(ii)", 10, 10), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* a = static_cast<Answer*>(data);
        gtk::GErrorPtr e;
        GVariant* reply =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, gtk::GErrorOut(e));
        if (reply) g_variant_unref(reply);
        if (e) a->error = e->message;
        a->done = true;
      },
      &answer);
  // Waits for both the reply and the two events, since nothing here fixes which of them comes
  // first.
  EXPECT_TRUE(gtk::spin_until([&] { return answer.done && events.size() >= 2; }, 20s));
  EXPECT_EQ(answer.error, "");
  EXPECT_EQ(events, (std::vector{TrayIconEvent::kLeftPress, TrayIconEvent::kLeftRelease}));
  tray->reset();
}

}  // namespace
}  // namespace korvel::platform
