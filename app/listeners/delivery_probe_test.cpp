/*
 * Drives the probe with a clock moved by hand and compares both the flag from account() and the
 * log entries it leaves. The helpers build renders, reduce captured logs to comparable lines and
 * build the lines expected. One test covers counting and window borders in observe mode; the other
 * covers the warm-up of no-events mode, a probe that is off, and the registry's answer when a
 * delivery is not signalled.
 */
#include "app/listeners/delivery_probe.hpp"

#include <gtest/gtest.h>

#include "app/plugin_ui/registry.hpp"
#include "tests/support/testing.hpp"

namespace korvel::listeners {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

// A clock the test moves by hand.
struct ManualClock {
  steady_clock::time_point now{};
  PluginDeliveryProbe::Clock fn() {
    // The function reads this object at each call, so the ManualClock must outlive the probe; the
    // tests declare it first for that reason.
    return [this] { return now; };
  }
};

plugins::PluginEvent render(std::string plugin, std::string tile, plugins::RenderTarget target,
                            std::string html) {
  return plugins::PluginRender{std::move(plugin), std::move(tile), target, std::move(html),
                               std::nullopt};
}

struct Line {
  std::string message;
  std::map<std::string, std::string> fields;
  bool operator==(const Line&) const = default;
};
// Lets a failed comparison print the message and its fields as text.
std::ostream& operator<<(std::ostream& out, const Line& l) {
  out << l.message << " {";
  for (const auto& [k, v] : l.fields) out << k << "=" << v << " ";
  return out << "}";
}

std::vector<Line> probe_lines(const testing::CaptureLogs& logs) {
  std::vector<Line> out;
  for (const auto& e : logs.events()) {
    // Other parts may log while the capture runs, so entries with a different target are passed
    // over.
    if (e.target != "korvel::memory_probe") continue;
    EXPECT_EQ(e.level, log::Level::kInfo) << e.message;
    Line line{e.message, {}};
    for (const auto& [k, v] : e.fields)
      if (k != "app_pid") line.fields[k] = v;
    // The process id differs from run to run, so it is checked here and left out of the line that
    // the tests compare with fixed text.
    EXPECT_EQ(e.field("app_pid"), std::to_string(::getpid()));
    out.push_back(std::move(line));
  }
  return out;
}

Line summary(std::string mode, std::string elapsed, std::string renders, std::string bytes,
             std::string suppressed) {
  return {"memory probe persistent plugin delivery",
          {{"mode", mode},
           {"elapsed_ms", elapsed},
           {"renders", renders},
           {"html_bytes", bytes},
           {"suppressed", suppressed}}};
}
Line source(std::string mode, std::string elapsed, std::string plugin, std::string tile,
            std::string target, std::string renders, std::string bytes, std::string suppressed) {
  return {"memory probe plugin source",
          {{"mode", mode},
           {"elapsed_ms", elapsed},
           {"plugin_id", plugin},
           {"tile_id", tile},
           {"target", target},
           {"renders", renders},
           {"html_bytes", bytes},
           {"suppressed", suppressed}}};
}

TEST(PluginDeliveryProbe, CountsRendersAndLogsEachWindowOnceItsThirtySecondsHavePassed) {
  testing::CaptureLogs logs;
  ManualClock clock;
  PluginDeliveryProbe probe(app::Mode::kObserve, clock.fn());
  const plugins::PluginEvent added =
      plugins::PluginAdded{plugins::PluginDescriptor{.plugin_id = "b", .name = "B"}};
  // Only the first two events count: 4 bytes for b and 2 for a. The popup and the added plugin
  // must leave no trace in the totals.
  std::vector<plugins::PluginEvent> first{
      render("b", "t", plugins::RenderTarget::kTile, "1234"),
      render("a", "t", plugins::RenderTarget::kHover, "12"),
      render("a", "t", plugins::RenderTarget::kPopup, "popups never count"), added};
  EXPECT_FALSE(probe.account(first));
  // One millisecond short of the window: 29999 ms is cut to 29 whole seconds.
  clock.now += 29999ms;
  EXPECT_FALSE(probe.account(std::vector{render("a", "t", plugins::RenderTarget::kHover, "123")}));
  EXPECT_TRUE(probe_lines(logs).empty()) << "a window closes only after 30 s";

  // Exactly 30.0 s: the render that closes the window is counted in it; sources in key order.
  clock.now += 1ms;
  EXPECT_FALSE(
      probe.account(std::vector{render("b", "t", plugins::RenderTarget::kTile, "1"), added}));
  // Four renders with 4 + 2 + 3 + 1 = 10 bytes, 5 for each source. Source a comes before b
  // although b rendered first, as the map sorts by key.
  EXPECT_EQ(probe_lines(logs),
            (std::vector<Line>{summary("observe", "30000", "4", "10", "0"),
                               source("observe", "30000", "a", "t", "hover", "2", "5", "0"),
                               source("observe", "30000", "b", "t", "tile", "2", "5", "0")}));

  // The next window starts empty; a quiet stretch logs nothing until a render comes.
  clock.now += 100s;
  // Time alone closes no window, and an event that is not a render does not either, so the three
  // lines from before are still all there are.
  EXPECT_FALSE(probe.account(std::vector{added}));
  EXPECT_EQ(probe_lines(logs).size(), 3u);
  EXPECT_FALSE(probe.account(std::vector{render("c", "x", plugins::RenderTarget::kFlyout, "abc")}));
  auto lines = probe_lines(logs);
  ASSERT_EQ(lines.size(), 5u);
  // The elapsed time is the real length of the window, 100 s, not the nominal 30 s.
  EXPECT_EQ(lines[3], summary("observe", "100000", "1", "3", "0"));
  EXPECT_EQ(lines[4], source("observe", "100000", "c", "x", "flyout", "1", "3", "0"));
}

TEST(PluginDeliveryProbe, NoEventsHoldsBackSignalsAfterTheWarmUpAndOffDoesNothing) {
  testing::CaptureLogs logs;
  ManualClock clock;
  PluginDeliveryProbe probe(app::Mode::kNoEvents, clock.fn());
  PluginDeliveryProbe off(app::Mode::kOff, clock.fn());
  const std::vector tile{render("p", "t", plugins::RenderTarget::kTile, "<b>x</b>")};
  const std::vector popup{render("p", "t", plugins::RenderTarget::kPopup, "<b>x</b>")};
  struct Step {
    std::chrono::milliseconds at;
    const std::vector<plugins::PluginEvent>* events;
    bool suppressed;
  };
  // At 30 s the popup comes first: it is neither held back nor able to close the window. The tile
  // render at the same moment does both. The one at 45 s is held back too, but is only 15 s into
  // the second window.
  const Step steps[] = {
      {0ms, &tile, false},    {29999ms, &tile, false}, {30000ms, &popup, false},
      {30000ms, &tile, true}, {45000ms, &tile, true},
  };
  for (const auto& s : steps) {
    clock.now = steady_clock::time_point{} + s.at;
    EXPECT_EQ(probe.account(*s.events), s.suppressed) << s.at.count();
    EXPECT_FALSE(off.account(*s.events));
  }
  // The tile renders at 0, 29999 and 30000 ms make three of 8 bytes each, 24 in all, and only the
  // last was held back.
  EXPECT_EQ(probe_lines(logs),
            (std::vector<Line>{summary("no-events", "30000", "3", "24", "1"),
                               source("no-events", "30000", "p", "t", "tile", "3", "24", "1")}));
  // An hour is past both the warm-up and the window, so only the mode can keep this probe silent.
  clock.now = steady_clock::time_point{} + 1h;
  EXPECT_FALSE(off.account(tile));
  auto lines = probe_lines(logs);
  ASSERT_EQ(lines.size(), 2u) << "the probe that is off never logs";

  // A delivery held back still fills the registry: the bar's pull returns the fragment.
  plugin_ui::PluginUiRegistry registry{plugins::PluginEventBus{}};
  std::vector<std::string> signals;
  auto emit = [&](std::string label, std::string event, std::string) {
    signals.push_back(label + " " + event);
  };
  registry.deliver(nullptr, emit, tile, /*signal_pages=*/false);
  EXPECT_TRUE(signals.empty());
  auto pulled = registry.take_json(nullptr, "bar");
  ASSERT_TRUE(pulled);
  EXPECT_NE(pulled->find("<b>x</b>"), std::string::npos) << *pulled;
  // The same call without the last argument signals the bar, which shows that the silence above
  // came from signal_pages and not from the registry's state.
  registry.deliver(nullptr, emit,
                   std::vector{render("p", "t", plugins::RenderTarget::kTile, "<b>y</b>")});
  EXPECT_EQ(signals, std::vector<std::string>{"bar plugin-ui-bar"});
}

}  // namespace
}  // namespace korvel::listeners
