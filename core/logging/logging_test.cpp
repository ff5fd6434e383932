/*
 * Follows a log event from its fields to the dated file on disk: formatting into one JSON line,
 * the filter that decides whether it is recorded, the writer that picks the day's file, and the
 * set-up that joins them. The formatting and filter tests call one function and compare its
 * result, while the others write real files in scratch folders. Lines are queued before they reach
 * a file, so a test flushes, shuts down or releases the writer before it reads anything back.
 * Where the date matters, the test passes its own clock.
 */
#include "core/logging/logging.hpp"

#include <gtest/gtest.h>

#include "core/logging/filter.hpp"
#include "core/logging/line.hpp"
#include "core/logging/writer.hpp"
#include "tests/support/testing.hpp"

namespace korvel::logging {
namespace {

using namespace std::chrono;
using log::Level;
namespace fs = std::filesystem;

// Builds the instant from a calendar day at UTC midnight plus the time of day, so the time zone of
// the machine has no part in it. With the arguments 2026, 12, 13, 7, 8, 9, 12 it gives
// 07:08:09.000012Z on 13 December.
system_clock::time_point utc_time(int y, unsigned mo, unsigned d, int h, int mi, int s,
                                  int us = 0) {
  return sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s) +
         microseconds(us);
}

TEST(LogLine, FieldsInOrderWithTypedValues) {
  const fs::path path("/a \"b\"");  // fields borrow text, so it must outlive them
  // The list is a named variable because the event holds only a span over it: the array behind a
  // braced list lives as long as the list object it initialises.
  std::initializer_list<log::Field> fields = {
      {"plugin", "clock"}, {"count", 3}, {"ratio", 0.5}, {"ok", true}, {"path", path}};
  // The message holds a line feed, which must come out escaped, or the event would spread over two
  // lines of the file. The 12 microseconds must come out padded to six digits.
  log::Event e{Level::kWarn, "korvel_core::plugins::runner", "plugin\nrestarted",
               std::span<const log::Field>(fields.begin(), fields.size()),
               utc_time(2026, 12, 13, 7, 8, 9, 12)};
  EXPECT_EQ(
      format_line(e),
      "{\"timestamp\":\"2026-12-13T07:08:09.000012Z\",\"level\":\"WARN\",\"fields\":{"
      "\"message\":\"plugin\\nrestarted\",\"plugin\":\"clock\",\"count\":3,\"ratio\":0.5,"
      "\"ok\":true,\"path\":\"/a \\\"b\\\"\"},\"target\":\"korvel_core::plugins::runner\"}\n");
  // An empty message leaves out its key, but the fields object stays as {}. The fraction is
  // written as six zeros even when the time has no microseconds.
  log::Event bare{Level::kInfo, "t", "", {}, utc_time(2026, 1, 2, 3, 4, 5)};
  EXPECT_EQ(format_line(bare),
            "{\"timestamp\":\"2026-01-02T03:04:05.000000Z\",\"level\":\"INFO\",\"fields\":{},"
            "\"target\":\"t\"}\n");
}

// A key already used inside the fields object gets "field." put in front until it is free. In the
// fourth case message is taken by "m" and field.message by v0, so the next message becomes
// field.field.message and the last one field.field.field.message. No value is lost, and the order
// of the fields stays as given.
TEST(LogLine, FieldsThatCollideWithAKeyOfTheLineAreRenamedNotRepeated) {
  struct Case {
    const char* why;
    const char* message;  // the event's own message; "" for none
    std::vector<const char*> names;
    const char* fields;  // the expected `fields` object
  };
  const std::vector<Case> cases = {
      {"a field named like the message",
       "provisioning failed",
       {"message"},
       R"({"message":"provisioning failed","field.message":"v0"})"},
      {"without a message of its own the field is the message",
       "",
       {"message"},
       R"({"message":"v0"})"},
      {"a field given twice",
       "m",
       {"plugin", "plugin"},
       R"({"message":"m","plugin":"v0","field.plugin":"v1"})"},
      {"the renamed key is itself taken",
       "m",
       {"field.message", "message", "message"},
       R"({"message":"m","field.message":"v0","field.field.message":"v1",)"
       R"("field.field.field.message":"v2"})"},
      {"the line's outer keys live beside fields, not in it",
       "m",
       {"timestamp", "level", "fields", "target", "span", "spans"},
       R"({"message":"m","timestamp":"v0","level":"v1","fields":"v2","target":"v3",)"
       R"("span":"v4","spans":"v5"})"},
  };
  // Fields borrow their text, so the values are strings that outlive the loop. There are six
  // because the longest case has six names; a case with more would index past the end.
  const std::vector<std::string> values = {"v0", "v1", "v2", "v3", "v4", "v5"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<log::Field> fields;
    for (std::size_t i = 0; i < c.names.size(); ++i) fields.emplace_back(c.names[i], values[i]);
    log::Event e{Level::kInfo, "korvel_core::plugins::provision", c.message, fields,
                 utc_time(2026, 12, 13, 7, 8, 9)};
    auto line = format_line(e);
    EXPECT_EQ(line, std::string(R"({"timestamp":"2026-12-13T07:08:09.000000Z","level":"INFO",)") +
                        R"("fields":)" + c.fields +
                        R"(,"target":"korvel_core::plugins::provision"})" + "\n");
    // The helper gets the bare object without its closing line feed, and nullopt means it found no
    // problem.
    EXPECT_EQ(testing::log_line_problem(line.substr(0, line.size() - 1)), std::nullopt);
  }
}

// Tests the helper used above, since its nullopt proves something only if it does report repeats.
// The two repeats sit in a nested object and in an object inside an array, so a check of the outer
// keys alone would fail here.
TEST(LogLine, TheCheckOfTheTestsRefusesRepeatedKeysAtAnyDepth) {
  EXPECT_EQ(testing::log_line_problem(R"({"fields":{"message":"a","message":"b"}})"),
            "the key \"message\" appears twice");
  EXPECT_EQ(testing::log_line_problem(R"({"a":[{"b":1,"b":2}]})"), "the key \"b\" appears twice");
  EXPECT_TRUE(testing::log_line_problem("{").has_value());
  EXPECT_EQ(testing::log_line_problem("[]"), "not a JSON object");
}

// A directive covers its target and the modules below it, split at "::", so korvel_core does not
// cover korvel_corex. The longest matching target wins: for korvel_core::plugins::rpc both
// plugins=trace and plugins::rpc=off match, and off rejects even an error. A target that no
// directive covers falls back to the bare level word, or is not recorded if there is none.
TEST(LogFilter, DirectivesChoosePerTarget) {
  struct Probe {
    Level level;
    const char* target;
    bool recorded;
  };
  struct Case {
    const char* why;
    // Unset and empty differ: null gives the default filter, while an empty string records
    // nothing, not even errors.
    const char* korvel_log;  // null: unset
    std::vector<Probe> probes;
  };
  // One directive that does not parse discards the whole value, including its good parts: in
  // "debug,korvel=loud" the valid debug is dropped too, and korvel is back at info.
  std::vector<Case> cases = {
      {"default: info, MCP protocol at warn",
       nullptr,
       {{Level::kInfo, "korvel::tray", true},
        {Level::kDebug, "korvel::tray", false},
        {Level::kInfo, "korvel_core::mcp::protocol", false},
        {Level::kWarn, "korvel_core::mcp::protocol::session", true}}},
      {"a level word replaces the default entirely",
       "debug",
       {{Level::kDebug, "korvel_core::mcp::protocol", true}, {Level::kTrace, "korvel", false}}},
      {"a module path only: nothing else is recorded",
       "korvel_core=debug",
       {{Level::kDebug, "korvel_core::plugins::rpc", true},
        {Level::kDebug, "korvel_core", true},
        {Level::kError, "korvel::tray", false},
        {Level::kError, "korvel_corex", false}}},
      {"most specific wins, empty items skipped",
       "warn,,korvel_core::plugins=trace, korvel_core::plugins::rpc=off",
       {{Level::kTrace, "korvel_core::plugins::runner", true},
        {Level::kError, "korvel_core::plugins::rpc", false},
        {Level::kInfo, "korvel", false},
        {Level::kWarn, "korvel", true}}},
      {"one bad directive: the default applies",
       "debug,korvel=loud",
       {{Level::kDebug, "korvel", false}, {Level::kInfo, "korvel", true}}},
      {"bad syntax: the default applies", "[span]=debug", {{Level::kInfo, "korvel", true}}},
      {"a misspelt level word is no target: the default applies",
       "warning",
       {{Level::kInfo, "korvel", true}, {Level::kDebug, "korvel", false}}},
      {"an unknown level after a target: the default applies",
       "korvel=verbose",
       {{Level::kInfo, "korvel::tray", true}, {Level::kDebug, "korvel", false}}},
      {"a bare module path or known module is a target at every level",
       "korvel_core::plugins,korvel",
       {{Level::kTrace, "korvel_core::plugins::rpc", true},
        {Level::kTrace, "korvel::tray", true},
        {Level::kError, "korvel_core::store", false}}},
      {"invalid UTF-8: the default applies",
       "debug\xff",
       {{Level::kDebug, "korvel", false}, {Level::kInfo, "korvel", true}}},
      {"set but empty records nothing", "", {{Level::kError, "korvel", false}}},
      {"level words in any case", "WARN", {{Level::kWarn, "x", true}, {Level::kInfo, "x", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto f = Filter::from_env(c.korvel_log);
    for (const auto& p : c.probes)
      EXPECT_EQ(f.enabled(p.level, p.target), p.recorded)
          << p.target << " " << log::level_name(p.level);
  }
}

TEST(LogWriter, RollsToTheNextUtcDayAtMidnight) {
  testing::ScratchDir dir;
  // Five hours west of UTC, 23:59 local is already the next UTC date.
  testing::ScopedEnv tz("TZ", "EST5");
  // The time is atomic and shared, because the clock keeps its own reference and may be called
  // from another thread while the test moves the time on.
  auto now = std::make_shared<std::atomic<system_clock::rep>>(
      utc_time(2026, 12, 13, 23, 59, 59).time_since_epoch().count());
  auto clock = [now] { return system_clock::time_point(system_clock::duration(now->load())); };
  auto writer = LogWriter::start(dir.path(), clock);
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE((*writer)->push("before\n"));
  (*writer)->flush_for_testing();
  // The flush above puts the first line out before the time moves. At 00:00:01 UTC on the 14th it
  // is 19:00:01 on the 13th in the zone set here, so a file named by the local date would receive
  // both lines and the checks would fail.
  now->store(utc_time(2026, 12, 14, 0, 0, 1).time_since_epoch().count());
  ASSERT_TRUE((*writer)->push("after\n"));
  writer->reset();  // writes out and stops
  EXPECT_EQ(testing::read_file(dir / "korvel.log.2026-12-13"), "before\n");
  EXPECT_EQ(testing::read_file(dir / "korvel.log.2026-12-14"), "after\n");
}

// Both runs use the same day and folder, so the second must add to the file the first one left.
// Truncating it on opening would lose run 0.
TEST(LogInit, WritesJsonLinesIntoTheDaysFileAndAppendsAcrossRuns) {
  testing::ScratchDir root;
  auto clock = [] { return utc_time(2026, 12, 13, 10, 0, 0); };
  for (int run = 0; run < 2; ++run) {
    std::shared_ptr<LogWriter> writer;
    // With the environment left out, a filter set on the machine cannot change which lines are
    // recorded.
    auto sub =
        make_file_subscriber(root.path(), {.clock = clock, .read_environment = false}, &writer);
    ASSERT_TRUE(sub.has_value());
    log::ScopedSubscriber scope(*sub);
    log::info("korvel", "korvel started", {{"run", run}});
    log::debug("korvel", "not recorded by default");
    // Shutting down puts the queued line in the file before the next run opens it and before the
    // text is read.
    writer->shutdown();
  }
  auto text = testing::read_app_log(root / "logs");
  EXPECT_TRUE(fs::exists(root / "logs/korvel.log.2026-12-13"));
  // Two line feeds stand for one info line per run; the debug calls add none.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_NE(text.find("\"fields\":{\"message\":\"korvel started\",\"run\":0}"), std::string::npos);
  EXPECT_NE(text.find("\"run\":1}"), std::string::npos);
  EXPECT_EQ(text.find("not recorded"), std::string::npos);
}

TEST(LogInit, ReplacingTheGuardWritesOutEveryQueuedLineBeforeItReturns) {
  // What korvel does right before it exits or re-executes itself on a restart.
  testing::ScratchDir root;
  std::shared_ptr<LogWriter> writer;
  auto sub = make_file_subscriber(root.path(), {.read_environment = false}, &writer);
  ASSERT_TRUE(sub.has_value());
  log::ScopedSubscriber scope(*sub);
  WriterGuard guard(std::move(writer));
  for (int i = 0; i < 2000; ++i) log::info("korvel", "line", {{"i", i}});
  log::info("korvel", "korvel stopped");
  // Assigning an empty guard lets go of the old one, which must drain the queue before the
  // assignment returns. The file is read right after without a flush, so a line still queued would
  // make the count fall short of 2001, the 2000 numbered lines plus the last one.
  guard = {};
  auto text = testing::read_app_log(root / "logs");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2001);
  EXPECT_NE(text.find("korvel stopped"), std::string::npos);
}

TEST(LogInit, FailsWhenTheLogsPathIsAFile) {
  testing::ScratchDir root;
  // A regular file in the place of the logs folder makes the set-up fail, and the message must
  // name that path.
  testing::write_file(root / "logs", "a regular file");
  auto r = init(root.path());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("failed to access log path " +
                                              (root / "logs").native() + ": "))
      << r.error().message();
  EXPECT_NE(r.error().debug_string().find("Io"), std::string::npos);
}

// The warning from the second call has to arrive in the first folder, which shows that the first
// subscriber is still the one in use. That holds only if the first call here really installs its
// subscriber, so a successful init kept from an earlier test in the same process would upset it.
TEST(LogInit, SecondSetUpKeepsTheFirstSubscriberAndWarns) {
  testing::ScratchDir a, b;
  auto first = init(a.path(), {.read_environment = false});
  ASSERT_TRUE(first.has_value());
  auto second = init(b.path(), {.read_environment = false});
  ASSERT_TRUE(second.has_value());
  // The warning may still be queued, so the first writer is flushed before its file is read.
  first->writer()->flush_for_testing();
  auto text = testing::read_app_log(a / "logs");
  EXPECT_NE(text.find("\"level\":\"WARN\",\"fields\":{\"message\":\"logging already initialized; "
                      "keeping the existing subscriber\"},\"target\":\"korvel_core::logging\"}"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace korvel::logging
