/*
 * Pins down how theme files are named, imported, written, rolled back and removed, by running the
 * real functions on scratch directories and reading the files back. Each test that touches the
 * disk makes its own directory, but the write numbers, the memory of the last write to a path and
 * the import hook belong to the process and outlast a test. Refusals are compared by their full
 * message where the wording is fixed, so the order of the checks shows too. The last test races
 * imports against removals to prove that the two locks cannot deadlock.
 */
#include "core/themes/files.hpp"

#include "core/store/receipts.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/themes/bundled.hpp"
#include "tests/support/testing.hpp"

namespace korvel::themes {
namespace {

namespace fs = std::filesystem;

TEST(ThemeFiles, NamesComeFromTheFileStem) {
  // The literal for the third stem is split because b and e are hex digits and would otherwise
  // join the escape before them. Its two leading bytes become one dash, which is then trimmed. In
  // the last case 63 letters and a dash fill the 64 characters, so the cut leaves a trailing dash
  // that must go as well.
  const std::pair<std::string, std::string_view> cases[] = {
      {"My Theme (Night)", "my-theme-night"},
      {"__Dark__", "dark"},
      {"\xC3\x9C"
       "ber",
       "ber"},
      {"___", ""},
      {std::string(70, 'a'),
       std::string_view("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")},
      {std::string(63, 'b') + " more",
       std::string_view("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb")},
  };
  for (const auto& [stem, name] : cases) EXPECT_EQ(theme_name_from_stem(stem), name) << stem;
}

TEST(ThemeFiles, ImportChecksTheFileAndWritesItsCanonicalText) {
  testing::ScratchDir dir;
  const fs::path root = dir / "root";
  auto source = [&](std::string name, std::string_view text) {
    testing::write_file(dir / name, text);
    return dir / name;
  };
  // The unknown numeric key "extra" must vanish, and the kept token must come out indented by two
  // spaces with a final newline.
  auto imported = io::import_theme_file(
      root, source("My Theme (Night).json", R"({"--kv-accent":"#123456","extra":1})"),
      Overwrite::kNo);
  ASSERT_TRUE(imported) << imported.error().message();
  EXPECT_EQ(*imported, "my-theme-night");
  EXPECT_EQ(testing::read_file(root / "themes" / "my-theme-night.json"),
            "{\n  \"--kv-accent\": \"#123456\"\n}\n");

  // The text around the value takes 13 bytes, 11 before and 2 after, so 13 + 524274 gives 524287,
  // one byte under the limit. The space added below is legal JSON whitespace and brings it to
  // exactly 524288, which must still import.
  std::string big = R"({"--my-x":")" + std::string(524288 - 14, 'a') + "\"}";
  ASSERT_EQ(big.size(), 524288u - 1);
  big += ' ';
  EXPECT_TRUE(io::import_theme_file(root, source("big.json", big), Overwrite::kNo));

  fs::create_directories(dir / "folder.json");
  struct Case {
    fs::path path;
    std::string error;
  };
  // All the sources are written while this table is built, before the first import of the loop.
  // The "{}" in "___.json" would be refused for its content too, so that row also shows that the
  // name error wins. The huge file is one byte over the limit and still valid JSON, leaving its
  // size as the only ground for refusal. The last row collides with the file imported at the top
  // of this test.
  const Case cases[] = {
      {source("___.json", "{}"), "theme name \"___\" must be non-empty and contain only [a-z0-9-]"},
      {source("paper.json", R"({"--kv-accent":"#123456"})"),
       "\"paper\" is a compiled-in theme and read-only"},
      {dir / "folder.json", (dir / "folder.json").string() + " is not a regular file"},
      {source("huge.json", big + ' '),
       "invalid theme document: file is larger than 512 KiB — not a theme document"},
      {source("empty.json", "{}"),
       "invalid theme document: the file contains no theme tokens and no settings block — not "
       "a theme document"},
      {source("metaonly.json", R"({"meta":{"name":"x"}})"),
       "invalid theme document: the file contains no theme tokens and no settings block — not "
       "a theme document"},
      {source("my-theme-night.json", R"({"--kv-accent":"#654321"})"),
       "a theme named \"my-theme-night\" already exists"},
  };
  for (const auto& c : cases) {
    auto got = io::import_theme_file(root, c.path, Overwrite::kNo);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().message(), c.error);
  }
  // Kept out of the table because only the start of the message is compared; the rest is the
  // parser's own detail.
  auto array = io::import_theme_file(root, source("list.json", "[]"), Overwrite::kNo);
  ASSERT_FALSE(array);
  EXPECT_EQ(array.error().kind, ThemeError::Kind::kParse);
  EXPECT_TRUE(array.error().message().starts_with("invalid theme document " +
                                                  (dir / "list.json").string() + ": "));
}

TEST(ThemeFiles, ImportReadsNoMoreThanTheLimitWhenTheFileGrowsAfterItsSizeCheck) {
  testing::ScratchDir dir;
  // Exactly the limit when its size is read, one byte more when it is read: still valid JSON
  // either way, so only the bounded read can refuse it.
  std::string text = R"({"--my-x":")" + std::string(524288 - 14, 'a') + "\"} ";
  ASSERT_EQ(text.size(), 524288u);
  testing::write_file(dir / "grows.json", text);
  // The appended space takes the file to 524289 bytes after the size check has already accepted
  // 524288.
  io::set_import_read_hook_for_testing(
      [](const fs::path& source) { std::ofstream(source, std::ios::app) << ' '; });
  auto got = io::import_theme_file(dir / "root", dir / "grows.json", Overwrite::kNo);
  // Removed before the first assertion, since a failing ASSERT returns from the test and would
  // leave the hook installed for later imports in this process.
  io::set_import_read_hook_for_testing(nullptr);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "invalid theme document: file is larger than 512 KiB — not a theme document");
  EXPECT_FALSE(fs::exists(dir / "root/themes/grows.json"));
}

// Builds a document with a single token; a different colour gives a different text, so reading a
// file back tells which write it holds.
ThemeDocument accent(std::string value) {
  ThemeDocument doc;
  doc.tokens["--kv-accent"] = std::move(value);
  return doc;
}

TEST(ThemeFiles, RollBackRestoresOnlyTheLatestUntouchedWrite) {
  testing::ScratchDir root;
  const fs::path path = root / "themes" / "ocean.json";
  // The byte 0xFF is never valid in UTF-8 and the text is not JSON, so this also shows that the
  // replaced content is kept as raw bytes and need not be a theme.
  testing::write_file(path, "old \xFF bytes");

  auto a = io::write_theme_file(root.path(), "ocean", accent("#111111"), Overwrite::kNo);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message(), "a theme named \"ocean\" already exists");
  EXPECT_EQ(testing::read_file(path), "old \xFF bytes");

  auto first = io::write_theme_file(root.path(), "ocean", accent("#111111"), Overwrite::kYes);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->previous, "old \xFF bytes");
  auto second = io::write_theme_file(root.path(), "ocean", accent("#222222"), Overwrite::kYes);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->number, first->number + 1);

  // The second write has replaced the first, so undoing the first would destroy newer content; it
  // must report false and leave the file alone.
  EXPECT_EQ(io::roll_back_theme_write(*first), false);
  EXPECT_EQ(testing::read_file(path), second->text);
  EXPECT_EQ(io::roll_back_theme_write(*second), true);
  EXPECT_EQ(testing::read_file(path), first->text);
  // A write can be undone once: the file now holds the first write's text, no longer the second's.
  EXPECT_EQ(io::roll_back_theme_write(*second), false);

  // Nothing existed at this path, so there are no previous bytes and rolling back means deleting
  // the file.
  auto created = io::write_theme_file(root.path(), "fresh", accent("#333333"), Overwrite::kNo);
  ASSERT_TRUE(created);
  EXPECT_FALSE(created->previous);
  EXPECT_EQ(io::roll_back_theme_write(*created), true);
  EXPECT_FALSE(fs::exists(root / "themes" / "fresh.json"));

  auto edited = io::write_theme_file(root.path(), "edited", accent("#444444"), Overwrite::kNo);
  ASSERT_TRUE(edited);
  // Stands for an edit by another program, which the process's own record of writes cannot know
  // about; only the file's content gives it away.
  testing::write_file(root / "themes" / "edited.json", "{}");
  EXPECT_EQ(io::roll_back_theme_write(*edited), false);
  EXPECT_EQ(testing::read_file(root / "themes" / "edited.json"), "{}");
}

TEST(ThemeFiles, WritesRefuseBadNamesAndCompiledInThemes) {
  testing::ScratchDir root;
  base::AsyncMutex receipts_lock;
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "theme name \"\" must be non-empty and contain only [a-z0-9-]"},
      {"Ocean", "theme name \"Ocean\" must be non-empty and contain only [a-z0-9-]"},
      {"default", "\"default\" is a compiled-in theme and read-only"},
  };
  for (const auto& [name, error] : cases) {
    // Overwriting is allowed here so that the name alone can cause the refusal.
    auto written = io::write_theme_file(root.path(), name, accent("#123456"), Overwrite::kYes);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), error);
    // No file exists for these names, yet the name error is expected rather than "no drop-in
    // theme", so removal has to check the name first.
    auto removed = remove_theme(root.path(), name, receipts_lock);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message(), error);
  }
}

TEST(ThemeFiles, RemovalDropsTheStoreReceiptInOneChange) {
  testing::ScratchDir root;
  base::AsyncMutex receipts_lock;
  const fs::path receipts = root / "store" / "installed.json";
  store::Receipts stored;
  stored.plugins["p"] = store::PluginReceipt{.version = "1.0.0"};
  stored.themes["ocean"] = store::ThemeReceipt{.version = "1.0.0"};
  stored.themes["zen"] = store::ThemeReceipt{.version = "2.0.0"};
  ASSERT_TRUE(store::receipts::write_receipts(root.path(), stored));
  // The receipt exists but the theme file does not: removal must fail and leave the receipt in
  // place.
  auto missing = remove_theme(root.path(), "ocean", receipts_lock);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "no drop-in theme \"ocean\"");
  EXPECT_TRUE(nlohmann::json::parse(testing::read_file(receipts))["themes"].contains("ocean"));

  ASSERT_TRUE(io::write_theme_file(root.path(), "ocean", accent("#123456"), Overwrite::kNo));
  ASSERT_TRUE(remove_theme(root.path(), "ocean", receipts_lock));
  EXPECT_FALSE(fs::exists(root / "themes" / "ocean.json"));
  auto after = nlohmann::json::parse(testing::read_file(receipts));
  // Indexing a non-const json object with a missing key adds a null, for which contains is false.
  // The check for "zen" below rules out that this one passes merely because the whole "themes"
  // object is gone.
  EXPECT_FALSE(after["themes"].contains("ocean"));
  EXPECT_TRUE(after["themes"].contains("zen"));
  EXPECT_TRUE(after["plugins"].contains("p"));
}

// A store theme install holds the receipts lock and takes the theme-file lock inside it; a
// removal takes the theme-file lock and the receipts lock only after it: racing each other
// they all finish, and every installed receipt lands whole.
TEST(ThemeFiles, ImportsUnderTheReceiptsLockAndRemovalsRacingThemAllFinish) {
  testing::ScratchDir dir;
  const fs::path root = dir / "root";
  base::AsyncMutex receipts_lock;
  constexpr int kNames = 4, kRounds = 50;
  for (int n = 0; n < kNames; ++n)
    testing::write_file(dir / ("t" + std::to_string(n) + ".json"), R"({"--kv-accent":"#123456"})");

  std::atomic<int> imported = 0;
  std::array<std::atomic<bool>, kNames> done{};
  std::vector<std::thread> threads;
  for (int n = 0; n < kNames; ++n) {
    const std::string name = "t" + std::to_string(n);
    // The index and name are captured by value because they end with each pass of the loop; what
    // is captured by reference lives until the threads are joined.
    threads.emplace_back([&, n, name] {
      for (int r = 0; r < kRounds; ++r) {
        // Held over the import and the receipt update together. The threads share one receipts
        // file, and without the lock two of them could read the same state and the later write
        // would lose the other's entry.
        auto held = receipts_lock.lock_blocking();
        auto got = io::import_theme_file(root, dir / (name + ".json"), Overwrite::kYes);
        // EXPECT rather than ASSERT, because an early return would leave the done flag unset and
        // the removing thread would loop forever.
        EXPECT_TRUE(got) << got.error().message();
        auto receipts = store::receipts::read_receipts(root).value();
        receipts.themes[name] = store::ThemeReceipt{.version = std::to_string(r)};
        EXPECT_TRUE(store::receipts::write_receipts(root, receipts));
        ++imported;
      }
      done[n] = true;
    });
    // Removes the theme for as long as it is being imported, and once more after.
    threads.emplace_back([&, n, name] {
      bool last = false;
      while (!last) {
        // Read before the removal, not after it: once the flag is seen set, the removal that
        // follows comes after the final import. Reading it afterwards could end the loop with a
        // freshly imported file still there.
        last = done[n];
        auto gone = remove_theme(root, name, receipts_lock);
        // Finding nothing to remove is normal when no import has happened since the last removal;
        // any other error fails the test.
        if (!gone) EXPECT_EQ(gone.error().message(), "no drop-in theme \"" + name + "\"");
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(imported, kNames * kRounds);
  for (int n = 0; n < kNames; ++n)
    EXPECT_FALSE(fs::exists(root / "themes" / ("t" + std::to_string(n) + ".json")));
  // installed.json is still one readable document.
  EXPECT_TRUE(store::receipts::read_receipts(root));
}

}  // namespace
}  // namespace korvel::themes
