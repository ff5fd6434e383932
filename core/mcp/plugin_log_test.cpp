/*
 * Tests how a plugin's log is read back, at two levels. The PluginLogReader cases write files into
 * a scratch directory and call read_plugin_log directly, so they see the entries, the skipped
 * count and the error as the reader returns them. The McpPluginLogs cases go through the tool call
 * of a ToolFixture and check the JSON answer, with the application log as the second source. The
 * helpers build log lines in both formats and put them where the readers look.
 */
#include "core/mcp/plugin_log.hpp"

#include <gtest/gtest.h>

#include "core/mcp/test_tools.hpp"

namespace korvel::mcp {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;
using logging::query::LogLevel;

// dump() writes no space after a colon or comma, and the raw text filter test below depends on
// that compact form.
std::string line(std::uint64_t ts, std::string_view level, std::string_view message,
                 std::string_view source = "log") {
  return Json{{"ts", ts}, {"level", level}, {"source", source}, {"message", message}}.dump();
}

std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

void write_log(const fs::path& root, const std::string& id, const std::string& text) {
  korvel::testing::write_file(root / "logs" / ("plugin-" + id + ".log"), text);
}

std::vector<std::string> entry_messages(const std::vector<PluginLogEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.message);
  return out;
}

// Every line that is not blank either is an entry or counts once as bad; no bad line, an
// invalid byte included, spoils the lines around it.
TEST(PluginLogReader, EachBadLineCountsOnceAndTheOthersStayReadable) {
  korvel::testing::ScratchDir root;
  struct Case {
    std::string text;
    bool entry;
    std::string_view why;
  };
  const Case cases[] = {
      {line(1, "info", "object"), true, "the writer's form"},
      {R"([2,"info","log","positional"])", true, "an array read in field order"},
      {R"([3,"info","log","with fields",{"k":1}])", true, "the fifth element is fields"},
      {line(4, "info", "crlf") + "\r", true, "a CRLF line end"},
      {R"({"ts":5,"level":"info","source":"log","message":"extra","other":1})", true,
       "an unknown key is ignored"},
      {R"({"ts":6,"level":"info","source":"log","message":"deep","fields":)" + nested(127) + "}",
       true, "128 levels deep"},
      {R"({"ts":7,"level":"info","source":"log","message":"too deep","fields":)" + nested(128) +
           "}",
       false, "129 levels deep"},
      {R"({"ts":8,"level":"info","level":"warn","source":"log","message":"twice"})", false,
       "a duplicate key"},
      {"{\"ts\":9,\"level\":\"info\",\"source\":\"log\",\"message\":\"caf\xe9\"}", false,
       "a byte that is not UTF-8"},
      {R"([10,"info","log"])", false, "a short array"},
      {R"([11,"info","log","m",{},1])", false, "a long array"},
      {R"({"ts":-1,"level":"info","source":"log","message":"negative"})", false, "negative ts"},
      {R"({"ts":1.5,"level":"info","source":"log","message":"fraction"})", false, "fraction ts"},
      {R"({"ts":12})", false, "required keys missing"},
      {"plain text", false, "not JSON"},
      {line(13, "info", "a") + " x", false, "trailing characters"},
  };
  // The cases become one file in table order, so the bad lines sit among good ones and the
  // expected list shows that those survive in order.
  std::string text;
  std::vector<std::string> expected;
  std::size_t bad = 0;
  for (const auto& c : cases) {
    text += c.text + "\n";
    // Only accepted lines are parsed here, as parse would throw on several of the bad ones. The
    // message is element 3 of an array, but a key of an object.
    if (c.entry)
      expected.push_back(Json::parse(c.text).is_array()
                             ? Json::parse(c.text)[3].get<std::string>()
                             : Json::parse(c.text)["message"].get<std::string>());
    else
      ++bad;
  }
  // An empty line, one of spaces and one holding just U+3000 are blank, so they add neither an
  // entry nor a skip.
  text += "\n   \n\u3000\n" + line(14, "info", "last line without a line feed");
  expected.push_back("last line without a line feed");
  write_log(root.path(), "p", text);

  auto read = read_plugin_log(root.path(), "p", std::nullopt, std::nullopt, 400);
  ASSERT_TRUE(read) << read.error().to_mcp_error().message;
  EXPECT_EQ(entry_messages(read->entries), expected);
  EXPECT_EQ(read->skipped, bad);
  // Entry 2 is the five-element array, whose last value becomes `fields`; entry 0 has no such key,
  // so its optional stays empty.
  EXPECT_EQ(read->entries[2].fields->tree(), (Json{{"k", 1}}));
  EXPECT_FALSE(read->entries[0].fields);
}

TEST(PluginLogReader, FiltersByLevelAndRawTextThenKeepsTheNewest) {
  korvel::testing::ScratchDir root;
  write_log(root.path(), "p",
            line(1, "info", "i") + "\n" + line(2, "WARN", "w") + "\n" + line(3, "error", "e") +
                "\n" + line(4, "warning", "not a level") + "\n" +
                R"({"ts": 5, "level": "info", "source": "log", "message": "spaced"})" + "\n");
  auto warn = read_plugin_log(root.path(), "p", LogLevel::kWarn, std::nullopt, 400);
  ASSERT_TRUE(warn);
  // `WARN` in capitals matches, while `warning` is no level word: that entry is filtered out but
  // does not count as skipped.
  EXPECT_EQ(entry_messages(warn->entries), (std::vector<std::string>{"w", "e"}));
  EXPECT_EQ(warn->skipped, 0u);
  // The filter sees the line as stored, spacing and all.
  auto compact = read_plugin_log(root.path(), "p", std::nullopt, "\"source\":\"log\"", 400);
  ASSERT_TRUE(compact);
  // Four lines came from dump() and the fifth was written with spaces, so each spelling finds its
  // own lines. With no level filter the `warning` entry is back among the four.
  EXPECT_EQ(compact->entries.size(), 4u);
  auto spaced = read_plugin_log(root.path(), "p", std::nullopt, "\"source\": \"log\"", 400);
  EXPECT_EQ(entry_messages(spaced->entries), (std::vector<std::string>{"spaced"}));

  std::string many;
  for (int i = 0; i < 450; ++i)
    many += line(static_cast<std::uint64_t>(i), "info", std::to_string(i)) + "\n";
  write_log(root.path(), "q", many + "bad\n");
  auto newest = read_plugin_log(root.path(), "q", std::nullopt, std::nullopt, 400);
  // Of 450 entries the newest 400 remain, so the first is number 450 - 400 = 50. The bad line at
  // the end takes no place among them.
  ASSERT_EQ(newest->entries.size(), 400u);
  EXPECT_EQ(newest->entries.front().message, "50");
  EXPECT_EQ(newest->entries.back().message, "449");
  // The limit applies to entries and not to lines read, so with 0 the bad line is still counted.
  auto none = read_plugin_log(root.path(), "q", std::nullopt, std::nullopt, 0);
  EXPECT_TRUE(none->entries.empty());
  EXPECT_EQ(none->skipped, 1u);
}

TEST(PluginLogReader, AMissingLogIsEmptyAndOnlyTheCurrentFileIsRead) {
  korvel::testing::ScratchDir root;
  auto missing = read_plugin_log(root.path(), "p", std::nullopt, std::nullopt, 400);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->entries.empty());
  // Now the rotated file exists alone, so a reader that fell back to it would return an entry.
  korvel::testing::write_file(root / "logs/plugin-p.log.1", line(1, "info", "rotated") + "\n");
  auto rotated = read_plugin_log(root.path(), "p", std::nullopt, std::nullopt, 400);
  ASSERT_TRUE(rotated);
  EXPECT_TRUE(rotated->entries.empty());

  // A directory at the log's path exists but cannot be read as a file, which produces the error
  // without touching permissions. The expected text is the system's own for EISDIR, 21 on Linux.
  fs::create_directories(root / "logs/plugin-d.log");
  auto folder = read_plugin_log(root.path(), "d", std::nullopt, std::nullopt, 400);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().to_mcp_error(),
            internal_error("cannot read " + (root / "logs/plugin-d.log").string() +
                           ": Is a directory (os error 21)"));
}

void write_core_log(const fs::path& root, const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  korvel::testing::write_file(root / "logs/korvel.log.2026-12-17", text);
}
// In the application log the message sits inside `fields`, next to the `plugin` field that ties
// the entry to a plugin.
std::string core_line(std::string_view level, std::string_view message, std::string_view plugin) {
  return Json{{"timestamp", "2026-12-17T10:00:00Z"},
              {"level", level},
              {"target", "korvel_core::plugins"},
              {"fields", {{"message", message}, {"plugin", plugin}}}}
      .dump();
}

TEST(McpPluginLogs, BothSourcesShareTheFiltersAndTheirBadLinesAddUp) {
  testing::ToolFixture f;
  std::string own;
  std::vector<std::string> core;
  for (int i = 0; i < 150; ++i) {
    own += line(static_cast<std::uint64_t>(i), "info", "own " + std::to_string(i)) + "\n";
    core.push_back(core_line("info", "core " + std::to_string(i), "p"));
  }
  write_log(f.root.path(), "p", own + "bad\n");
  // The entry about q must stay out of the answer for p. The one after it has an unknown level and
  // is this source's skipped line.
  core.push_back(core_line("error", "about another plugin", "q"));
  core.push_back(core_line("notice", "no level", "p"));
  write_core_log(f.root.path(), core);

  auto both = f.call("plugin_logs", Json{{"id", "p"}});
  ASSERT_TRUE(both) << both.error().message;
  // Without a `limit` argument each source gives its newest 100 of 150, so the own entries start
  // at number 50. The limit holds per source and is not shared between them.
  ASSERT_EQ(both->at("pluginEntries").size(), 100u);
  EXPECT_EQ(both->at("pluginEntries")[0].at("message"), "own 50");
  ASSERT_EQ(both->at("coreEntries").size(), 100u);
  EXPECT_EQ(both->at("coreEntries")[99].at("message"), "core 149");
  EXPECT_EQ(both->at("skippedLines"), 2);  // one in each source

  // Without an id the key `pluginEntries` is absent rather than an empty array. The level is
  // accepted in capitals, and one core entry reaches it.
  auto app_only = f.call("plugin_logs", Json{{"level", "ERROR"}});
  ASSERT_TRUE(app_only) << app_only.error().message;
  EXPECT_FALSE(app_only->contains("pluginEntries"));
  ASSERT_EQ(app_only->at("coreEntries").size(), 1u);
  EXPECT_EQ(app_only->at("coreEntries")[0].at("message"), "about another plugin");

  auto none = f.call("plugin_logs", Json{{"id", "p"}, {"limit", 0}});
  EXPECT_EQ(none->at("pluginEntries"), Json::array());
  EXPECT_EQ(none->at("skippedLines"), 2);
  // An id that neither log knows gives two empty arrays, not an error.
  auto never = f.call("plugin_logs", Json{{"id", "never-ran"}});
  EXPECT_EQ(never->at("pluginEntries"), Json::array());
  EXPECT_EQ(never->at("coreEntries"), Json::array());
}

TEST(McpPluginLogs, TheLevelIsCheckedFirstThenTheId) {
  testing::ToolFixture f;
  struct Case {
    Json arguments;
    std::string expected;
  };
  // The first case has a bad id and a bad level, and the level is the one reported. In the third
  // `Warn` passes in mixed case, so the id is refused.
  const Case cases[] = {
      {{{"id", "Clock"}, {"level", "warning"}},
       "unknown level \"warning\"; valid levels: trace, debug, info, warn, error"},
      {{{"level", ""}}, "unknown level \"\"; valid levels: trace, debug, info, warn, error"},
      {{{"id", "Clock"}, {"level", "Warn"}},
       "plugin id \"Clock\" must be non-empty and contain only [a-z0-9-]"},
      {{{"limit", -1}},
       "failed to deserialize parameters: invalid value: integer `-1`, expected usize"},
  };
  for (const auto& c : cases) {
    auto answer = f.call("plugin_logs", c.arguments);
    ASSERT_FALSE(answer) << c.arguments.dump();
    EXPECT_EQ(answer.error(), invalid_params(c.expected));
  }
  // The arguments are valid here and the file is at fault, so the code is the internal one and not
  // that of invalid parameters.
  fs::create_directories(f.root / "logs/plugin-d.log");
  auto unreadable = f.call("plugin_logs", Json{{"id", "d"}});
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().code, kInternalError);
}

}  // namespace
}  // namespace korvel::mcp
