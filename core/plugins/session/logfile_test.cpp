/*
 * Runs the plugin log against real files in scratch folders, then reads back both the files and
 * the captured application log. Rotation is tried from both sides of the cap, once on opening and
 * once through a writer that keeps its handle. The other cases cover the line format, which lines
 * count as exceptions and are remembered, and what happens when an id or the folder is unusable.
 */
#include "core/plugins/session/logfile.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/testing.hpp"

namespace korvel::plugins {
namespace {

namespace fs = std::filesystem;

// The closing line feed adds no empty entry: "a\nb\n" gives two lines.
std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  auto text = testing::read_file(p);
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto lf = text.find('\n', pos);
    out.push_back(text.substr(pos, lf - pos));
    pos = lf + 1;
  }
  return out;
}

TEST(PluginLog, EntriesHaveTheFixedKeysInOrder) {
  testing::ScratchDir dir;
  auto log = open_plugin_log(dir / "logs", "demo");
  append_plugin_log(log, "info", "stdout", "hello \"x\"");
  // A JSON null behind a non-null pointer, so the second entry must still carry the "fields" key.
  nlohmann::json fields = nullptr;
  append_plugin_log(log, "debug", "log", "with fields", &fields);
  auto lines = lines_of(dir / "logs/plugin-demo.log");
  ASSERT_EQ(lines.size(), 2u);
  auto first = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(lines[0].substr(0, 6), "{\"ts\":");
  // The timestamp differs on each run, so the exact comparison starts after it.
  EXPECT_EQ(lines[0].substr(lines[0].find(",\"level\"")),
            R"(,"level":"info","source":"stdout","message":"hello \"x\""})");
  // The bound also proves the unit: a count of seconds would be about a thousand times smaller.
  EXPECT_GT(first["ts"].get<std::uint64_t>(), 1'600'000'000'000u);
  EXPECT_TRUE(lines[1].ends_with(R"("message":"with fields","fields":null})"));
}

TEST(PluginLog, RotatesOnlyFilesLargerThanTheCapAndKeepsOneGeneration) {
  testing::ScratchDir dir;
  auto path = dir / "logs/plugin-demo.log";
  fs::create_directories(dir / "logs");
  // Exactly the cap, which must not rotate because the comparison is strict.
  testing::write_file(path, std::string(kPluginLogCap, 'a'));
  { auto log = open_plugin_log(dir / "logs", "demo"); }
  EXPECT_FALSE(fs::exists(dir / "logs/plugin-demo.log.1"));

  // Stands in the way of the rename, to show that the rotation replaces it.
  testing::write_file(dir / "logs/plugin-demo.log.1", "old generation");
  testing::write_file(path, std::string(kPluginLogCap + 1, 'a'));
  testing::CaptureLogs logs;
  auto log = open_plugin_log(dir / "logs", "demo");
  EXPECT_EQ(fs::file_size(dir / "logs/plugin-demo.log.1"), kPluginLogCap + 1);
  auto rotated = logs.with_message("plugin log exceeded its cap; rotated");
  ASSERT_EQ(rotated.size(), 1u);
  EXPECT_EQ(rotated[0].field("bytes"), "1048577");

  // A long-running writer rotates too, once its file has passed the cap.
  const std::string chunk(64 * 1024, 'z');
  // Sixteen chunks of 65,536 bytes equal the cap of 1,048,576, and their JSON wrapping takes the
  // file past it. The seventeenth append therefore rotates first and is alone in the new file. The
  // earlier ".log.1" was over the cap too, so the small current file is what proves this second
  // rotation.
  for (int i = 0; i < 17; ++i) append_plugin_log(log, "info", "stdout", chunk);
  EXPECT_GT(fs::file_size(dir / "logs/plugin-demo.log.1"), kPluginLogCap);
  EXPECT_LT(fs::file_size(path), kPluginLogCap);
}

TEST(PluginLog, RemembersTrimmedExceptionLinesFromStderrOnly) {
  testing::ScratchDir dir;
  auto log = open_plugin_log(dir.path(), "demo");
  append_plugin_log(log, "warn", "stdout", "ValueError: not from stderr");
  append_plugin_log(log, "warn", "log", "ValueError: not from stderr");
  EXPECT_FALSE(log.last_exception);
  append_plugin_log(log, "warn", "stderr", "  ValueError: bad value \t");
  EXPECT_EQ(log.last_exception, "ValueError: bad value");
  // A stderr line that is no exception must leave the remembered one in place.
  append_plugin_log(log, "warn", "stderr", "Traceback (most recent call last):");
  EXPECT_EQ(log.last_exception, "ValueError: bad value");
}

// "Error" alone passes through the suffix rule, "error" only as a whole name, and
// KeyboardInterrupt matches neither.
TEST(PluginLog, ExceptionLines) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"ValueError: bad", true},
      {"json.decoder.JSONDecodeError: x", true},
      {"SystemExit: 2", true},
      {"error: no interpreter found", true},
      {"KeyboardInterrupt: x", false},
      {"MyException: x", true},
      {"ValueError:", false},
      {"ValueError:   ", false},
      {"Traceback (most recent call last):", false},
      {"Value Error: x", false},
      {"Error: upper case alone", true},
      {"no colon here", false},
      {": nothing before", false},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(is_exception_line(line), want) << line;
}

TEST(PluginLog, InvalidIdsAreRefusedAndAMissingFolderOnlyReachesTheMainLog) {
  testing::ScratchDir dir;
  testing::CaptureLogs logs;
  for (std::string id : {"Demo", "a b", "a.b", ""})
    write_plugin_log(dir.path(), id, "info", "core", "x");
  EXPECT_EQ(logs.with_message("refusing to log for an invalid plugin id").size(), 4u);
  // Refusal comes before opening, so not even an empty file is left behind.
  EXPECT_TRUE(fs::is_empty(dir.path()));

  // A regular file where the folder belongs makes opening fail, yet the entry must still be
  // mirrored.
  testing::write_file(dir / "logs", "a file, not a folder");
  auto log = open_plugin_log(dir / "logs", "demo");
  EXPECT_FALSE(log.has_file());
  append_plugin_log(log, "info", "stdout", "still mirrored");
  EXPECT_EQ(
      logs.with_message("cannot open plugin log file; entries go to the main log only").size(), 1u);
  auto mirrored = logs.with_message("plugin log");
  ASSERT_FALSE(mirrored.empty());
  EXPECT_EQ(mirrored.back().field("message"), "still mirrored");
}

}  // namespace
}  // namespace korvel::plugins
