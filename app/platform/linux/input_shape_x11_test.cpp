#include "app/platform/linux/input_shape_x11.hpp"

#include <gtest/gtest.h>

#include "tests/support/testing.hpp"
#include "tests/support/xvfb.hpp"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>

namespace korvel::platform::x11 {
namespace {

constexpr std::string_view kWarning =
    "input shaping is not implemented on this platform; clicks outside the bar will not pass "
    "through";

// A plain window on the test display, on a connection of its own, without GTK.
struct BareWindow {
  BareWindow() : x(XOpenDisplay(testing::VirtualDisplay::shared().name().c_str())) {
    if (!x) throw std::runtime_error("cannot open the test display");
    w = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 200, 100, 0, 0, 0);
  }
  ~BareWindow() { XCloseDisplay(x); }
  Display* x;
  unsigned long w;
};

// Xvfb cannot be started without SHAPE, so a display without it is the answer of the
// extension query, given in place of the real one.
TEST(InputShape, WithoutShapeOnlyTheFirstRequestWarns) {
  testing::CaptureLogs logs;
  InputShapeWarning warning;
  BareWindow bare;
  EXPECT_EQ(shape_input(bare.x, bare.w, {{0, 0, 10, 10}, {20, 0, 10, 10}}, 1, warning,
                        ShapeSupport::kMissing),
            ShapeOutcome::kUnsupported);
  EXPECT_EQ(shape_input(bare.x, bare.w, {{0, 0, 10, 10}}, 1, warning, ShapeSupport::kMissing),
            ShapeOutcome::kUnsupported);
  EXPECT_EQ(clear_input_shape(bare.x, bare.w, warning, ShapeSupport::kMissing),
            ShapeOutcome::kUnsupported);
  auto warned = logs.with_message(kWarning);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, log::Level::kWarn);
  EXPECT_EQ(warned[0].target, "korvel::platform::fallback::input_shape");
  EXPECT_EQ(warned[0].field("rect_count"), "2");

  // The test display has SHAPE: the region is set and nothing is said.
  InputShapeWarning fresh;
  ASSERT_EQ(query_shape_support(bare.x), ShapeSupport::kPresent);
  EXPECT_EQ(shape_input(bare.x, bare.w, {{0, 0, 10, 10}}, 2, fresh, ShapeSupport::kPresent),
            ShapeOutcome::kShaped);
  EXPECT_EQ(logs.with_message(kWarning).size(), 1u);
}

}  // namespace
}  // namespace korvel::platform::x11
