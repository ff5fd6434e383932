// The real korvel binary draws its bar in the active theme's colours: a drop-in theme with one
// bad token still loads (the token is skipped with a warning), and a theme chosen in the
// settings file while korvel was stopped is the one in effect after the restart, and one
// chosen while it runs recolours the bar at once.
#include <signal.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/korvel_process.hpp"
#include "tests/support/testing.hpp"
#include "tests/support/xvfb.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr std::uint32_t kMossBar = 0x2e5d3a;   // the drop-in's --kv-bar-bg
constexpr std::uint32_t kPaperBar = 0xf4f2ed;  // the built-in paper theme's --kv-bar-bg

// Starts korvel, waits until the bar is drawn in `bar` (a few thousand pixels of exactly that
// colour: the bar is opaque in both themes), checks it is not drawn in `other`, and stops it.
void expect_bar_drawn_in(const testing::VirtualDisplay& display, const fs::path& home,
                         std::uint32_t bar, std::uint32_t other,
                         const std::function<void(testing::KorvelProcess&)>& also = {}) {
  testing::KorvelProcess korvel(home, {.display = &display});
  ASSERT_TRUE(korvel.wait_ready()) << korvel.log() << korvel.stderr_text();
  testing::RootShot shot;
  // The bar shows up to a few seconds after its page reported ready.
  // Polls here and below: nothing announces a repaint.
  bool drawn = testing::eventually(
      [&] {
        shot = testing::capture_root(display);
        return shot.count(bar) > 2000;
      },
      90s);
  EXPECT_TRUE(drawn) << std::hex << bar << " drawn " << std::dec << shot.count(bar) << " times\n"
                     << korvel.log();
  EXPECT_EQ(shot.count(other), 0u) << std::hex << other;
  if (also) also(korvel);
  ASSERT_TRUE(korvel.signal(SIGTERM));
  auto status = korvel.wait_exit(20s);
  ASSERT_TRUE(status.has_value()) << korvel.log();
  EXPECT_EQ(status->code, 0);
}

TEST(ThemesOnScreen, ADropInWithABadTokenLoadsAndTheThemeChosenWhileStoppedHoldsAfterARestart) {
  testing::VirtualDisplay display;
  testing::ScratchDir home;
  auto config = Json::parse(
      testing::read_file(testing::source_dir() / "core/config/testdata/default_config.json"));
  config["mcp"]["enabled"] = false;
  config["theme"] = "moss";
  const fs::path config_file = home / ".korvel/config.json";
  testing::write_file(config_file, config.dump(2) + "\n");
  testing::write_file(home / ".korvel/themes/moss.json", R"json({
    "--kv-bar-bg": "#2e5d3a",
    "--kv-bar-opacity": "100%",
    "--kv-accent": "red; background: url(http://example.invalid/x)"
  })json");

  expect_bar_drawn_in(display, home.path(), kMossBar, kPaperBar, [](auto& korvel) {
    EXPECT_TRUE(korvel.wait_for_log("skipping invalid theme token", 0ms, "--kv-accent"))
        << korvel.log();
  });

  // Another theme chosen while korvel is not running.
  config = Json::parse(testing::read_file(config_file));
  config["theme"] = "paper";
  testing::write_file(config_file, config.dump(2) + "\n");
  expect_bar_drawn_in(display, home.path(), kPaperBar, kMossBar);
}

TEST(ThemesOnScreen, AnOutsideEditOfTheThemeRecoloursTheRunningBar) {
  testing::VirtualDisplay display;
  testing::ScratchDir home;
  auto config = Json::parse(
      testing::read_file(testing::source_dir() / "core/config/testdata/default_config.json"));
  config["mcp"]["enabled"] = false;
  config["theme"] = "moss";
  const fs::path config_file = home / ".korvel/config.json";
  testing::write_file(config_file, config.dump(2) + "\n");
  testing::write_file(home / ".korvel/themes/moss.json",
                      R"json({"--kv-bar-bg": "#2e5d3a", "--kv-bar-opacity": "100%"})json");
  testing::KorvelProcess korvel(home.path(), {.display = &display});
  ASSERT_TRUE(korvel.wait_ready()) << korvel.log() << korvel.stderr_text();
  testing::RootShot shot;
  auto drawn_in = [&](std::uint32_t bar, std::uint32_t gone) {
    return testing::eventually(
        [&] {
          shot = testing::capture_root(display);
          return shot.count(bar) > 2000 && shot.count(gone) == 0;
        },
        90s);
  };
  ASSERT_TRUE(drawn_in(kMossBar, kPaperBar)) << shot.count(kMossBar) << "\n" << korvel.log();

  // Another program (or the user's editor) changes the theme while korvel runs.
  config = Json::parse(testing::read_file(config_file));
  config["theme"] = "paper";
  testing::write_file(config_file, config.dump(2) + "\n");
  EXPECT_TRUE(drawn_in(kPaperBar, kMossBar))
      << "paper " << shot.count(kPaperBar) << ", moss " << shot.count(kMossBar) << "\n"
      << korvel.log();
  EXPECT_FALSE(korvel.wait_exit(0ms).has_value()) << "korvel restarted for the theme";
  ASSERT_TRUE(korvel.signal(SIGTERM));
  ASSERT_TRUE(korvel.wait_exit(20s).has_value()) << korvel.log();
}

}  // namespace
}  // namespace korvel
