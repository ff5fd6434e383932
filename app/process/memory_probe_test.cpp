/*
 * Checks the memory probe from value to log line. The first test feeds values straight to the
 * parser, so it does not depend on the process's environment. The second captures the log and
 * checks what announcing and recording write there.
 */
#include "app/process/memory_probe.hpp"

#include <gtest/gtest.h>

#include "tests/support/testing.hpp"

namespace korvel::app {
namespace {

TEST(MemoryProbe, AcceptsExactlyTheFiveNames) {
  // Every text that is valid Unicode but not an exact name must give this one sentence.
  const std::string invalid =
      "ZIZEZU_ZOVAZI_ZIVER must be observe, no-events, no-state, no-dom or no-clocks; unset it "
      "for normal operation";
  struct Case {
    std::optional<std::string_view> value;
    // Holds the error as text, since as_sentence turns the parser's error into its message before
    // the comparison.
    std::expected<Mode, std::string> expected;
  };
  std::vector<Case> cases = {
      {std::nullopt, Mode::kOff},
      {"observe", Mode::kObserve},
      {"no-events", Mode::kNoEvents},
      {"no-state", Mode::kNoState},
      {"no-dom", Mode::kNoDom},
      {"no-clocks", Mode::kNoClocks},
      {"OBSERVE", std::unexpected(invalid)},
      {" observe", std::unexpected(invalid)},
      {"", std::unexpected(invalid)},
      {"obs\xff", std::unexpected(std::string("ZIZEZU_ZOVAZI_ZIVER must contain valid Unicode"))},
  };
  for (const auto& c : cases) {
    // Names the failing value in the test output; an unset one shows as "<unset>", which keeps it
    // apart from the empty string.
    SCOPED_TRACE(std::string(c.value.value_or("<unset>")));
    EXPECT_EQ(base::as_sentence(parse_memory_probe_value(c.value)), c.expected);
  }
}

TEST(MemoryProbe, AnnouncesAnEnabledModeAndRecordsFlyoutsOnlyWhenOn) {
  testing::CaptureLogs logs;
  ASSERT_TRUE(announce_memory_probe(Mode::kObserve).has_value());
  auto warned = logs.with_message(
      "memory probe enabled for this process; unset ZIZEZU_ZOVAZI_ZIVER and restart for normal "
      "operation");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("mode"), "observe");
  EXPECT_TRUE(warned[0].field("app_pid").has_value());

  // The error must come back to the caller as well as being logged, since start-up stops on it.
  EXPECT_FALSE(
      announce_memory_probe(std::unexpected(ProcessError::of(ProcessError::Code::kUnknownProbe)))
          .has_value());
  EXPECT_EQ(logs.with_message("invalid memory probe; unset ZIZEZU_ZOVAZI_ZIVER and restart").size(),
            1u);

  // With the probe off this call writes nothing, so the two records counted below come from the
  // kNoDom calls, "close" first.
  record_memory_probe_flyout(Mode::kOff, "open", 1, "plugin:a:b");
  record_memory_probe_flyout(Mode::kNoDom, "close", 7, std::nullopt);
  record_memory_probe_flyout(Mode::kNoDom, "open", 8, "plugin:a:b");
  auto records = logs.with_message("memory probe flyout");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].field("phase"), "close");
  EXPECT_EQ(records[0].field("generation"), "7");
  EXPECT_FALSE(records[0].field("tile").has_value());  // absent, not empty
  EXPECT_EQ(records[1].field("tile"), "plugin:a:b");
}

}  // namespace
}  // namespace korvel::app
