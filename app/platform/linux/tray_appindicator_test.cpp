#include "app/platform/tray.hpp"

#include <gtest/gtest.h>

#include "tests/support/testing.hpp"

namespace korvel::platform {
namespace {

TEST(Tray, WithoutATrayHostKorvelWarnsAndGoesOnWithoutOne) {
  testing::ScratchDir dir;
  testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").native());
  testing::CaptureLogs logs;
  auto tray = make_tray("korvel", dir / "icon.png", {});
  EXPECT_FALSE(tray);
  auto warned = logs.with_message("tray unavailable; korvel runs without a tray icon");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, log::Level::kWarn);
  EXPECT_EQ(warned[0].target, "korvel::tray");
}

}  // namespace
}  // namespace korvel::platform
