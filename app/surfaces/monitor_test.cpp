/*
 * Checks how raw display descriptions become sorted, labelled monitor descriptors, and how one of
 * them is chosen together with the reason for a fallback. The first two tests pass hand-made
 * displays to describe_monitors and choose_monitor, so they need no X server. The last one runs
 * against a virtual X display: it reads the real monitor list, names a primary output through
 * RandR, reads the list again and compares the fallback reason found in the captured log.
 */
#include "app/surfaces/monitor.hpp"

#include <gtest/gtest.h>

#include "app/gtk/glib_support.hpp"
#include "app/surfaces/surface_manager.hpp"
#include "core/base/sha256.hpp"
#include "tests/support/testing.hpp"
#include "tests/support/xvfb.hpp"

// Last: the X11 headers define macros (None, Status, ...) that other headers may not survive.
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>

namespace korvel::surfaces {
namespace {

RawDisplay display(std::optional<std::string> name, int x, int y, unsigned w, unsigned h,
                   double scale = 1.0) {
  // The work area leaves out a strip of 30 pixels at the top, so a 2560x1440 display at 0,0 gets
  // {0, 30, 2560, 1410}, the value checked below.
  return RawDisplay{std::move(name), x, y, w, h, Rect{x, y + 30, w, h - 30}, scale};
}

TEST(MonitorInventory, IdsLabelsPrimaryAndOrder) {
  auto main = display("HDMI-1", 0, 0, 2560, 1440, 2.0);
  // The primary display is passed by itself and also stands in the list; the descriptor made from
  // that list entry is the one marked primary. The list is deliberately out of order, so the
  // indices below also prove the sorting.
  auto monitors = describe_monitors(
      main, {display("DP-2", 2560, 0, 1920, 1080, 1.5), main,
             display(std::nullopt, -1920, 0, 1920, 1080), display("DP-3", 0, -1080, 1920, 1080)});
  ASSERT_EQ(monitors.size(), 4u);
  // Sorted by y, then x: the display above first, then left to right.
  EXPECT_EQ(monitors[0].label, "DP-3");
  EXPECT_EQ(monitors[1].label, "1920\u00d71080");  // no name: size with a multiplication sign
  EXPECT_EQ(monitors[2].label, "HDMI-1");
  EXPECT_EQ(monitors[3].label, "DP-2");
  EXPECT_TRUE(monitors[2].primary);
  EXPECT_FALSE(monitors[3].primary);
  // The fingerprint writes scale factors in their shortest form: 2, 1.5 and 1.
  EXPECT_EQ(monitors[2].id, "other:" + base::sha256_hex("HDMI-1|2560x1440|2|0,0"));
  // The hashed text is name, size, scale and position, joined by bars. A change in one of these
  // gives another id, so a stored preference would no longer match.
  EXPECT_EQ(monitors[3].id, "other:" + base::sha256_hex("DP-2|1920x1080|1.5|2560,0"));
  // A display without a name keeps its leading bar with nothing before it.
  EXPECT_EQ(monitors[1].id, "other:" + base::sha256_hex("|1920x1080|1|-1920,0"));
  EXPECT_EQ(monitors[2].work_area, (Rect{0, 30, 2560, 1410}));
}

// Covers the order of choice: the preferred id, then the primary, then the first in the list.
// Having no preference and finding the primary counts as a normal result, so its reason is "none"
// and not a fallback.
TEST(MonitorChoice, PreferenceThenPrimaryThenFirstWithTheirReasons) {
  auto main = display("A", 0, 0, 100, 100);
  auto with_primary = describe_monitors(main, {display("B", 100, 0, 100, 100), main});
  // The primary "Z" is not in the list, so no descriptor is marked primary and the choice has to
  // fall through to the first entry.
  auto without_primary =
      describe_monitors(display("Z", 9, 9, 1, 1), {display("B", 100, 0, 100, 100)});
  // B starts at x 100 and A at x 0 on the same row, so B is sorted to index 1.
  const std::string b_id = with_primary[1].id;
  struct Case {
    const char* why;
    const std::vector<MonitorDescriptor>* monitors;
    std::optional<std::string> preferred;
    std::string label;
    std::string_view reason;
  };
  std::vector<Case> cases = {
      {"preferred and connected", &with_primary, b_id, "B", "none"},
      {"no preference: the primary", &with_primary, std::nullopt, "A", "none"},
      {"no preference, no primary", &without_primary, std::nullopt, "B",
       "primary-unavailable-first"},
      {"preferred gone: the primary", &with_primary, "other:gone", "A",
       "preferred-disconnected-primary"},
      {"preferred gone, no primary", &without_primary, "other:gone", "B",
       "preferred-disconnected-first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto choice = choose_monitor(*c.monitors, c.preferred);
    ASSERT_TRUE(choice.has_value());
    // The choice holds an index into the vector that was passed in, so it is resolved against that
    // same vector.
    EXPECT_EQ((*c.monitors)[choice->index].label, c.label);
    EXPECT_EQ(choice->fallback_reason, c.reason);
  }
  EXPECT_EQ(choose_monitor({}, std::nullopt).error(), "no connected monitor is available");
}

// Names the first output of the X server primary, and none again at the end. The virtual
// display starts without a primary output, as many X servers without a desktop do.
class PrimaryOutput {
 public:
  // The virtual display is shared, so the destructor takes the primary output away again; a test
  // that runs later then starts from the same state.
  PrimaryOutput() { set(true); }
  ~PrimaryOutput() { set(false); }

 private:
  static void set(bool primary) {
    Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    Window root = DefaultRootWindow(x);
    XRRScreenResources* resources = XRRGetScreenResources(x, root);
    // None clears the primary output. It is also used when the server lists no outputs, where
    // outputs[0] must not be read.
    RROutput output = primary && resources->noutput > 0 ? resources->outputs[0] : None;
    XRRSetOutputPrimary(x, root, output);
    XRRFreeScreenResources(resources);
    // Waits until the server has handled the request, so that the next query sees the new primary
    // output. False keeps the queued events.
    XSync(x, False);
  }
};

TEST(MonitorChoice, TheXServersPrimaryOutputDecidesWhichDisplayIsPrimary) {
  // GTK connects to a display when it is initialised, so the virtual one has to exist first.
  testing::VirtualDisplay::shared();
  static const bool gtk = gtk::init_gtk().has_value();
  ASSERT_TRUE(gtk);
  // Runs the selection on a fresh manager, so nothing stored by the earlier call can influence the
  // second.
  auto choose = [](const std::vector<MonitorDescriptor>& monitors) {
    testing::CaptureLogs logs;
    SurfaceManager manager("Settings", std::nullopt);
    EXPECT_TRUE(initialize_monitor_selection(manager, monitors, std::nullopt));
    auto lines = logs.with_message("monitor selection initialized");
    // Anything but exactly one log line gives "no line", which matches neither expected reason and
    // fails the test.
    return lines.size() == 1 ? lines[0].field("fallback_reason").value_or("") : "no line";
  };

  auto monitors = connected_monitors();
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_FALSE(monitors[0].primary) << "no output is primary, so no display is";
  EXPECT_EQ(choose(monitors), "primary-unavailable-first");

  PrimaryOutput primary;
  // The descriptors are a snapshot, so the list is taken again after the primary output has
  // changed.
  monitors = connected_monitors();
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_TRUE(monitors[0].primary);
  EXPECT_EQ(choose(monitors), "none");
}

}  // namespace
}  // namespace korvel::surfaces
