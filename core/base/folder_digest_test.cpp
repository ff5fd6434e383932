/*
 * Checks folder_digest against byte streams that the tests assemble themselves in the documented
 * format and hash in one go with sha256_hex. The helper record builds the bytes of one file, and
 * digest runs folder_digest and turns a failure into a test failure. The expected records are
 * joined in hash order, whatever order the files were written in. Each test builds its trees in
 * its own ScratchDir, so they share no state.
 */
#include "core/base/folder_digest.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/base/sha256.hpp"
#include "tests/support/testing.hpp"

namespace korvel::base {
namespace {

namespace fs = std::filesystem;

// The bytes one file contributes: path, 0x00, 64-bit little-endian length, content.
std::string record(std::string_view path, std::string_view content) {
  std::string out(path);
  // Appended as a character: the string literal "\0" would add nothing, since += stops at its
  // first zero byte.
  out += '\0';
  std::uint64_t n = content.size();
  // Shifting puts the low byte first whatever the host's byte order: a length of 300 (0x012C)
  // gives 2C 01 and six zero bytes.
  for (int i = 0; i < 8; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
  out += content;
  return out;
}

std::string digest(const fs::path& folder) {
  auto d = folder_digest(folder);
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
  // The message is built only on failure, when d holds an error.
  EXPECT_TRUE(d) << d.error().message();
  return d.value_or("");
}

TEST(FolderDigest, HashesPathsLengthsAndContentsInComponentOrder) {
  testing::ScratchDir root;
  testing::write_file(root / "one/a.txt", "hi");
  // The explicit count keeps the embedded zeros: 5 bytes of path, 1 separator, 8 of length and 2
  // of content make 16.
  EXPECT_EQ(record("a.txt", "hi"), std::string("a.txt\0\x02\0\0\0\0\0\0\0hi", 16));
  // A literal digest rather than one computed through record, so a format change made alike in
  // folder_digest and record still fails here.
  EXPECT_EQ(digest(root / "one"),
            "7e1e2b3cc71ed5ac9753979c8aea5cabb8973bb98064a71abc0f2dd0146a2280");

  // a/x before a-b (names compared one by one), lib/z.py before lib2/a.py; a bad UTF-8 name
  // is read and fed with U+FFFD; a link contributes its target's bytes.
  const fs::path tree = root / "tree";
  // Comparing whole paths would put a-b before a/x, because "-" (0x2D) is less than "/" (0x2F).
  // Name by name, "a" is a prefix of "a-b" and comes first.
  testing::write_file(tree / "a-b", "1");
  testing::write_file(tree / "a/x", "2");
  testing::write_file(tree / "lib2/a.py", "3");
  testing::write_file(tree / "lib/z.py", "4");
  testing::write_file(tree / "bad\xFFname", "5");
  fs::create_symlink("a-b", tree / "link");
  EXPECT_EQ(digest(tree), sha256_hex(record("a/x", "2") + record("a-b", "1") +
                                     record("bad\xEF\xBF\xBDname", "5") + record("lib/z.py", "4") +
                                     record("lib2/a.py", "3") + record("link", "1")));
}

TEST(FolderDigest, SkipsHiddenEntriesAndPycacheAndEmptyFolders) {
  testing::ScratchDir root;
  const fs::path plugin = root / "p";
  fs::create_directories(plugin);
  const std::string nothing = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  EXPECT_EQ(digest(plugin), nothing);
  testing::write_file(plugin / ".DS_Store", "x");
  testing::write_file(plugin / ".git/config", "x");
  testing::write_file(plugin / "__pycache__/m.pyc", "x");
  testing::write_file(plugin / "lib/__pycache__/m.pyc", "x");
  testing::write_file(plugin / "lib/.hidden/deep", "x");
  // Only files add records, so folders without any leave no trace in the digest.
  fs::create_directories(plugin / "empty/inner");
  EXPECT_EQ(digest(plugin), nothing);

  // Skipping needs the exact name, so this one counts. The skipped entries from above are still in
  // place and must still add nothing.
  testing::write_file(plugin / "pycache", "x");
  EXPECT_EQ(digest(plugin), sha256_hex(record("pycache", "x")));
}

TEST(FolderDigest, NamesAndBoundariesCount) {
  testing::ScratchDir root;
  auto folder_with = [&](std::string_view name,
                         std::initializer_list<std::pair<const char*, const char*>> files) {
    fs::path folder = root / std::string(name);
    for (const auto& [path, content] : files) testing::write_file(folder / path, content);
    return digest(folder);
  };
  auto base = folder_with("base", {{"a", "12"}, {"b", "3"}});
  // Same names and the same three content bytes in a row; only the split differs, 12 and 3 against
  // 1 and 23.
  EXPECT_NE(base, folder_with("moved", {{"a", "1"}, {"b", "23"}}));
  EXPECT_NE(base, folder_with("renamed", {{"a", "12"}, {"c", "3"}}));
  // The files are created in reverse and under another top folder: neither creation order nor the
  // folder's own name may matter.
  EXPECT_EQ(base, folder_with("same", {{"b", "3"}, {"a", "12"}}));
}

TEST(FolderDigest, FailsOnWhatIsNoRegularFileWithoutBlocking) {
  testing::ScratchDir root;
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;  // makes the entry "x" in the folder
  };
  // An ASSERT inside one of these lambdas leaves only the lambda, not the test.
  const Case cases[] = {
      {"named pipe", [](const fs::path& p) { ASSERT_EQ(mkfifo((p / "x").c_str(), 0600), 0); }},
      {"link to a folder",
       [](const fs::path& p) {
         fs::create_directories(p / "d/sub");
         testing::write_file(p / "d/sub/f", "x");
         fs::create_symlink("d", p / "x");
       }},
      {"dangling link", [](const fs::path& p) { fs::create_symlink("nowhere", p / "x"); }},
  };
  for (const auto& c : cases) {
    fs::path folder = root / c.what;
    fs::create_directories(folder);
    // Sorts before "x", so the failure has to surface after a file that reads well.
    testing::write_file(folder / "ok.txt", "fine");
    c.make(folder);
    auto d = folder_digest(folder);
    ASSERT_FALSE(d) << c.what;
    EXPECT_NE(d.error().message().find((folder / "x").string()), std::string::npos)
        << c.what << ": " << d.error().message();
  }
  EXPECT_FALSE(folder_digest(root / "missing"));
  testing::write_file(root / "plain", "x");
  EXPECT_FALSE(folder_digest(root / "plain"));
}

std::size_t open_descriptors() {
  // Needs Linux's /proc. The count includes the descriptor the iterator itself holds, so it is
  // only good for comparing with another count taken the same way.
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

// Enough files in enough folders that readers list and read far ahead of the hash, with a
// nested folder and a file larger than what they read ahead: the same bytes in the same
// order, of two failures the first in that order, and no descriptor left open either way.
TEST(FolderDigest, ManyFilesReadAheadGiveTheSameDigestAndTheFirstFailure) {
  testing::ScratchDir root;
  const fs::path tree = root / "tree";
  std::string expected;
  // Writes the file and appends its record at once, so the calls must come in hash order.
  auto add = [&](const std::string& path, const std::string& content) {
    testing::write_file(tree / path, content);
    expected += record(path, content);
  };
  for (int d = 0; d < 6; ++d) {
    const std::string folder = "d" + std::to_string(d);
    for (int f = 0; f < 60; ++f) {
      // Sizes run from 0 bytes (d and f both 0) to 5728 (59 * 97 + 5), so an empty file is covered
      // too.
      std::string content(static_cast<std::size_t>(f * 97 + d), static_cast<char>('a' + f % 26));
      if (d == 2 && f == 7) content.assign(3 * 1024 * 1024 + 5, 'L');
      // The padding makes byte order equal loop order; unpadded, "f10" would sort before "f2".
      add(folder + "/f" + (f < 10 ? "0" : "") + std::to_string(f), content);
    }
    // "sub" sorts after every "f.." name, so its records follow the folder's own files.
    if (d == 3)
      for (int f = 10; f < 30; ++f) add(folder + "/sub/g" + std::to_string(f), "nested");
  }
  const std::size_t descriptors = open_descriptors();
  EXPECT_EQ(digest(tree), sha256_hex(expected));
  EXPECT_EQ(open_descriptors(), descriptors);

  // The pipe is 22nd in d1, the dangling link second in d4. Work done ahead may meet the link
  // first, yet the pipe must be the one reported.
  ASSERT_EQ(mkfifo((tree / "d1/f20x").c_str(), 0600), 0);
  fs::create_symlink("nowhere", tree / "d4/f00x");
  auto failed = folder_digest(tree);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find((tree / "d1/f20x").string()), std::string::npos)
      << failed.error().message();
  EXPECT_EQ(open_descriptors(), descriptors);
}

}  // namespace
}  // namespace korvel::base
