/*
 * Calls plugin_read, plugin_write_file and plugin_data by name with JSON arguments, then compares
 * the answers, the exact error texts and the bytes left on disk. Tests of reading and of refused
 * writes use ToolFixture, whose supervisor is not running; before plugin_read they hand it the
 * plugins folder through know_plugins_folder. Tests of restarts use LiveTools, which has to be
 * started before the first write, with the folder watcher running or stopped. Suites built on
 * EachResolver run once per way of resolving paths, switched through a global setting that is put
 * back after each test.
 */
#include "core/mcp/plugin_files.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "core/base/beneath.hpp"
#include "core/mcp/test_live_tools.hpp"
#include "core/mcp/test_tools.hpp"

namespace korvel::mcp {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;
using plugins::PluginStatus;

// What `plugin_read` shows of one file: "text:<content>", "binary", "truncated" or "unread".
std::map<std::string, std::string> shown(const Json& files) {
  // Keyed by path, so the answer's order is lost and a path listed twice would keep its last
  // entry; order and repeats are checked through paths_of instead.
  std::map<std::string, std::string> out;
  for (const auto& f : files) {
    // Content is looked for first, then the two flags. An entry without content must carry both
    // "binary" and "truncated" as far as they are asked for, because at() throws on an absent key.
    std::string what = f.contains("content")        ? "text:" + f.at("content").get<std::string>()
                       : f.at("binary").get<bool>() ? "binary"
                       : f.at("truncated").get<bool>() ? "truncated"
                                                       : "unread";
    out[f.at("path").get<std::string>()] = what;
  }
  return out;
}

// Keeps the order and any repeats of the answer, so a comparison with a written-out list also
// checks the sorting.
std::vector<std::string> paths_of(const Json& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.at("path"));
  return out;
}

// The constructor sets the resolver before the test body creates its fixture, so all tool calls of
// the body run under the parameter. The destructor sets kKernel whatever was in force before;
// without it a test that follows a kWalk run would inherit that choice.
class EachResolver : public ::testing::TestWithParam<base::BeneathResolver> {
 protected:
  EachResolver() { base::set_beneath_resolver_for_testing(GetParam()); }
  ~EachResolver() override {
    base::set_beneath_resolver_for_testing(base::BeneathResolver::kKernel);
  }
};
INSTANTIATE_TEST_SUITE_P(Resolvers, EachResolver,
                         ::testing::Values(base::BeneathResolver::kKernel,
                                           base::BeneathResolver::kWalk),
                         [](const auto& info) {
                           // The returned word becomes the end of the test's name, where
                           // GoogleTest accepts only letters, digits and underscores.
                           return info.param == base::BeneathResolver::kKernel ? "Kernel" : "Walk";
                         });

// The tool fixture's supervisor was never started; plugin_read finds folders in its plugins
// folder as a started one does.
void know_plugins_folder(testing::ToolFixture& f) {
  // Needed before the first plugin_read of a test. Tests that only call plugin_write_file go
  // without it.
  f.server.supervisor.state().plugins_dir = f.root / "plugins";
}

// One folder holds a sample of each rule of the walk: sort order, size limit, encoding, skipped
// names, links in and out, loops and a FIFO. A single read is then checked against the full list
// of paths and the way each is shown.
TEST_P(EachResolver, PluginReadWalksTheFolderOnceAndShowsNothingFromOutside) {
  testing::ToolFixture f;
  know_plugins_folder(f);
  const fs::path dir = f.root / "plugins/p";
  // Paths are relative to the plugin folder, and parent folders such as "a" and ".git" come into
  // being with the file.
  auto put = [&](const std::string& path, std::string_view content) {
    korvel::testing::write_file(dir / path, content);
  };
  put("plugin.py", "print(1)");
  // Bytes decide the order: 'A' is 0x41, '_' is 0x5F and 'a' is 0x61, so A.txt precedes
  // __pycache__x, which precedes a.b.
  put("A.txt", "upper case sorts first");
  // '.' is 0x2E and '/' is 0x2F, so "a.b" sorts before "a/b.py". A walk that sorted the names of
  // each folder separately would put folder "a" first and fail the order check.
  put("a.b", "a period sorts before the separator");
  put("a/b.py", "in a folder");
  put("empty", "");
  // Exactly 64 KiB is still shown whole; the next file, one byte longer, is the smallest that
  // counts as truncated.
  put("exact", std::string(65'536, 'x'));
  put("larger", std::string(65'537, 'x'));
  // 0xE9 starts a three-byte sequence in UTF-8, and here nothing follows it, so the file is not
  // text and is expected as binary.
  put("latin1", "caf\xe9");
  put(".hidden", "skipped");
  put(".git/config", "skipped");
  put("__pycache__/m.pyc", "skipped");
  // Only the exact name __pycache__ is skipped; a longer name that begins with it is kept.
  put("__pycache__x", "kept");
  // Skipped by the rule for names with a leading period, so a temporary file never shows up as one
  // of the plugin's own.
  put(".plugin.py.0123456789abcdef.tmp", "a write's leftover");
  // Seven bytes long, unlike the 12-byte target text of link-out, so the size check below can tell
  // the link's size from the file's.
  korvel::testing::write_file(f.root / "secret", "outside");
  fs::create_symlink("a/b.py", dir / "link-in");
  fs::create_symlink("../../secret", dir / "link-out");
  // The same outside file as link-out, reached through an absolute target instead of a relative
  // one.
  fs::create_symlink((f.root / "secret").native(), dir / "link-abs");
  fs::create_symlink("nowhere", dir / "dangling");
  fs::create_symlink("loop2", dir / "loop1");
  fs::create_symlink("loop1", dir / "loop2");
  fs::create_symlink("a", dir / "z-folder-link");  // "a" walked already: not again
  fs::create_symlink(".", dir / "a/self");         // back to an ancestor: not walked
  fs::create_symlink("../..", dir / "a/up");       // out of the folder: listed only
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here, so
  // a read that opened it that way would hang the test.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);

  auto answer = f.call("plugin_read", Json{{"id", "p"}});
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->at("dir"), dir.string());
  // z-folder-link and a/self are absent because their folder was walked already, and so are the
  // skipped names. a/up leads outside and therefore appears as an entry, with nothing listed
  // beneath it.
  const std::vector<std::string> order = {
      "A.txt",   "__pycache__x", "a.b",   "a/b.py", "a/up",     "dangling",
      "empty",   "exact",        "fifo",  "larger", "latin1",   "link-abs",
      "link-in", "link-out",     "loop1", "loop2",  "plugin.py"};
  EXPECT_EQ(paths_of(answer->at("files")), order);
  auto files = shown(answer->at("files"));
  EXPECT_EQ(files["a/b.py"], "text:in a folder");
  EXPECT_EQ(files["link-in"], "text:in a folder");
  EXPECT_EQ(files["empty"], "text:");
  EXPECT_EQ(files["exact"], "text:" + std::string(65'536, 'x'));
  EXPECT_EQ(files["larger"], "truncated");
  EXPECT_EQ(files["latin1"], "binary");
  // Indexing the map with an absent path yields an empty string, so a link dropped from the
  // listing fails here too instead of passing as unread.
  for (const char* unread : {"link-out", "link-abs", "dangling", "loop1", "a/up", "fifo"})
    EXPECT_EQ(files[unread], "unread") << unread;
  for (const auto& file : answer->at("files")) {
    // An unread entry is still a full one: it has a size of its own and both flags are false,
    // which is what sets it apart from a binary or a truncated file.
    if (file.at("path") == "link-out") {
      EXPECT_EQ(file.at("size"), std::string("../../secret").size());  // the link's own size
      EXPECT_FALSE(file.at("binary"));
      EXPECT_FALSE(file.at("truncated"));
    }
  }
}

// A folder larger than one answer: the answer stops at its caps, names what it left out and
// how to read it, and the narrower call reads it.
TEST(McpPluginRead, AFolderLargerThanOneAnswerIsReadInParts) {
  testing::ToolFixture f;
  know_plugins_folder(f);
  const fs::path dir = f.root / "plugins/big";
  // Three digits with leading zeros make byte order equal number order: f002 comes before f010,
  // where f2 would come after f10. The checks on the first and last names rely on it.
  auto name = [](int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "f%03d.txt", i);
    return std::string(buf);
  };
  // Each file is exactly at the per-file limit, so none is truncated and the total is easy to
  // count. The letter changes with the number, so neighbours differ and content attached to the
  // next file's path is noticed.
  for (int i = 0; i < 400; ++i)
    korvel::testing::write_file(dir / name(i),
                                std::string(65'536, static_cast<char>('a' + i % 26)));

  auto answer = f.call("plugin_read", Json{{"id", "big"}});
  ASSERT_TRUE(answer) << answer.error().message;
  // The letters need no escaping in JSON, so the content takes its own size; the extra 64 KiB
  // leaves room for paths, flags and the leftOut part.
  EXPECT_LE(answer->dump().size(), 2u * 1024 * 1024 + 64 * 1024);
  const auto& files = answer->at("files");
  // The 33rd file would exceed the content cap, which is met long before the cap of 200 files.
  ASSERT_EQ(files.size(), 32u);  // 32 × 64 KiB is the 2 MiB of content
  EXPECT_EQ(files.back().at("path"), name(31));
  // 31 % 26 is 5, so the last file shown is filled with 'f'.
  EXPECT_EQ(files.back().at("content"), std::string(65'536, 'a' + 31 % 26));
  const auto& left = answer->at("leftOut");
  // 400 files less the 32 shown leave 368. The count covers them all, while the names stop at 100:
  // numbers 32 to 131.
  EXPECT_EQ(left.at("count"), 368);
  ASSERT_EQ(left.at("paths").size(), 100u);
  EXPECT_EQ(left.at("paths").front(), name(32));
  EXPECT_EQ(left.at("paths").back(), name(131));
  EXPECT_EQ(left.at("message"),
            "368 file(s) from \"f032.txt\" on were left out: one answer holds at most 200 files "
            "and 2 MiB of content. Read them with plugin_read and `path` set to one file or "
            "subfolder.");

  // The leading "./" is dropped, so the answer names the file f399.txt. Its number gives 399 % 26
  // = 9, the letter 'j'. With one file read, nothing is left out and the key is absent altogether.
  auto one = f.call("plugin_read", Json{{"id", "big"}, {"path", "./f399.txt"}});
  ASSERT_TRUE(one) << one.error().message;
  EXPECT_EQ(shown(one->at("files")),
            (std::map<std::string, std::string>{
                {"f399.txt", "text:" + std::string(65'536, 'a' + 399 % 26)}}));
  EXPECT_FALSE(one->contains("leftOut"));

  // Small files stop at the file cap; a subfolder is read on its own, its paths still
  // relative to the plugin folder.
  for (int i = 0; i < 250; ++i) korvel::testing::write_file(dir / "small" / name(i), "s");
  // The 250 files hold one byte each, far below the content cap, so here the file cap decides: 200
  // are shown and 50 left out.
  auto small = f.call("plugin_read", Json{{"id", "big"}, {"path", "small"}});
  ASSERT_TRUE(small) << small.error().message;
  EXPECT_EQ(small->at("files").size(), 200u);
  EXPECT_EQ(small->at("files").front().at("path"), "small/f000.txt");
  EXPECT_EQ(small->at("leftOut").at("count"), 50);

  // A path that climbs out is refused by the path rule, whereas gone.txt below satisfies the rule
  // and fails only on the read, with the full path and the system's error in the message.
  EXPECT_EQ(f.call("plugin_read", Json{{"id", "big"}, {"path", "../x"}}).error().message,
            "path \"../x\" must stay inside the plugin folder: no \"..\", absolute paths, or "
            "drive prefixes");
  EXPECT_EQ(
      f.call("plugin_read", Json{{"id", "big"}, {"path", "gone.txt"}}).error().message,
      "cannot read " + (dir / "gone.txt").string() + ": No such file or directory (os error 2)");
}

// "ghost" is well formed and fails because neither a plugin nor a folder exists; "Ghost" fails on
// its capital letter, so the form of the id is what gets reported.
TEST(McpPluginRead, AnIdWithoutPluginOrFolderIsRefused) {
  testing::ToolFixture f;
  know_plugins_folder(f);
  auto answer = f.call("plugin_read", Json{{"id", "ghost"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, kInvalidParams);
  EXPECT_EQ(answer.error().message, "no plugin \"ghost\": not registered and no folder " +
                                        (f.root / "plugins/ghost").string() + " exists");
  EXPECT_EQ(f.call("plugin_read", Json{{"id", "Ghost"}}).error().message,
            "plugin id \"Ghost\" must be non-empty and contain only [a-z0-9-]");
}

// A link planted in the code folder or the data folder never lets a tool reach the file it
// points at: the read shows it unread, the write and the data view refuse it.
TEST_P(EachResolver, LinksPlantedInTheFoldersReachNothingOutside) {
  testing::ToolFixture f;
  know_plugins_folder(f);
  const fs::path outside = f.root / "outside";
  korvel::testing::write_file(outside / "secret", "keep me");
  // Both folders lie two levels below the root, so the relative target "../../outside" reaches the
  // same folder from either. One link is absolute and names a file, the other is relative and
  // names a folder.
  for (const char* folder : {"plugins/p", "data/p"}) {
    fs::create_directories(f.root / folder);
    fs::create_symlink(outside / "secret", f.root / folder / "file-link");
    fs::create_symlink("../../outside", f.root / folder / "dir-link");
  }
  const std::string refusal_tail =
      "\" must stay inside the plugin folder: no \"..\", absolute paths, or drive prefixes";

  auto read = f.call("plugin_read", Json{{"id", "p"}});
  ASSERT_TRUE(read) << read.error().message;
  // The folder link is one unread entry and nothing beneath it is listed, so not even the name of
  // the outside file shows.
  EXPECT_EQ(shown(read->at("files")),
            (std::map<std::string, std::string>{{"dir-link", "unread"}, {"file-link", "unread"}}));

  // The last path names a file that does not exist outside. A write that followed the folder link
  // would create it, and the comparison of the outside tree below would show it.
  for (const char* path : {"file-link", "dir-link/secret", "dir-link/new.txt"}) {
    auto write = f.call("plugin_write_file", Json{{"id", "p"}, {"path", path}, {"content", "x"}});
    ASSERT_FALSE(write) << path;
    EXPECT_EQ(write.error().code, kInvalidParams);
    EXPECT_EQ(write.error().message, "path \"" + std::string(path) + refusal_tail) << path;
    auto data = f.call("plugin_data", Json{{"id", "p"}, {"path", path}});
    ASSERT_FALSE(data) << path;
    EXPECT_EQ(data.error().message, "path \"" + std::string(path) + refusal_tail) << path;
  }
  EXPECT_EQ(korvel::testing::file_tree(outside),
            (std::map<std::string, std::string>{{"secret", "keep me"}}));
  // An atomic write ends in a rename, which would have replaced the link by a regular file even
  // without touching its target; this check rules that out.
  EXPECT_TRUE(fs::is_symlink(f.root / "plugins/p/file-link"));

  // The data listing shows both links as entries of their own, never what they point at.
  auto listing = f.call("plugin_data", Json{{"id", "p"}});
  ASSERT_TRUE(listing) << listing.error().message;
  EXPECT_EQ(paths_of(listing->at("files")), (std::vector<std::string>{"dir-link", "file-link"}));
}

// One table of calls, each refused by a different rule on the id, the path or the manifest. What
// counts as much as the messages is that the folders are unchanged after all of them.
TEST(McpPluginWrite, RefusedPathsAndManifestsWriteNothing) {
  testing::ToolFixture f;
  // The folder exists but has no plugin.py, which is what the last case needs to fail on the entry
  // file.
  korvel::testing::write_file(f.root / "plugins/py/other.py", "");
  const std::string outside =
      " must stay inside the plugin folder: no \"..\", absolute paths, or drive prefixes";
  // Starts from a manifest for "p" and replaces the given top-level keys, so a case differs from
  // it only in what it names.
  auto manifest = [](Json changes) {
    Json m = testing::fake_manifest("p");
    m.update(changes);
    return m.dump();
  };
  // `expected` is the start of the message, not all of it: the text after "is not a valid
  // manifest: " comes from the parser and is not pinned here.
  struct Case {
    std::string id, path, content, expected;
  };
  const fs::path p_manifest = f.root / "plugins/p/korvel.json";
  // "./" shortens to nothing and is refused like an empty path. "./korvel.json" shortens to the
  // manifest's name, so the manifest checks have to work on the shortened path or this case would
  // slip past them.
  const Case cases[] = {
      {"P", "x.py", "", "plugin id \"P\" must be non-empty and contain only [a-z0-9-]"},
      {"p", "src/../x.py", "", "path \"src/../x.py\"" + outside},
      {"p", "/etc/x", "", "path \"/etc/x\"" + outside},
      {"p", "", "", "path must name a file inside the plugin folder"},
      {"p", "./", "", "path must name a file inside the plugin folder"},
      {"p", "korvel.json", "{", p_manifest.string() + " is not a valid manifest: "},
      {"p", "./korvel.json", manifest({{"id", "q"}}),
       "manifest id \"q\" does not match the plugin folder \"p\" — the folder "
       "name IS the plugin id; use the same value for both"},
      {"py", "korvel.json",
       Json{{"id", "py"},
            {"name", "Py"},
            {"version", "1"},
            {"protocolVersion", 1},
            {"runtime", "python"},
            {"entry", "plugin.py"},
            {"tiles", {{{"id", "t"}, {"name", "T"}}}}}
           .dump(),
       "korvel.json was NOT written: entry file \"plugin.py\" does not exist in the plugin folder "
       "— write it with plugin_write_file(path=\"plugin.py\") first, then korvel.json LAST"},
  };
  for (const auto& c : cases) {
    auto answer =
        f.call("plugin_write_file", Json{{"id", c.id}, {"path", c.path}, {"content", c.content}});
    ASSERT_FALSE(answer) << c.path;
    EXPECT_EQ(answer.error().code, kInvalidParams);
    EXPECT_TRUE(answer.error().message.starts_with(c.expected)) << answer.error().message;
  }
  // Not even the folder was created, so refusal has to come before any directory is made for the
  // write.
  EXPECT_FALSE(fs::exists(f.root / "plugins/p"));
  EXPECT_EQ(korvel::testing::file_tree(f.root / "plugins/py"),
            (std::map<std::string, std::string>{{"other.py", ""}}));
}

// Paths that would reach another file than the one the checks saw: a NUL, where the system's
// calls end the path, and a link on the way (`loop -> .` makes "loop/korvel.json" the
// manifest). Each is refused and the folder stays as it was, byte for byte.
TEST_P(EachResolver, PathsThatNameAnotherFileThanTheCheckedOneWriteNothing) {
  testing::ToolFixture f;
  const fs::path dir = f.root / "plugins/p";
  const std::string good = testing::fake_manifest("p").dump();
  korvel::testing::write_file(dir / "korvel.json", good);
  korvel::testing::write_file(dir / "sub/y.txt", "y");
  // The real file that the data view would find if it cut the path of the last call at its NUL.
  korvel::testing::write_file(f.root / "data/p/cache.json", "{}");
  fs::create_symlink(".", dir / "loop");
  // This link stays inside the folder, yet writes through it are refused too; the rule for writes
  // is stricter than the one for reads, which show such a file.
  fs::create_symlink("sub", dir / "inner");
  // Taken after the links and files are in place, so any later difference comes from the calls
  // under test.
  const auto before = korvel::testing::file_tree(dir);
  const std::string outside =
      "\" must stay inside the plugin folder: no \"..\", absolute paths, or drive prefixes";
  using namespace std::string_literals;
  struct Case {
    std::string path, expected;
  };
  // The `s` suffix keeps the length of the literal; without it the conversion to std::string would
  // stop at the NUL and test plain "korvel.json". The character after \0 must not be an octal
  // digit, or it would become part of the escape.
  const Case cases[] = {
      {"korvel.json\0.txt"s, "path \"korvel.json\0.txt"s + outside},
      {"korvel.json\0"s, "path \"korvel.json\0"s + outside},
      {"sub\0evil/y.txt"s, "path \"sub\0evil/y.txt"s + outside},
      {"loop/korvel.json",
       "path \"loop/korvel.json\" goes through the link \"loop\"; writes never follow a link in "
       "the plugin folder — write the file at its real path"},
      {"inner/y.txt",
       "path \"inner/y.txt\" goes through the link \"inner\"; writes never follow a link in the "
       "plugin folder — write the file at its real path"},
  };
  for (const auto& c : cases) {
    // Both contents would be refused as a manifest, one for its syntax and one for its id. Getting
    // the path message instead shows that the path was refused before the content was judged as
    // one.
    for (const char* content : {"{ not json", "{\"id\":\"someone-else\"}"}) {
      auto answer =
          f.call("plugin_write_file", Json{{"id", "p"}, {"path", c.path}, {"content", content}});
      ASSERT_FALSE(answer) << c.path;
      EXPECT_EQ(answer.error().code, kInvalidParams);
      EXPECT_EQ(answer.error().message, c.expected);
    }
  }
  EXPECT_EQ(korvel::testing::file_tree(dir), before);
  EXPECT_EQ(korvel::testing::read_file(dir / "korvel.json"), good);

  // The data view takes the same rule: "cache.json\0zz" is not cache.json.
  const std::string nul_path = "cache.json\0zz"s;
  auto data = f.call("plugin_data", Json{{"id", "p"}, {"path", nul_path}});
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error().message, "path \"" + nul_path + outside);
}

TEST(McpPluginWrite, SixteenWritesOfOneFileAtOnceLeaveOneWholeContent) {
  testing::ToolFixture f;
  std::vector<std::string> contents;
  // Each content is a single letter repeated 200,000 times, 'a' to 'p', so a file mixed from two
  // writers equals none of them.
  for (char c = 'a'; c < 'a' + 16; ++c) contents.push_back(std::string(200'000, c));
  std::vector<std::thread> writers;
  std::atomic<int> failures = 0;
  for (const auto& content : contents) {
    // Each thread has its own copy of the content and shares the fixture and the counter, which
    // therefore must outlive the joins below. The counter is atomic because several threads may
    // raise it at once.
    writers.emplace_back([&f, &failures, content] {
      auto answer = f.call("plugin_write_file",
                           Json{{"id", "p"}, {"path", "sub/data.txt"}, {"content", content}});
      if (!answer) ++failures;
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(failures, 0);
  auto tree = korvel::testing::file_tree(f.root / "plugins/p");
  // No manifest is in the folder, so no restart takes part, and the one expected file is the
  // target itself.
  ASSERT_EQ(tree.size(), 1u) << "a temporary file was left behind";
  // Which writer comes last is left to chance; any one of the sixteen contents is right as long as
  // it is whole.
  EXPECT_TRUE(std::ranges::find(contents, tree["sub/data.txt"]) != contents.end());
}

// The agent's loop: siblings first (no restart), the manifest last (the start, with its
// outcome), whether the folder watcher restarts the plugin or the tool does.
class WriteSequence : public ::testing::TestWithParam<bool> {};
// The parameter says whether the folder watcher keeps running; `true` gives the name Watched.
INSTANTIATE_TEST_SUITE_P(FolderWatcher, WriteSequence, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Watched" : "Unwatched"; });

TEST_P(WriteSequence, SiblingsFirstThenTheManifestStartsThePluginAndAnswersItsOutcome) {
  // Follows one plugin from its first sibling file to a rewritten manifest. Later steps build on
  // earlier ones: the generation noted after the first start is the measure of whether a write
  // restarted the plugin.
  testing::LiveTools f;
  f.start();
  // Without a watcher the tool has to restart the plugin itself, and the same answers are expected
  // apart from hotReload.
  if (!GetParam()) f.stop_folder_watcher();
  const fs::path dir = f.root / "plugins/fresh";
  const std::string publishing =
      " After final verification, follow plugin_guide(section=\"publishing\").offer.";

  auto sibling = f.call("plugin_write_file",
                        Json{{"id", "fresh"}, {"path", "./notes//é.txt"}, {"content", "é"}});
  ASSERT_TRUE(sibling) << sibling.error().message;
  // The path comes back without "./" and the doubled slash, and the size counts bytes: "é" is one
  // character but two bytes in UTF-8. Comparing the whole object also proves that there is no
  // "reload" key before a manifest exists.
  EXPECT_EQ(*sibling, (Json{{"path", "notes/é.txt"},
                            {"bytesWritten", 2},
                            {"message", "wrote " + (dir / "notes/é.txt").string() +
                                            "; sibling stored, no korvel.json in this folder yet "
                                            "— write the manifest LAST, that write starts the "
                                            "plugin and its reply is the test result"}}));

  auto first =
      f.call("plugin_write_file", Json{{"id", "fresh"},
                                       {"path", "korvel.json"},
                                       {"content", testing::fake_manifest("fresh").dump()}});
  ASSERT_TRUE(first) << first.error().message;
  const auto& reload = first->at("reload");
  EXPECT_EQ(reload.at("status"), "running");
  EXPECT_EQ(reload.at("settled"), true);
  // Tells the agent whether the watcher is at work, so it equals the test's parameter.
  EXPECT_EQ(reload.at("hotReload"), GetParam());
  EXPECT_EQ(reload.at("tiles"), Json::array({"main"}));
  EXPECT_EQ(reload.at("rendered"), Json::array({"main"}));
  EXPECT_EQ(reload.at("warnings").at("count"), 0);
  EXPECT_TRUE(reload.contains("designReview"));
  EXPECT_EQ(first->at("message"),
            "wrote " + (dir / "korvel.json").string() +
                "; plugin \"fresh\" is running — clean start (all 1 tile(s) rendered); visual "
                "review is still pending: photograph every surface with the calls in "
                "reload.designReview before reporting completion." +
                publishing);
  // The generation changes with a restart, so equal numbers below mean the same running plugin and
  // different ones a new start.
  auto generation = f.server->supervisor.commands()->find("fresh");
  ASSERT_TRUE(generation);

  // A rejected manifest changes nothing, and the running plugin keeps running.
  auto bad = testing::fake_manifest("fresh");
  bad["id"] = "other";
  EXPECT_TRUE(f.error_of("plugin_write_file",
                         Json{{"id", "fresh"}, {"path", "korvel.json"}, {"content", bad.dump()}})
                  .starts_with("manifest id \"other\""));
  // Compared as parsed JSON, so this holds the content of the manifest, not its spacing.
  EXPECT_EQ(Json::parse(korvel::testing::read_file(dir / "korvel.json")),
            testing::fake_manifest("fresh"));
  EXPECT_EQ(f.snapshot_of("fresh")->status, PluginStatus::kRunning);
  EXPECT_EQ(f.server->supervisor.commands()->find("fresh")->generation, generation->generation);

  // A file in a new subfolder restarts the plugin too; a manifest rewrite has no publishing
  // sentence any more.
  auto nested = f.call("plugin_write_file",
                       Json{{"id", "fresh"}, {"path", "lib/deep/util.txt"}, {"content", "1"}});
  ASSERT_TRUE(nested) << nested.error().message;
  EXPECT_EQ(nested->at("reload").at("status"), "running");
  EXPECT_EQ(korvel::testing::read_file(dir / "lib/deep/util.txt"), "1");
  // Running status alone would also be true of the old instance; the changed generation proves the
  // restart.
  EXPECT_NE(f.server->supervisor.commands()->find("fresh")->generation, generation->generation);
  auto again =
      f.call("plugin_write_file", Json{{"id", "fresh"},
                                       {"path", "korvel.json"},
                                       {"content", testing::fake_manifest("fresh").dump()}});
  ASSERT_TRUE(again) << again.error().message;
  // Only the write that first brought the manifest ends with the publishing sentence; this one
  // rewrites an existing manifest.
  EXPECT_FALSE(again->at("message").get<std::string>().ends_with(publishing));
  EXPECT_EQ(again->at("reload").at("status"), "running");
}

// A write whose change the folder watcher refuses (the manifest on disk is broken) starts
// nothing: the answer says so as soon as the watcher has refused, not when the wait for a
// start runs out (here it never would within the test's time).
TEST(McpPluginWrite, AChangeTheWatcherRefusesAnswersNotRestarted) {
  // With a wait of one hour, an answer that came only from the timeout would stall the test
  // instead of passing late.
  auto timings = testing::LiveTools::short_timings();
  timings.status_wait = std::chrono::hours(1);
  testing::LiveTools f(timings);
  f.put_plugin("p", testing::fake_manifest("p"));
  f.start();
  ASSERT_TRUE(f.reaches("p", PluginStatus::kRunning));
  const fs::path dir = f.root / "plugins/p";
  // Gives 0 while no refusal is on record for "p". The guard lives until the lambda returns, so
  // the entry is read under the lock.
  auto refused_at = [&]() -> std::uint64_t {
    auto refusals = f.server->supervisor.state().refused_reloads.lock_ignoring_poison();
    auto it = refusals->find("p");
    return it == refusals->end() ? 0 : it->second;
  };
  // The tool would refuse this content before writing it, so the broken manifest has to be put
  // there directly.
  korvel::testing::write_file(dir / "korvel.json", "{ not json");  // by hand, past the tool
  // Waits for the refusal of the hand edit itself, so it is on record before the tool's write and
  // cannot arrive in the middle of it.
  ASSERT_TRUE(
      korvel::testing::eventually([&] { return refused_at() != 0; }, std::chrono::seconds(30)));

  auto answer =
      f.call("plugin_write_file", Json{{"id", "p"}, {"path", "notes.txt"}, {"content", "x"}});
  ASSERT_TRUE(answer) << answer.error().message;
  const std::string message = answer->at("message");
  // The start and end of the message are pinned separately; between them stands the reason the
  // manifest was refused, which is left open.
  const std::string head = "wrote " + (dir / "notes.txt").string() +
                           "; plugin \"p\" was not restarted: korvel.json reload was ignored "
                           "because ";
  EXPECT_TRUE(message.starts_with(head)) << message;
  EXPECT_TRUE(
      message.ends_with("; the current plugin was kept. Fix the manifest using "
                        "plugin_guide, then save it again."))
      << message;
  // "running" describes the old instance that was kept, and settled is false because this write
  // led to no new start.
  EXPECT_EQ(answer->at("reload").at("settled"), false);
  EXPECT_EQ(answer->at("reload").at("status"), "running");
  EXPECT_EQ(f.snapshot_of("p")->status, PluginStatus::kRunning);
}

// A plugin the supervisor lists as switched off is written but not started; an entry that
// calls the translator without a translation file is reported among the outcome's warnings.
TEST(McpPluginWrite, ADeactivatedPluginIsWrittenAndTheTranslationWarningReported) {
  testing::LiveTools f;
  // In the value of "tiles" the outer braces make an array and the next ones an object, since
  // nlohmann::json reads a list of pairs that begin with text as an object.
  Json manifest{{"id", "py"},
                {"name", "Py"},
                {"version", "1"},
                {"protocolVersion", 1},
                {"runtime", "python"},
                {"entry", "plugin.py"},
                {"tiles", {{{"id", "t"}, {"name", "T"}}}}};
  // A Python manifest is accepted only when its entry file exists, so this empty file has to be
  // there before the manifest is written through the tool below.
  korvel::testing::write_file(f.root / "plugins/py/plugin.py", "");
  f.put_plugin("py", manifest);
  // In place before the start, so the supervisor lists the plugin as deactivated from the
  // beginning and never runs it.
  korvel::testing::write_file(f.root / "config.json", R"({"pluginsDeactivated":["py"]})");
  f.start();
  f.stop_folder_watcher();
  ASSERT_TRUE(f.reaches("py", PluginStatus::kDeactivated));

  // The entry calls app.t() while the folder has no locales/en.json; the next write is checked for
  // the warning about it.
  auto entry = f.call("plugin_write_file",
                      Json{{"id", "py"}, {"path", "plugin.py"}, {"content", "app.t(\"hello\")\n"}});
  ASSERT_TRUE(entry) << entry.error().message;
  EXPECT_EQ(entry->at("reload").at("status"), "deactivated");
  auto answer = f.call("plugin_write_file",
                       Json{{"id", "py"}, {"path", "korvel.json"}, {"content", manifest.dump()}});
  ASSERT_TRUE(answer) << answer.error().message;
  const auto& reload = answer->at("reload");
  EXPECT_EQ(reload.at("status"), "deactivated");
  EXPECT_EQ(reload.at("settled"), true);
  const std::string warning =
      "core: plugin.py calls app.t() but locales/en.json does not exist — t() returns the raw key "
      "until you write locales/en.json (a flat {\"key\": \"text\"} map) with plugin_write_file";
  // The plugin was never started, so the warning must come from looking at its files rather than
  // from running it.
  EXPECT_EQ(reload.at("warnings"), (Json{{"count", 1}, {"messages", {warning}}}));
  EXPECT_EQ(answer->at("message"),
            "wrote " + (f.root / "plugins/py/korvel.json").string() +
                "; plugin \"py\" is DEACTIVATED and was not started; the files are written and "
                "kept — call plugin_set_active(id=\"py\", active=true) to run it again");

  // A new folder of a switched-off id, which no watcher loaded: the tool's own restart is
  // refused, and the outcome says so at once instead of waiting for a start.
  auto updated = f.server->config->update(
      [](config::KorvelConfig& c) { c.plugins_deactivated.push_back("later"); });
  // "later" joins the list only now, with the supervisor already running and no folder on disk;
  // the write below creates both folder and manifest.
  ASSERT_TRUE(updated);
  auto later =
      f.call("plugin_write_file", Json{{"id", "later"},
                                       {"path", "korvel.json"},
                                       {"content", testing::fake_manifest("later").dump()}});
  ASSERT_TRUE(later) << later.error().message;
  EXPECT_EQ(later->at("reload").at("status"), "deactivated");
  // Settled is true for a deactivated plugin: no start is due, so there is nothing left to wait
  // for.
  EXPECT_EQ(later->at("reload").at("settled"), true);
}

}  // namespace
}  // namespace korvel::mcp
