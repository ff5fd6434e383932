// The real korvel with FIFOs where its data root holds a theme, a language table and the
// acceptance record: none of them may hold a thread, so the bar comes up as usual, each file
// is named in a warning, and SIGTERM ends korvel cleanly.
#include <signal.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/korvel_process.hpp"
#include "tests/support/odd_files.hpp"
#include "tests/support/testing.hpp"
#include "tests/support/xvfb.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(OddFiles, FifosInTheDataRootNeitherHoldTheBarNorTheExit) {
  testing::VirtualDisplay display;
  testing::ScratchDir home;
  const fs::path root = home / ".korvel";
  auto config = nlohmann::json::parse(
      testing::read_file(testing::source_dir() / "core/config/testdata/default_config.json"));
  config["mcp"]["enabled"] = false;
  config["theme"] = "fifo";
  config["language"] = "xx";
  testing::write_file(root / "config.json", config.dump(2) + "\n");
  testing::make_odd_file(root / "themes/fifo.json", testing::OddFile::kFifo);
  testing::make_odd_file(root / "locales/xx.json", testing::OddFile::kFifo);
  testing::make_odd_file(root / "legal.json", testing::OddFile::kFifo);

  testing::KorvelProcess korvel(home.path(), {.display = &display});
  ASSERT_TRUE(korvel.wait_ready()) << korvel.log() << korvel.stderr_text();

  struct Expected {
    const char* message;
    fs::path path;
  };
  const Expected warnings[] = {
      {"theme drop-in not readable; falling back to default", root / "themes/fifo.json"},
      {"locale drop-in not readable; using bundled locale fallback", root / "locales/xx.json"},
      {"cannot read the terms acceptance; the notice is shown again", root / "legal.json"},
  };
  for (const auto& w : warnings) {
    SCOPED_TRACE(w.message);
    EXPECT_TRUE(korvel.wait_for_log(w.message, 10s));
    auto lines = testing::log_fields(korvel, w.message);
    ASSERT_FALSE(lines.empty()) << korvel.log();
    EXPECT_EQ(lines[0]["error"], w.path.string() + " is not a regular file");
  }

  ASSERT_TRUE(korvel.signal(SIGTERM));
  auto status = korvel.wait_exit(20s);
  ASSERT_TRUE(status.has_value()) << korvel.log();
  EXPECT_EQ(status->code, 0);
  EXPECT_FALSE(status->signal.has_value());
}

}  // namespace
}  // namespace korvel
