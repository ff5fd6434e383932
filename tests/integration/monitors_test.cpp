// The real korvel binary on a display with two monitors that GTK sees (Xvnc, one RandR
// output per monitor, openbox as the window manager): the bar starts on the monitor the
// settings choose, with the frame and the screen reservation computed for that monitor, at
// GDK_SCALE 2 in physical pixels, follows a changed choice while it runs, and moves to the
// other monitor when its own is unplugged.
// The settings window reopens where it was left, and centred once that spot is gone.
#include <gtest/gtest.h>

#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/sha256.hpp"
#include "tests/support/display_windows.hpp"
#include "tests/support/korvel_process.hpp"
#include "tests/support/page_driver.hpp"
#include "tests/support/session_bus.hpp"
#include "tests/support/testing.hpp"
#include "tests/support/waits.hpp"
#include "tests/support/xvnc.hpp"

namespace korvel {
namespace {

using namespace std::chrono_literals;
using Geometry = testing::WindowGeometry;
using testing::MonitorRect;
using testing::run_on_display;

// Side by side and equally tall, so that both touch the bottom of the screen, where an X11
// reservation can only be made. Xvnc names them VNC-0 and VNC-1.
constexpr MonitorRect kLeft{0, 0, 1280, 800};
constexpr MonitorRect kRight{1280, 0, 1024, 800};

// The id korvel gives a monitor: a digest of its name, size, scale and place.
std::string monitor_id(const std::string& name, const MonitorRect& m, int scale) {
  return "other:" + base::sha256_hex(
                        fmt::format("{}|{}x{}|{}|{},{}", name, m.width, m.height, scale, m.x, m.y));
}

// Settings that put everything on the right monitor.
void write_config(const std::filesystem::path& home, int scale, const std::string& behavior) {
  testing::write_quiet_config(home);
  testing::edit_config(home, [&](nlohmann::json& c) {
    c["layout"]["monitor"] = {{"id", monitor_id("VNC-1", kRight, scale)}, {"label", "VNC-1"}};
    c["layout"]["behavior"] = behavior;
  });
}

// The bar at the bottom of `m` as the page's report places it: its height (a whole number of
// CSS pixels, below the start-up height), centred across the monitor, and exactly the frame
// korvel logged last. Its strut reserves the bottom of that monitor's stretch of the screen,
// up to the bar's top at most.
struct MonitorBarCheck {
  Geometry frame;
  std::vector<long> strut;
  std::string logged;

  bool on(const MonitorRect& m, int scale) const {
    const Geometry& g = frame;
    const bool placed = g.y + g.height == m.y + m.height && g.height < 256 * scale &&
                        g.height % scale == 0 && g.width <= m.width &&
                        g.x == m.x + (m.width - g.width) / 2 &&
                        logged == fmt::format("{},{} {}x{}", g.x, g.y, g.width, g.height);
    const bool reserved = strut.size() == 12 && strut[3] > 0 && strut[3] <= g.height &&
                          strut[10] == m.x && strut[11] == m.x + m.width - 1;
    return placed && reserved;
  }
};

std::ostream& operator<<(std::ostream& out, const MonitorBarCheck& c) {
  out << "frame " << c.frame << ", logged " << c.logged << ", strut";
  for (long v : c.strut) out << " " << v;
  return out;
}

class BarMonitors : public ::testing::TestWithParam<int> {};

TEST_P(BarMonitors, StartOnTheChosenMonitorFollowTheChoiceAndMoveWhenItIsUnplugged) {
  const int scale = GetParam();
  testing::VncDisplay display({}, {kLeft, kRight});
  testing::ScratchDir home;
  write_config(home.path(), scale, "reserve");
  testing::KorvelProcess korvel(home.path(),
                                {.display = &display,
                                 .env = {"GDK_SCALE=" + std::to_string(scale),
                                         "KORVEL_LOG=info,korvel::surfaces::monitor=debug"}});

  // The start-up placement: 256 CSS pixels on the chosen monitor's bottom edge.
  const int boot = 256 * scale;
  ASSERT_TRUE(korvel.wait_for_log(
      "bar bootstrap surface placed", 90s,
      fmt::format("{},{} {}x{}", kRight.x, kRight.height - boot, kRight.width, boot)))
      << korvel.log() << korvel.stderr_text();
  auto selected = testing::log_fields(korvel, "monitor selection initialized");
  ASSERT_EQ(selected.size(), 1u) << korvel.log();
  EXPECT_EQ(selected[0]["effective"], monitor_id("VNC-1", kRight, scale));
  EXPECT_EQ(selected[0]["fallback_reason"], "none");

  auto dock = testing::the_dock_window(display, 30s);
  ASSERT_TRUE(dock) << korvel.log();
  const std::string bar = *dock;
  MonitorBarCheck now;
  // Polls: the bar's place shows in X and its size report in the log, and either may come last.
  auto settled_on = [&](const MonitorRect& m) {
    return testing::eventually(
        [&] {
          auto g = testing::window_geometry(display, bar);
          auto resized = testing::log_fields(korvel, "bar surface resized to content");
          if (!g || resized.empty()) return false;
          now = {*g, testing::strut_of(display, bar), resized.back()["frame"].get<std::string>()};
          return now.on(m, scale);
        },
        60s);
  };
  ASSERT_TRUE(settled_on(kRight)) << now << "\n" << korvel.log();

  auto prefer = [&](const std::string& name, const MonitorRect& m) {
    testing::edit_config(home.path(), [&](nlohmann::json& c) {
      c["layout"]["monitor"] = {{"id", monitor_id(name, m, scale)}, {"label", name}};
    });
  };
  // A changed preference moves it while korvel runs.
  prefer("VNC-0", kLeft);
  ASSERT_TRUE(settled_on(kLeft)) << now << "\n" << korvel.log();

  // Unplugging and plugging in the other monitor leaves the bar where it is: its own
  // reservation is not taken for a smaller work area.
  for (auto [layout, count] :
       {std::pair{std::vector{kLeft}, 1}, std::pair{std::vector{kLeft, kRight}, 2}}) {
    display.set_monitors(layout);
    ASSERT_TRUE(korvel.wait_for_log("displays changed; the bar stays on its monitor", 30s,
                                    fmt::format(R"("connected":{})", count)))
        << korvel.log();
    EXPECT_TRUE(settled_on(kLeft)) << now << "\n" << korvel.log();
  }
  prefer("VNC-1", kRight);
  ASSERT_TRUE(settled_on(kRight)) << now << "\n" << korvel.log();

  // Unplugging the right monitor brings the bar, with its reservation, to the left one.
  display.set_monitors({kLeft});
  ASSERT_TRUE(korvel.wait_for_log("effective monitor changed", 30s, R"("reason":"hotplug")"))
      << korvel.log();
  EXPECT_TRUE(settled_on(kLeft)) << now << "\n" << korvel.log();
}

INSTANTIATE_TEST_SUITE_P(Scales, BarMonitors, ::testing::Values(1, 2),
                         [](const auto& info) { return "Scale" + std::to_string(info.param); });

// The visible settings window, once there is exactly one.
std::optional<std::string> settings_window(const testing::VirtualDisplay& display) {
  std::istringstream lines(
      run_on_display(display, "xdotool search --onlyvisible --name '^Settings'"));
  std::vector<std::string> ids;
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) ids.push_back(line);
  if (ids.size() != 1) return std::nullopt;
  return ids[0];
}

TEST(SettingsOnMonitors, ReopensWhereItWasAndCentredWhenThatSpotIsGone) {
  testing::VncDisplay display({}, {kLeft, kRight});
  testing::ScratchDir home;
  const testing::SessionBus& bus = display.bus();
  // A floating bar reserves nothing, so each work area is its whole monitor.
  write_config(home.path(), 1, "float");
  // A fresh data root: the terms wait, so the settings window opens at start.
  testing::KorvelProcess korvel(home.path(), {.display = &display, .env = {bus.env()}});
  ASSERT_TRUE(korvel.wait_for_log("surface ready", 90s, R"("surface":"settings")"))
      << korvel.log() << korvel.stderr_text();

  Geometry now;
  auto shown_at = [&](const Geometry& want) {
    return testing::wait_for_root_events(
        display,
        [&] {
          auto id = settings_window(display);
          if (!id) return false;
          auto g = testing::window_geometry(display, *id);
          if (g) now = *g;
          return g && *g == want;
        },
        30s);
  };
  // Escape, as a person would press it again while the window has not taken the focus yet.
  auto close = [&] {
    ASSERT_TRUE(testing::wait_for_root_events(
        display,
        [&] {
          auto id = settings_window(display);
          if (!id) return true;
          run_on_display(display, "xdotool windowactivate --sync " + *id + " key Escape");
          return !settings_window(display);
        },
        30s))
        << korvel.log();
  };
  // The bar's own button opens the terms again.
  auto reopen = [&] {
    auto pressed = testing::press_button(bus, display.env(), "korvel",
                                         "Accept the terms to start using korvel", 60s);
    ASSERT_TRUE(pressed.ok) << pressed.tree;
  };

  // No saved spot: centred on the chosen monitor at the default 960 × 680.
  ASSERT_TRUE(shown_at({kRight.x + (kRight.width - 960) / 2, (800 - 680) / 2, 960, 680}))
      << now << "\n"
      << korvel.log();
  auto id = settings_window(display);
  ASSERT_TRUE(id);
  run_on_display(display, "xdotool windowmove --sync " + *id + " 1300 90");
  ASSERT_TRUE(shown_at({1300, 90, 960, 680})) << now;
  close();
  const auto saved = nlohmann::json::parse(testing::read_file(home / ".korvel/config.json"));
  EXPECT_EQ(saved["settingsWindow"],
            nlohmann::json({{"width", 960}, {"height", 680}, {"x", 1300}, {"y", 90}}));

  reopen();
  EXPECT_TRUE(shown_at({1300, 90, 960, 680})) << now << "\n" << korvel.log();
  close();

  // Without the right monitor that spot lies off the screen: centred on the left one.
  display.set_monitors({kLeft});
  ASSERT_TRUE(korvel.wait_for_log("effective monitor changed", 30s, R"("reason":"hotplug")"))
      << korvel.log();
  reopen();
  EXPECT_TRUE(shown_at({(kLeft.width - 960) / 2, (800 - 680) / 2, 960, 680})) << now << "\n"
                                                                              << korvel.log();
}

}  // namespace
}  // namespace korvel
