// A new user's first start on a machine without uv: korvel opens the terms of use, the user
// accepts or declines them on the Legal page, and the bar's tiles follow. The pages are
// driven through their accessibility trees, by the names a user reads.
#include <signal.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/korvel_process.hpp"
#include "tests/support/page_driver.hpp"
#include "tests/support/testing.hpp"
#include "tests/support/waits.hpp"
#include "tests/support/xvfb.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The clock tile's time, as the bar shows it (its date follows on the same line).
constexpr std::string_view kClockTime = R"(re:(^|\n)\d{1,2}:\d{2})";

struct FirstRun : ::testing::Test {
  testing::VirtualDisplay display;
  testing::ScratchDir home;
  const testing::SessionBus& bus = display.bus();

  // korvel with no uv anywhere: neither KORVEL_UV, nor beside the binary, nor on PATH.
  testing::KorvelOptions options() {
    return {.display = &display, .env = {bus.env()}, .uv_standin = false};
  }
  void write_quiet_config() {
    auto config = nlohmann::json::parse(
        testing::read_file(testing::source_dir() / "core/config/testdata/default_config.json"));
    config["mcp"]["enabled"] = false;
    testing::write_file(home / ".korvel/config.json", config.dump(2) + "\n");
  }
  testing::PageResult shows(std::vector<std::string> texts, std::chrono::seconds timeout = 60s) {
    return testing::wait_for_texts(bus, display.env(), texts, timeout);
  }
  testing::PageResult press(const std::string& window, const std::string& name) {
    return testing::press_button(bus, display.env(), window, name, 60s);
  }
};

TEST_F(FirstRun, AcceptingTheTermsOnTheLegalPageShowsTheClockAndARestartGoesStraightToTheBar) {
  write_quiet_config();
  {
    testing::KorvelProcess korvel(home.path(), options());
    ASSERT_TRUE(korvel.wait_ready()) << korvel.log() << korvel.stderr_text();

    // The settings window opened at the terms, which the user can read before accepting.
    auto legal = shows({"Terms of use", "Accept license and terms", "Decline and quit"});
    ASSERT_TRUE(legal.ok) << legal.tree << korvel.log();
    EXPECT_FALSE(fs::exists(korvel.data_root() / "legal.json"));

    auto accepted = press("Settings", "Accept license and terms");
    ASSERT_TRUE(accepted.ok) << accepted.tree;
    ASSERT_TRUE(testing::wait_for_files(
        korvel.data_root(), [&] { return fs::exists(korvel.data_root() / "legal.json"); }, 30s))
        << korvel.log();
    auto record = nlohmann::json::parse(testing::read_file(korvel.data_root() / "legal.json"));
    EXPECT_EQ(record["schema"], 1);
    EXPECT_TRUE(record["termsVersion"].is_string());
    EXPECT_TRUE(record["acceptedAt"].is_number_integer());

    // Without a restart, the bar drops its notice and shows the clock, run on the system
    // Python because no uv exists here.
    auto clock = shows({std::string(kClockTime)});
    EXPECT_TRUE(clock.ok) << clock.tree << korvel.log();
    EXPECT_TRUE(korvel.wait_for_log("terms of use accepted", 10s)) << korvel.log();

    ASSERT_TRUE(korvel.signal(SIGTERM));
    ASSERT_TRUE(korvel.wait_exit(30s).has_value()) << korvel.log();
  }

  testing::KorvelProcess again(home.path(), options());
  ASSERT_TRUE(again.wait_ready()) << again.log();
  auto clock = shows({std::string(kClockTime)});
  EXPECT_TRUE(clock.ok) << clock.tree << again.log();
  auto tree = testing::page_tree(bus, display.env());
  EXPECT_EQ(tree.find("Accept license and terms"), std::string::npos) << tree;
  EXPECT_EQ(tree.find("Accept the terms to start using korvel"), std::string::npos) << tree;
}

TEST_F(FirstRun, DecliningTheTermsEndsKorvelWithStatusZeroAndRecordsNothing) {
  write_quiet_config();
  testing::KorvelProcess korvel(home.path(), options());
  ASSERT_TRUE(korvel.wait_ready()) << korvel.log() << korvel.stderr_text();
  auto legal = shows({"Decline and quit"});
  ASSERT_TRUE(legal.ok) << legal.tree << korvel.log();

  // The first press asks; the same label in the confirm row quits.
  ASSERT_TRUE(press("Settings", "Decline and quit").ok);
  auto question = shows({"Decline the terms and quit korvel?"});
  ASSERT_TRUE(question.ok) << question.tree;
  auto pressed = press("Settings", "Decline and quit");
  auto status = korvel.wait_exit(30s);
  ASSERT_TRUE(status.has_value()) << pressed.tree << korvel.log();
  EXPECT_EQ(status->code, 0) << status->describe() << korvel.log() << korvel.stderr_text();
  EXPECT_FALSE(fs::exists(korvel.data_root() / "legal.json"));
  EXPECT_TRUE(korvel.wait_for_log("terms of use declined; quitting korvel", 1s)) << korvel.log();
}

}  // namespace
}  // namespace korvel
