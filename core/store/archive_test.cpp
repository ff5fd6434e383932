/*
 * Builds ZIPs in memory, runs them through both extraction entry points into scratch folders, and
 * compares whole error sentences, listings, permissions and tree ids. The path helpers, the git
 * tree functions and the staging cleanup are tested directly. Some tests call the real zip and git
 * commands, which must be installed, to compare against archives and ids made elsewhere. Because
 * messages are compared word for word, a change of wording, or of the order in which checks run,
 * shows up here.
 */
#include "core/store/archive.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <set>

#include "core/store/git_tree.hpp"
#include "core/store/test_zip.hpp"
#include "tests/support/testing.hpp"

namespace korvel::store::catalog {
namespace {

namespace fs = std::filesystem;
using testzip::Entry;

// Every path below `root`, relative, sorted: what an extraction left on disk.
std::set<std::string> listing(const fs::path& root) {
  // Folders are listed as well as files, and links are not followed. The root must exist,
  // otherwise the iterator throws.
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it)
    out.insert(fs::relative(it->path(), root).string());
  return out;
}

// A code of -1 means the command did not start or its shell did not exit normally.
struct Ran {
  int code = -1;
  std::string out;
};
// Runs a real command (git, zip) in `cwd` and collects its standard output.
Ran run(const std::vector<std::string>& argv, const fs::path& cwd) {
  // The && keeps the command from running in the wrong folder when cd fails.
  std::string command = "cd '" + cwd.string() + "' &&";
  for (const auto& a : argv) {
    command += " '";
    // Inside single quotes the shell takes every character as it is except the quote itself, which
    // is written as close, escaped quote, reopen: it's becomes 'it'\''s'.
    for (char c : a) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += "'";
  }
  Ran ran;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return ran;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) ran.out.append(buffer, n);
  // The output has been read to its end by now; pclose then waits for the command and returns its
  // status.
  int status = pclose(pipe);
  ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

// Puts a valid manifest in front of the given entries, so the layout scan settles on "p/" and a
// case fails for its own reason. The manifest is entry #0, which makes the first given entry #1 in
// messages.
std::vector<Entry> plugin(std::vector<Entry> more) {
  std::vector<Entry> entries{{.name = "p/korvel.json", .data = "{}"}};
  for (auto& e : more) entries.push_back(std::move(e));
  return entries;
}

TEST(ArchivePaths, ComponentRulesAndHelpers) {
  // "" and "a/" fail for an empty component and "com1.txt" for the part before its dot. The bytes
  // C2 85 are a C1 control character. The z after the escapes keeps them from running on into
  // further digits.
  for (const char* bad :
       {"a/./b", "a//b", "/abs", "x/../y", "dir\\file", "a:b", "name.", "name ", "NUL", "com1.txt",
        "Aux", "lpt3.log", "con.txt", "a\x01z", "a\x7fz", "a\xc2\x85z", "", "..", "a/"})
    EXPECT_FALSE(is_safe_archive_path(bad)) << bad;
  // Near misses of the rules: "console.txt" merely starts with CON, "com10" has one digit too
  // many, and "com0" and "lpt0" lie outside 1 to 9. Dots inside or in front of a name are allowed.
  for (const char* good :
       {"com0", ".hidden", "a..b", "console.txt", "com10", "lpt0", "a/b/c.txt", "Ärger/ß"})
    EXPECT_TRUE(is_safe_archive_path(good)) << good;

  // A backslash separates components here, while is_safe_archive_path refuses it as a character.
  for (const char* yes : {"..", "a/../b", "a\\..\\b"})
    EXPECT_TRUE(has_parent_component(yes)) << yes;
  for (const char* no : {"a..b", "..a", ""}) EXPECT_FALSE(has_parent_component(no)) << no;
  EXPECT_EQ(trim_slashes("//a/b//"), "a/b");
  // The first loop already takes the whole text, and the second has to cope with an empty one.
  EXPECT_EQ(trim_slashes("///"), "");
}

// Each hostile archive gets its own sentence, and nothing lands outside staging.
TEST(ArchiveChecks, RefuseHostileEntriesWithTheirSentence) {
  // Starts with the quote that closes the entry name, so unsafe_text can put the name straight in
  // front.
  const std::string unsafe =
      "\" has an unsafe path (absolute, \"..\", or a reserved name); refusing it";
  auto unsafe_text = [&](std::string name) { return "archive entry \"" + name + unsafe; };
  std::vector<Entry> many_folders = plugin({});
  // The bound is inclusive: d0 to d200 are 201 folders, one above the limit. The manifest lies
  // directly in "p/" and adds none.
  for (int i = 0; i <= 200; ++i) many_folders.push_back({.name = "p/d" + std::to_string(i) + "/f"});
  std::string deep = "p";
  // Sixteen folders and the file "f" make 17 components below "p/", one more than max_depth.
  for (int i = 0; i < 16; ++i) deep += "/d";
  struct Case {
    // Names the case in a failure message; the code under test does not see it.
    const char* why;
    std::vector<Entry> entries;
    std::string error;
  };
  // "p/../x" never climbs above its start, so it is the component rule that refuses it. The
  // oversized entry holds a single byte, which shows that the declared size decides. A CRC error
  // reads "cannot write" because reading an entry and writing a file share the Io error. The
  // method 12 sentence comes from the Pipeline's own check, so the layout scan must have opened
  // that entry without an error.
  const Case cases[] = {
      {"climbs out", plugin({{.name = "p/../x"}}), unsafe_text("p/../x")},
      {"absolute", plugin({{.name = "/abs"}}), unsafe_text("/abs")},
      {"dot-dot inside", plugin({{.name = "p/x/../y"}}), unsafe_text("p/x/../y")},
      {"backslash", plugin({{.name = "p/a\\b"}}), unsafe_text("p/a\\b")},
      {"drive colon", plugin({{.name = "p/a:b"}}), unsafe_text("p/a:b")},
      {"device name", plugin({{.name = "p/NUL"}}), unsafe_text("p/NUL")},
      {"device name with extension", plugin({{.name = "p/com1.txt"}}), unsafe_text("p/com1.txt")},
      {"trailing dot", plugin({{.name = "p/name."}}), unsafe_text("p/name.")},
      {"C1 control character", plugin({{.name = "p/a\xc2\x85"}}), unsafe_text("p/a\xc2\x85")},
      // The reader itself refuses a UTF-8 name with a C0 control character.
      {"C0 control character", plugin({{.name = "p/a\x01"}}),
       "selected ZIP is not a zip archive: Zip archive inconsistent"},
      {"outside the plugin folder too", plugin({{.name = "__MACOSX/../x"}}),
       unsafe_text("__MACOSX/../x")},
      {"symlink", plugin({{.name = "p/link", .data = "/etc", .mode = 0120777}}),
       "archive entry \"p/link\" is a symlink; symlinks cannot be installed"},
      {"a link, then a file through it",
       plugin({{.name = "p/link", .data = "../../outside", .mode = 0120777},
               {.name = "p/link/evil", .data = "x"}}),
       "archive entry \"p/link\" is a symlink; symlinks cannot be installed"},
      {"case-fold pair", plugin({{.name = "p/README.md"}, {.name = "p/Readme.md"}}),
       "archive entry \"p/Readme.md\" collides with another entry once names are case-folded"},
      {"non-ASCII case-fold pair", plugin({{.name = "p/\xc3\x84"}, {.name = "p/\xc3\xa4"}}),
       "archive entry \"p/\xc3\xa4\" collides with another entry once names are case-folded"},
      {"201 folders", many_folders,
       "the plugin folder holds more than 200 directories; keep plugins small"},
      {"17 levels", plugin({{.name = deep + "/f"}}),
       "archive entry \"" + deep + "/f\" nests deeper than allowed"},
      {"one byte over the file limit",
       plugin({{.name = "p/big", .data = "x", .declared_size = 16777217}}),
       "archive entry \"p/big\" declares 16777217 bytes, above the 16777216-byte limit"},
      {"holds more than it declares",
       plugin({{.name = "p/f", .data = "12345", .declared_size = 3}}),
       "archive entry \"p/f\" does not hold the byte count it declares; the archive is corrupt"},
      {"bad CRC", plugin({{.name = "p/f", .data = "12345", .bad_crc = true}}),
       "cannot write p/f: CRC error"},
      {"encrypted", plugin({{.name = "p/f", .data = "x", .encrypted = true}}),
       "cannot read archive entry #1: encrypted entries are not supported"},
      {"method 12", plugin({{.name = "p/f", .data = "x", .method = 12}}),
       "cannot read archive entry #1: compression method 12 is not supported"},
      {"no manifest at all",
       {{.name = "p/main.py"}},
       "ZIP must contain exactly one korvel.json at its root or inside one enclosing folder"},
      {"two enclosing folders",
       {{.name = "a/korvel.json"}, {.name = "b/korvel.json"}},
       "ZIP must contain exactly one korvel.json at its root or inside one enclosing folder"},
      {"root and folder",
       {{.name = "korvel.json"}, {.name = "a/korvel.json"}},
       "ZIP must contain exactly one korvel.json at its root or inside one enclosing folder"},
      {"two folders deep",
       {{.name = "a/b/korvel.json"}},
       "ZIP must contain exactly one korvel.json at its root or inside one enclosing folder"},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case keeps the files of one from showing up in the listing of the
    // next.
    testing::ScratchDir root;
    auto result = extract_verified_archive(testzip::write(c.entries), root / "staging");
    // Stops the test on an unexpected success, as error() may not be called then.
    ASSERT_FALSE(result) << c.why;
    EXPECT_EQ(result.error().message(), c.error) << c.why;
    // Files extracted before the refusal may remain, but they have to lie under "staging".
    for (const auto& path : listing(root.path()))
      EXPECT_TRUE(path.starts_with("staging")) << c.why << ": " << path;
  }
}

TEST(ArchiveChecks, LimitsAcceptTheirBoundary) {
  testing::ScratchDir root;
  // 16 path components, 200 folders, exactly 16 MiB declared and held.
  std::string deep = "p";
  // Fifteen folders and the file "f" make exactly the 16 allowed components.
  for (int i = 0; i < 15; ++i) deep += "/d";
  auto entries =
      plugin({{.name = deep + "/f"}, {.name = "p/big", .data = std::string(16777216, 'x')}});
  for (int i = 0; i < 184; ++i) entries.push_back({.name = "p/f" + std::to_string(i) + "/x"});
  // The entry "p/big" declares exactly max_file_bytes, which has to pass because the check refuses
  // only larger values.
  auto ok = extract_verified_archive(testzip::write(entries), root / "a");
  ASSERT_TRUE(ok) << ok.error().message();
  // The manifest, the deep file, "big" and the 184 files in their own folders: 1 + 1 + 1 + 184 =
  // 187.
  EXPECT_EQ(ok->files, 187u);
  // The 2 extra bytes are the manifest's "{}"; the remaining files are empty.
  EXPECT_EQ(ok->bytes, 16777216u + 2);

  // 5000 files pass, the 5001st fails; more than 5200 entries fail before anything is read.
  std::vector<Entry> files = plugin({});
  // Counting from 1 adds 4999 files, and the manifest makes 5000.
  for (int i = 1; i < 5000; ++i) files.push_back({.name = "p/f" + std::to_string(i)});
  ASSERT_TRUE(extract_verified_archive(testzip::write(files), root / "b"));
  files.push_back({.name = "p/one-more"});
  const std::string too_many = "the plugin folder holds more than 5000 files; keep plugins small";
  // With 5001 entries the archive is below the entry limit, so this refusal comes from the file
  // count during extraction.
  EXPECT_EQ(extract_verified_archive(testzip::write(files), root / "c").error().message(),
            too_many);
  while (files.size() < 5201) files.push_back({.name = "p/d" + std::to_string(files.size()) + "/"});
  // The added folder entries are not files and would be skipped by the extraction. At 5201 entries
  // the check on the entry count answers instead, with the same sentence.
  EXPECT_EQ(extract_verified_archive(testzip::write(files), root / "d").error().message(),
            too_many);
  // The folder is created after that check, so its absence shows how early the refusal came.
  EXPECT_FALSE(fs::exists(root / "d"));

  // The declared sizes together: the store path takes its limits as a record.
  ArchiveLimits small;
  // The three files declare 2 + 8 + 1 = 11 bytes, one above this limit.
  small.max_total_bytes = 10;
  const fs::path zip = root / "repo.zip";
  testing::write_file(zip, testzip::write({{.name = "r-c/korvel.json", .data = "{}"},
                                           {.name = "r-c/a", .data = "12345678"},
                                           {.name = "r-c/b", .data = "1"}}));
  EXPECT_EQ(verify_archive_tree(zip, "r", "c", ".", root / "e", small).error().message(),
            "the plugin folder unpacks to more than 10 bytes; refusing it");
  // This is 11, the exact sum, so a total equal to the limit has to pass.
  small.max_total_bytes = 10 - 1 + 2;
  EXPECT_TRUE(verify_archive_tree(zip, "r", "c", ".", root / "f", small));
}

// The archive holds a file above the listed folder and a sibling "clocks" whose name merely begins
// the same; neither may be extracted. One file comes from a Unix host with execute bits and one
// from host 0.
TEST(ArchiveChecks, StoreArchivesExtractOnlyTheListedFolder) {
  testing::ScratchDir root;
  const fs::path zip = root / "widgets.zip";
  testing::write_file(zip,
                      testzip::write({
                          {.name = "widgets-c/"},
                          {.name = "widgets-c/README.md", .data = "top"},
                          {.name = "widgets-c/plugins/clock/"},
                          {.name = "widgets-c/plugins/clock/korvel.json", .data = "{\"id\":1}"},
                          {.name = "widgets-c/plugins/clock/run.sh", .data = "#!", .mode = 0100755},
                          {.name = "widgets-c/plugins/clock/dos.txt", .data = "d", .host = 0},
                          {.name = "widgets-c/plugins/clocks/other", .data = "o"},
                      }));
  for (const char* item : {"plugins/clock", "/plugins/clock/"}) {
    // The same folder for both spellings of the item: a leading slash would make the join
    // replace the whole path and write at the root of the file system.
    const fs::path dest = root / "staging/plugins/clock";
    // The second round writes into the folder the first one filled, so existing files are
    // overwritten and the listing stays the same.
    auto ok = verify_archive_tree(zip, "widgets", "c", item, dest);
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(ok->manifest, "{\"id\":1}");
    EXPECT_EQ(ok->files, 3u);
    EXPECT_EQ(listing(dest), (std::set<std::string>{"dos.txt", "korvel.json", "run.sh"}));
    // The bit for others shows that execute is given to everyone, not just to the owner.
    EXPECT_EQ(fs::status(dest / "run.sh").permissions() & fs::perms::others_exec,
              fs::perms::others_exec);
    EXPECT_EQ(fs::status(dest / "dos.txt").permissions() & fs::perms::owner_exec, fs::perms::none);
    // The tree id counts run.sh as executable, the others as plain files.
    GitTree tree;
    ASSERT_TRUE(insert_tree_path(tree, "korvel.json", "{\"id\":1}", false));
    ASSERT_TRUE(insert_tree_path(tree, "run.sh", "#!", true));
    ASSERT_TRUE(insert_tree_path(tree, "dos.txt", "d", false));
    // The expected id is built without any archive, so it checks contents, names and execute flags
    // together.
    EXPECT_EQ(ok->tree_oid, hex_oid(std::move(tree)));
  }
  // For calls that are expected to fail: error() is taken without looking at the result. The ZIP
  // is read from disk on each call, so a rewritten file takes effect.
  auto error = [&](std::string_view repo, std::string_view item) {
    return verify_archive_tree(zip, repo, "c", item, root / "x").error().message();
  };
  // The comparison is case-sensitive, and even the top folder's own entry has to match.
  EXPECT_EQ(error("Widgets", "plugins/clock"),
            "archive entry \"widgets-c/\" lies outside \"Widgets-c/\"; this is not GitHub's "
            "archive of that commit");
  // The item path is trimmed of slashes but not normalised. No entry starts with
  // "widgets-c/./plugins/clock/", so the files are passed over and the manifest is missing at the
  // end.
  EXPECT_EQ(error("widgets", "./plugins/clock"),
            "the archive holds no \"widgets-c/./plugins/clock/korvel.json\"; the listed folder is "
            "not in this commit");
  testing::write_file(root / "not.zip", "plain text");
  auto not_zip = verify_archive_tree(root / "not.zip", "w", "c", ".", root / "y");
  // The file opens, so this is the reader's complaint; the missing file below fails one step
  // earlier and carries the system's message.
  EXPECT_EQ(not_zip.error().message(),
            (root / "not.zip").string() + " is not a zip archive: Not a zip archive");
  EXPECT_EQ(verify_archive_tree(root / "missing.zip", "w", "c", ".", root / "y").error().message(),
            "cannot open " + (root / "missing.zip").string() + ": No such file or directory");
  EXPECT_EQ(extract_verified_archive("plain text", root / "z").error().message(),
            "selected ZIP is not a zip archive: Not a zip archive");

  // A link anywhere in the repository refuses the install.
  testing::write_file(zip, testzip::write({{.name = "widgets-c/docs/l", .mode = 0120777},
                                           {.name = "widgets-c/plugins/clock/korvel.json"}}));
  // The link lies in "docs", outside the listed folder, and comes before the manifest in the
  // archive.
  EXPECT_EQ(error("widgets", "plugins/clock"),
            "archive entry \"widgets-c/docs/l\" is a symlink; symlinks cannot be installed");
}

TEST(ArchiveChecks, LocalZipsWithTheirManifestAtTheRootOrInOneFolder) {
  testing::ScratchDir root;
  // A manifest at the root gives an empty prefix, so the whole archive is the plugin. There is no
  // entry for "lib"; it is created as the parent of x.py.
  auto at_root = extract_verified_archive(
      testzip::write({{.name = "korvel.json", .data = "m"}, {.name = "lib/x.py", .data = "x"}}),
      root / "a");
  ASSERT_TRUE(at_root) << at_root.error().message();
  EXPECT_EQ(listing(root / "a"), (std::set<std::string>{"korvel.json", "lib", "lib/x.py"}));
  // The "__MACOSX" entry lies outside "myplugin/", so it is checked and passed over.
  auto in_folder =
      extract_verified_archive(testzip::write({{.name = "__MACOSX/._x", .data = "junk"},
                                               {.name = "myplugin/korvel.json", .data = "m"},
                                               {.name = "myplugin/main.py", .data = "x"}}),
                               root / "b");
  ASSERT_TRUE(in_folder) << in_folder.error().message();
  // The enclosing folder's name is cut off, so the files land directly in the destination.
  EXPECT_EQ(listing(root / "b"), (std::set<std::string>{"korvel.json", "main.py"}));
  EXPECT_EQ(in_folder->manifest, "m");
}

TEST(ArchiveChecks, ZipToolArchivesIncludingZip64Read) {
  testing::ScratchDir root;
  testing::write_file(root / "src/p/korvel.json", "{}");
  // 100000 bytes exceed the 65536-byte read buffer, so the content has to be put together from
  // several reads.
  testing::write_file(root / "src/p/main.py", std::string(100000, 'a'));
  // The f and z options make the zip tool write Zip64 records even for small files. The flag text
  // also names the archive and the destination, which keeps the two rounds apart.
  for (const char* flags : {"-q", "-qfz"}) {
    fs::path zip = root / (std::string("out") + flags + ".zip");
    // Running in "src" with the relative folder "p" stores names that begin with "p/".
    ASSERT_EQ(run({"zip", flags, "-r", zip.string(), "p"}, root / "src").code, 0) << flags;
    auto ok = extract_verified_archive(testing::read_file(zip), root / flags);
    ASSERT_TRUE(ok) << flags << ": " << ok.error().message();
    EXPECT_EQ(testing::read_file(root / flags / "main.py"), std::string(100000, 'a'));
  }
}

TEST(GitTree, WorkedValuesAndGitsOrder) {
  // These are git's well-known ids of the empty blob and, on the next line, the empty tree.
  EXPECT_EQ(to_hex(hash_blob("blob", "")), "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");
  EXPECT_EQ(hex_oid(GitTree{}), "4b825dc642cb6eb9a060e54bf8d69288fbee4904");
  EXPECT_EQ(to_hex(hash_blob("blob", "abc")), "f2ba8f84ab5c1bce84a7b441cb1959cfc7093b7f");
  GitTree one;
  ASSERT_TRUE(insert_tree_path(one, "a.txt", "abc", false));
  // Six bytes of mode, a space, five of name, a NUL and the 20-byte binary id make 33. This has to
  // run before the next line moves the tree away.
  EXPECT_EQ(tree_entry_bytes("100644", "a.txt", one.files["a.txt"].oid).size(), 33u);
  EXPECT_EQ(hex_oid(std::move(one)), "747abc3c651fc0dd12a37e5b5c47e0d02cd0dc4e");

  GitTree tree;
  // Refused paths have to come back unchanged in the error.
  for (const char* bad : {"dir/", "a//b", "./a", "a/../b", ""}) {
    auto r = insert_tree_path(tree, bad, "x", false);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().path, bad);
  }
  // A path such as "a//b" begins with a good component, so this also shows that no folder is left
  // behind by a failed insert.
  EXPECT_TRUE(tree.files.empty() && tree.dirs.empty());
}

// The tree id of a git archive of a commit's folder equals git's own id of that folder.
TEST(GitTree, MatchesGitOnARealRepository) {
  testing::ScratchDir root;
  const fs::path repo = root / "widgets";
  auto git = [&](std::vector<std::string> args) {
    // The identity is passed with each call, so the commits do not depend on the machine's git
    // settings. Five arguments go in front, which makes args[5] the subcommand in the failure
    // message.
    args.insert(args.begin(), {"git", "-c", "user.name=t", "-c", "user.email=t@e"});
    auto ran = run(args, repo);
    EXPECT_EQ(ran.code, 0) << args[5];
    return ran.out;
  };
  // The folder has to exist first because run() changes into it.
  fs::create_directories(repo);
  git({"init", "-q"});
  testing::write_file(repo / "plugins/clock/korvel.json", "{}");
  // The names "a-b", "a.txt" and the folder "a" test the sort order: git compares a folder as if
  // its name ended in '/'. '-' is 0x2D, '.' 0x2E and '/' 0x2F, so the folder comes last, while a
  // plain comparison would put "a" first.
  testing::write_file(repo / "plugins/clock/a-b", "1");
  testing::write_file(repo / "plugins/clock/a.txt", "2");
  testing::write_file(repo / "plugins/clock/a/nested/deep.py", "3");
  testing::write_file(repo / "plugins/clock/run.sh", "#!/bin/sh\n");
  // The owner's execute bit makes git record mode 100755, which is part of the tree id.
  fs::permissions(repo / "plugins/clock/run.sh", fs::perms::owner_exec, fs::perm_options::add);
  testing::write_file(repo / "README.md", "top");
  git({"add", "-A"});
  git({"commit", "-qm", "one"});
  std::string commit = git({"rev-parse", "HEAD"});
  // The trailing newline must go, as the commit becomes part of the archive's top folder name.
  commit.erase(commit.find_last_not_of('\n') + 1);
  auto listed = [&] {
    // Git's own id of the folder at HEAD; the first 40 characters leave out the newline.
    std::string id = git({"rev-parse", "HEAD:plugins/clock"});
    return id.substr(0, 40);
  };
  auto archived = [&](const std::string& name) {
    fs::path zip = root / (name + ".zip");
    // The prefix has to match the "<repository>-<commit>/" that verify_archive_tree builds, or the
    // first entry is refused.
    git({"archive", "--format=zip", "--prefix=widgets-" + commit + "/", "-o", zip.string(),
         "HEAD"});
    auto ok = verify_archive_tree(zip, "widgets", commit, "plugins/clock", root / name);
    EXPECT_TRUE(ok) << ok.error().message();
    return ok ? ok->tree_oid : std::string();
  };
  EXPECT_EQ(archived("plain"), listed());

  // export-ignore drops a file from the archive, so the proof no longer matches.
  testing::write_file(repo / ".gitattributes", "plugins/clock/a.txt export-ignore\n");
  git({"add", "-A"});
  // The attribute has to be committed, because git archive reads it from the tree it archives.
  git({"commit", "-qm", "two"});
  // The helper captures `commit` by reference, so it must hold the new id before the next call.
  commit = git({"rev-parse", "HEAD"});
  commit.erase(commit.find_last_not_of('\n') + 1);
  // The extraction itself still succeeds, which archived() checks; just the id differs, since
  // git's tree keeps a.txt.
  EXPECT_NE(archived("ignored"), listed());
}

TEST(StagingCleanup, RemovesItsFolderAndOnlyALinkInItsPlace) {
  testing::ScratchDir root;
  testing::write_file(root / "staging/.local-import/korvel.json", "{}");
  { local::StagingCleanup cleanup(root / "staging/.local-import"); }
  EXPECT_FALSE(fs::exists(root / "staging/.local-import"));
  testing::write_file(root / "elsewhere/keep", "x");
  // Puts a link to a folder with content where the staging folder was.
  fs::create_symlink(root / "elsewhere", root / "staging/.local-import");
  // Set up after the first cleanup, so it covers the link and the folder that is already gone.
  testing::CaptureLogs logs;
  { local::StagingCleanup cleanup(root / "staging/.local-import"); }
  { local::StagingCleanup gone(root / "staging/.local-import"); }
  // symlink_status looks at the link itself; following it would answer for its target instead.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "staging/.local-import")));
  EXPECT_TRUE(fs::exists(root / "elsewhere/keep"));
  // Removing a missing folder counts as success and must not log the warning.
  EXPECT_TRUE(logs.with_message(
                      "could not clean local plugin staging; retry after resolving the filesystem "
                      "error")
                  .empty());
}

}  // namespace
}  // namespace korvel::store::catalog
