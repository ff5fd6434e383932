/*
 * Checks log queries against real files in scratch folders, from single lines up to whole folders.
 * Most tests build their lines with one helper and run them through another that writes a single
 * dated file and queries it; tests about several files, missing folders or odd file types lay out
 * the folder themselves. One test reads back a line made by the logger's own formatter, which ties
 * the two formats together. The last test looks at the generated schemas and needs no files.
 */
#include "core/logging/query.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json/value.hpp"
#include "core/logging/line.hpp"
#include "tests/support/odd_files.hpp"
#include "tests/support/testing.hpp"

namespace korvel::logging::query {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;
using testing::write_file;

// Joins the pieces without escaping, so fields must already be valid JSON text and the other
// arguments must need no escapes. It adds no line feed; the caller does where one is wanted.
std::string line(std::string_view level, std::string_view fields,
                 std::string_view target = "korvel") {
  return "{\"timestamp\":\"2026-12-13T07:08:09.000012Z\",\"level\":\"" + std::string(level) +
         "\",\"fields\":" + std::string(fields) + ",\"target\":\"" + std::string(target) + "\"}";
}

// A failed query is recorded as a test failure and then replaced by an empty result, so callers
// can go on without touching a missing value. The entries own their text and stay usable after the
// scratch folder is gone.
LogQueryResult query_text(const std::string& text, LogQuery query = {}) {
  ScratchDir root;
  write_file(root / "logs/korvel.log.2026-12-13", text);
  auto result = read_entries(root.path(), query);
  EXPECT_TRUE(result) << result.error().message();
  return result ? std::move(*result) : LogQueryResult{};
}

TEST(LogQuery, EachLineIsAnEntryASkipOrNothing) {
  struct Case {
    const char* why;
    std::string text;
    int entries;  // 1 or 0
    int skipped;
  };
  // The rows separate the two ways a line can yield no entry. Blank lines leave both counts at 0,
  // while a line with content that cannot be used adds 1 to skipped: "warning" sits in a
  // well-formed object, yet is no level name, so it is a skip.
  const std::vector<Case> cases = {
      {"a written line", line("INFO", R"({"message":"m"})"), 1, 0},
      {"level in mixed case", line("Warn", "{}"), 1, 0},
      {"level in upper case", line("WARN", "{}"), 1, 0},
      {"a level word that is not one of the five", line("warning", "{}"), 0, 1},
      {"an empty level", line("", "{}"), 0, 1},
      {"blank", "", 0, 0},
      {"only spaces", "    \t", 0, 0},
      {"plain words", "plugin restarted", 0, 1},
      {"text after the object", line("INFO", "{}") + " tail", 0, 1},
      {"a carriage return before the line feed", line("INFO", "{}") + "\r", 1, 0},
      {"no target", R"({"timestamp":"t","level":"info","fields":{}})", 0, 1},
      {"a level that is not a string", R"({"timestamp":"t","level":3,"target":"x"})", 0, 1},
      {"a timestamp given twice",
       R"({"timestamp":"t","timestamp":"u","level":"info","target":"x"})", 0, 1},
      {"fields that are not an object",
       R"({"timestamp":"t","level":"info","target":"x","fields":[1]})", 0, 1},
      {"other keys are ignored",
       R"({"timestamp":"t","level":"info","target":"x","span":{"a":1},"spans":[]})", 1, 0},
      {"not UTF-8", "{\"timestamp\":\"\xff\",\"level\":\"info\",\"target\":\"x\"}", 0, 1},
      {"an array", "[1,2]", 0, 1},
  };
  for (const auto& c : cases) {
    // The added line feed makes the blank case one empty line rather than an empty file, and
    // completes the CRLF pair of the carriage return case.
    auto result = query_text(c.text + "\n");
    EXPECT_EQ(result.entries.size(), static_cast<std::size_t>(c.entries)) << c.why;
    EXPECT_EQ(result.skipped, static_cast<std::size_t>(c.skipped)) << c.why;
  }
}

// Covers three sources of the message: the number 42 becomes the text "42", a line without fields
// gives an empty message, and an object is kept as compact JSON. The third line has no line feed
// at its end and must still be read.
TEST(LogQuery, MessageIsTakenOutOfTheFields) {
  auto result =
      query_text(line("warn", R"({"message":42,"plugin":"clock"})", "korvel_core::logging") + "\n" +
                 R"({"timestamp":"t","level":"info","target":"x"})" + "\n" +
                 line("info", R"({"message":{"a":[1,true]}})"));
  ASSERT_EQ(result.entries.size(), 3u);
  const auto& first = result.entries[0];
  EXPECT_EQ(first.timestamp, "2026-12-13T07:08:09.000012Z");
  EXPECT_EQ(first.level, LogLevel::kWarn);
  EXPECT_EQ(first.target, "korvel_core::logging");
  EXPECT_EQ(first.message, "42");
  // Only plugin is left, since the message has moved out of the map.
  EXPECT_EQ(first.fields.size(), 1u);
  EXPECT_EQ(first.fields.at("plugin").tree(), "clock");
  EXPECT_EQ(result.entries[1].message, "");
  EXPECT_TRUE(result.entries[1].fields.empty());
  EXPECT_EQ(result.entries[2].message, R"({"a":[1,true]})");

  // Written back, the keys follow the order of the record table, with target before fields, and
  // not the order of the line that was read. The level comes out in lower case.
  auto written = json::write_text(first, json::Layout::kCompact);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written,
            R"({"timestamp":"2026-12-13T07:08:09.000012Z","level":"warn",)"
            R"("target":"korvel_core::logging","message":"42","fields":{"plugin":"clock"}})");
}

TEST(LogQuery, TheLineTheLoggerWritesReadsBack) {
  log::Event event{log::Level::kWarn,
                   "korvel_core::logging",
                   "logging already initialized; keeping the existing subscriber",
                   {},
                   std::chrono::system_clock::now()};
  // The formatter ends the line itself, so nothing is added here. It writes the level as WARN,
  // which the reader must fold to lower case before it finds the name.
  auto result = query_text(format_line(event));
  ASSERT_EQ(result.entries.size(), 1u);
  EXPECT_EQ(result.entries[0].level, LogLevel::kWarn);
  EXPECT_EQ(result.entries[0].target, "korvel_core::logging");
  EXPECT_EQ(result.entries[0].message,
            "logging already initialized; keeping the existing subscriber");
  EXPECT_TRUE(result.entries[0].fields.empty());
}

TEST(LogQuery, FiltersOnLevelTextAndPlugin) {
  // The third line has the id under plugin_id and the fifth has a number under plugin, so neither
  // may match a query for a plugin.
  const std::string text =
      line("debug", R"({"message":"tick","plugin":"clock"})") + "\n" +
      line("error", R"({"message":"crashed","plugin":"clock","error":"boom"})") + "\n" +
      line("warn", R"({"message":"deleted","plugin_id":"clock"})") + "\n" +
      line("info", R"({"message":"started","plugin":"weather"})") + "\n" +
      line("info", R"({"message":"number id","plugin":7})") + "\n";
  struct Case {
    const char* why;
    LogQuery query;
    std::vector<std::string> messages;
  };
  // The combined case needs its three filters: the text "clock" leaves tick, crashed and deleted,
  // the plugin id then removes deleted, and the minimum level info removes the debug line tick.
  const std::vector<Case> cases = {
      {"everything", {}, {"tick", "crashed", "deleted", "started", "number id"}},
      {"plugin only under `plugin`", {.plugin_id = "clock"}, {"tick", "crashed"}},
      {"minimum level", {.min_level = LogLevel::kWarn}, {"crashed", "deleted"}},
      {"text matches a field name", {.text = "error"}, {"crashed"}},
      {"text is case-sensitive", {.text = "Error"}, {}},
      {"text matches escapes and keys", {.text = "\"plugin\":\"weather\""}, {"started"}},
      {"all together",
       {.text = "clock", .plugin_id = "clock", .min_level = LogLevel::kInfo},
       {"crashed"}},
      {"limit keeps the newest", {.limit = 2}, {"started", "number id"}},
      {"limit 0", {.limit = 0}, {}},
  };
  for (const auto& c : cases) {
    auto result = query_text(text, c.query);
    std::vector<std::string> messages;
    for (const auto& e : result.entries) messages.push_back(e.message);
    EXPECT_EQ(messages, c.messages) << c.why;
    // Lines rejected by a filter or pushed out by the limit do not count as skipped.
    EXPECT_EQ(result.skipped, 0u) << c.why;
  }
}

// The file of the 13th is written before that of the 12th, so reading in order of creation would
// fail. The name ending in bak sorts after the dates because letters follow digits in byte order,
// and the plugin's own log lacks the prefix and is left out.
TEST(LogQuery, ReadsTheApplicationFilesInNameOrder) {
  ScratchDir root;
  auto entry = [](std::string_view message) {
    return line("info", R"({"message":")" + std::string(message) + "\"}") + "\n";
  };
  write_file(root / "logs/korvel.log.2026-12-13", entry("13a") + entry("13b"));
  write_file(root / "logs/korvel.log.2026-12-12", entry("12a") + entry("12b") + "junk\n");
  write_file(root / "logs/korvel.log.bak", entry("bak"));
  write_file(root / "logs/plugin-weather.log", entry("plugin"));

  auto all = read_entries(root.path(), {});
  ASSERT_TRUE(all);
  std::vector<std::string> messages;
  for (const auto& e : all->entries) messages.push_back(e.message);
  EXPECT_EQ(messages, (std::vector<std::string>{"12a", "12b", "13a", "13b", "bak"}));
  EXPECT_EQ(all->skipped, 1u);

  // Without this file the limit of 3 has to reach across the two dated ones: 12a falls out when
  // 13b arrives. The junk line is still counted, because skipped covers the whole scan and not
  // just the window.
  fs::remove(root / "logs/korvel.log.bak");
  auto last = read_entries(root.path(), {.limit = 3});
  ASSERT_TRUE(last);
  messages.clear();
  for (const auto& e : last->entries) messages.push_back(e.message);
  EXPECT_EQ(messages, (std::vector<std::string>{"12b", "13a", "13b"}));
  EXPECT_EQ(last->skipped, 1u);
}

TEST(LogQuery, MissingFolderIsEmptyAndUnreadableFileFailsTheQuery) {
  ScratchDir root;
  auto none = read_entries(root.path(), {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->entries.empty());
  EXPECT_EQ(none->skipped, 0u);

  write_file(root / "logs/korvel.log.2026-12-12", line("info", "{}") + "\n");
  // A folder can be opened for reading, so it is the type check on the open descriptor that
  // refuses it. The good file sorts first and has been read by then, yet the query returns the
  // error alone, with the folder's path in it.
  fs::create_directories(root / "logs/korvel.log.old");
  auto failed = read_entries(root.path(), {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().path, root / "logs/korvel.log.old");
  EXPECT_TRUE(failed.error().message().starts_with("failed to access log path " +
                                                   (root / "logs/korvel.log.old").native()));
}

// Only regular files are read: a FIFO, socket or device under a log file's name is passed
// over without blocking the query, while the real files beside it still count.
TEST(LogQuery, PassesOverLogNamesThatAreNotRegularFiles) {
  ScratchDir root;
  write_file(root / "logs/korvel.log.2026-12-12", line("info", R"({"message":"kept"})") + "\n");
  // Each of these is turned away differently. The FIFO opens at once only because of the
  // non-blocking flag and then fails the type check, the socket already fails to open, and the
  // link leads to a device that would supply bytes without end.
  testing::make_odd_file(root / "logs/korvel.log.2026-12-13", testing::OddFile::kFifo);
  testing::make_odd_file(root / "logs/korvel.log.2026-12-14", testing::OddFile::kSocket);
  testing::make_odd_file(root / "logs/korvel.log.2026-12-15", testing::OddFile::kLinkToDevZero);
  auto result = read_entries(root.path(), {});
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_EQ(result->entries.size(), 1u);
  EXPECT_EQ(result->entries[0].message, "kept");
  // A file passed over is not a skipped line, so the count stays at 0.
  EXPECT_EQ(result->skipped, 0u);
}

TEST(LogQuery, SchemasComeFromTheRecordTables) {
  auto entry = log_entry_schema();
  EXPECT_EQ(entry["description"], "One parsed JSONL log line.");
  EXPECT_EQ(entry["required"],
            nlohmann::json::array({"timestamp", "level", "target", "message", "fields"}));
  EXPECT_EQ(entry["properties"]["fields"]["type"], "object");
  EXPECT_EQ(entry["properties"]["fields"]["description"],
            "All structured event fields except `message`.");
  // The level is described once under $defs, and the entry's property points there. The find
  // result of 0 below means that the reference starts with that prefix.
  const auto& level = entry["$defs"][std::string(kLogLevelSchemaId)];
  EXPECT_EQ(level["enum"], nlohmann::json::array({"trace", "debug", "info", "warn", "error"}));
  EXPECT_EQ(entry["properties"]["level"]["$ref"].get<std::string>().find("#/$defs/"), 0u);

  EXPECT_EQ(log_level_schema()["description"],
            "Log severity, ordered from `Trace` (lowest) to `Error` (highest).");
  // The list takes its title from the identifier, brackets included, and must carry the definition
  // of its items to be complete on its own.
  auto list = log_entry_list_schema();
  EXPECT_EQ(list["type"], "array");
  EXPECT_EQ(list["title"], kLogEntryListSchemaId);
  EXPECT_TRUE(list["$defs"].contains(std::string(kLogEntrySchemaId)));
}

}  // namespace
}  // namespace korvel::logging::query
