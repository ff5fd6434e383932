/*
 * Checks the page protocol from three sides: stored assets against the files on disk, request
 * paths against the answers they get, and the embed tool's exit code against the content it is
 * fed. Expected script hashes are computed here from the files themselves, so the tests do not
 * lean on the provider's own list. The policy header is split into a map so that one directive can
 * be compared at a time. The embed tool runs as a real child process on scratch folders, and only
 * its exit code is judged.
 */
#include "app/webshell/page_protocol.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/webshell/test_assets.hpp"
#include "core/base/process.hpp"
#include "core/base/runtime.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/testing.hpp"

namespace korvel::webshell {
namespace {

namespace fs = std::filesystem;

// Builds the quoted form in which a hash stands in a script-src directive. A SHA-256 digest is 32
// bytes, which base64 turns into 44 characters plus a terminating NUL, so the 64-byte buffer
// suffices; the returned length leaves the NUL out.
std::string sha256_source(const std::string& bytes) {
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

// Splits a policy at semicolons, then each part at its first space after the name: " frame-src
// 'none'" starts at 1, has its space at 10 and gives "frame-src" and "'none'". Each part must hold
// a name and a value. A repeated name keeps its last value.
std::map<std::string, std::string> directives(const std::string& header) {
  std::map<std::string, std::string> out;
  std::stringstream in(header);
  std::string part;
  while (std::getline(in, part, ';')) {
    auto start = part.find_first_not_of(' ');
    auto space = part.find(' ', start);
    out[part.substr(start, space - start)] = part.substr(space + 1);
  }
  return out;
}

// Throws when the context cannot be built, so a test stops with the message instead of reading an
// empty result.
AppContext fixture_context() {
  auto ctx = build_context(AssetProvider(fixture_assets()), {});
  if (!ctx) throw std::runtime_error(ctx.error().message());
  return std::move(*ctx);
}

// Every file of a build output folder comes back byte for byte, and the script hashes
// are exactly those of the script files.
void expect_round_trip(const AssetTable& table, const fs::path& dist) {
  AssetProvider provider(table);
  std::set<std::string> keys, hashes;
  for (auto& e : provider.entries()) keys.insert(std::string(e.key));
  std::set<std::string> expected_keys, expected_hashes;
  for (auto& f : fs::recursive_directory_iterator(dist)) {
    if (!f.is_regular_file()) continue;
    std::string key = "/" + fs::relative(f.path(), dist).generic_string();
    expected_keys.insert(key);
    auto plain = testing::read_file(f.path());
    auto got = provider.get(key);
    ASSERT_TRUE(got) << key;
    EXPECT_TRUE(*got == plain) << key << " differs after decoding";
    if (key.ends_with(".js")) expected_hashes.insert(sha256_source(plain));
  }
  // Comparing whole sets catches both a file missing from the table and a table entry with no file
  // behind it.
  EXPECT_EQ(keys, expected_keys);
  for (auto& h : provider.script_hashes("/index.html")) hashes.insert(h);
  EXPECT_EQ(hashes, expected_hashes);
}

TEST(AssetTable, FixturePagesRoundTripWithTheirScriptHashes) {
  expect_round_trip(fixture_assets(), testing::source_dir() / "tests/fixtures/pages");
}

TEST(AssetTable, KorvelsOwnPagesRoundTripWithTheirScriptHashes) {
  expect_round_trip(embedded_assets(), KORVEL_DIST_DIR);
}

// An entry that cannot be decoded and a key that is absent must look the same to the caller: no
// value.
TEST(AssetTable, ABrokenStreamIsAMiss) {
  constexpr AssetEntry entries[] = {{"/bad.txt", "\x1b\x03\x00\x00garbage"}};
  AssetProvider provider(AssetTable{entries, {}, {}});
  EXPECT_FALSE(provider.get("/bad.txt"));
  EXPECT_FALSE(provider.get("/missing.txt"));
}

// The rows cover an empty path, a query and fragment, a path with no file, a name without its
// ".html", a missing leading slash and a percent-encoded letter (%70 is "p"). Only the HTML
// answers are expected to carry a policy.
TEST(PageProtocol, AnswersPathsFromTheTableAndFallsBackToIndex) {
  auto ctx = fixture_context();
  struct Case {
    std::string path, key, type;
    bool csp;
  } cases[] = {
      {"/", "/index.html", "text/html", true},
      {"", "/index.html", "text/html", true},
      {"/index.html?x=1#top", "/index.html", "text/html", true},
      {"/settings", "/index.html", "text/html", true},
      {"/inline", "/inline.html", "text/html", true},
      {"/assets/probe.js", "/assets/probe.js", "text/javascript", false},
      {"assets/probe.js", "/assets/probe.js", "text/javascript", false},
      {"/assets/%70robe.js", "/assets/probe.js", "text/javascript", false},
      {"/assets/blob.bin", "/assets/blob.bin", "application/octet-stream", false},
  };
  for (auto& c : cases) {
    auto r = answer_page_request(ctx, c.path);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->key, c.key) << c.path;
    EXPECT_EQ(r->media_type, c.type) << c.path;
    EXPECT_EQ(r->csp.has_value(), c.csp) << c.path;
  }
}

TEST(PageProtocol, FramesComeOnlyFromTheEmbedServerOnceItRuns) {
  auto ctx = fixture_context();
  ctx.set_embed_origin("http://127.0.0.1:40123");
  auto r = answer_page_request(ctx, "/");
  ASSERT_TRUE(r && r->csp);
  EXPECT_EQ(directives(*r->csp)["frame-src"], "http://127.0.0.1:40123");
  // Clearing the origin must show in the next answer, so the policy has to follow the context's
  // current state.
  ctx.set_embed_origin(std::nullopt);
  EXPECT_EQ(directives(*answer_page_request(ctx, "/")->csp)["frame-src"], "'none'");
}

TEST(PageProtocol, HtmlCarriesThePolicyWithEveryScriptHash) {
  auto ctx = fixture_context();
  auto r = answer_page_request(ctx, "/");
  ASSERT_TRUE(r && r->csp);
  auto d = directives(*r->csp);
  // Counts distinct directive names, so adding or dropping a directive means changing this number
  // too.
  EXPECT_EQ(d.size(), 10u) << *r->csp;
  EXPECT_EQ(d["connect-src"], "'none'");
  EXPECT_EQ(d["frame-src"], "'none'");
  EXPECT_EQ(d["font-src"], "'self' korvel-asset: data:");
  std::string expected = "'self'";
  for (auto& key : {"/assets/lazy.js", "/assets/probe.js"}) {
    // Adding 1 to the key skips its leading slash; an absolute right-hand path would replace the
    // source folder instead of extending it. The result is compared as one string, so the order of
    // the two scripts matters.
    expected += " " + sha256_source(testing::read_file(testing::source_dir() /
                                                       "tests/fixtures/pages" / (key + 1)));
  }
  EXPECT_EQ(d["script-src"], expected);
}

struct ToolRun {
  int code;
  std::string err;
};

// Runs the tool to its end and blocks until then. The runtime is declared before the process so
// that it is destroyed after it. A failed spawn throws, while a status without an exit code is
// reported as -1.
ToolRun run_embed_tool(const fs::path& dist, const fs::path& out) {
  base::Runtime rt;
  auto p = base::Process::spawn({.argv = {KORVEL_EMBED_ASSETS, "--dist", dist.native(), "--out",
                                          out.native(), "--function", "f"},
                                 .env = {"PATH=/usr/bin:/bin"},
                                 .stdout_mode = base::Stdio::kNull,
                                 .stderr_mode = base::Stdio::kNull});
  if (!p) throw std::runtime_error(p.error().message());
  return testing::block_on(rt, [&]() -> boost::asio::awaitable<ToolRun> {
    auto status = co_await p->wait();
    co_return ToolRun{status.code.value_or(-1), ""};
  });
}

// "retrieval(" and "medieval(" both end in "eval(", so a plain substring search would refuse the
// harmless row.
TEST(EmbedTool, RefusesInlineScriptsAndStringEvaluation) {
  struct Case {
    std::string file, content;
    int code;
  } cases[] = {
      {"index.html", "<html><script type=module src=/a.js></script></html>", 0},
      {"index.html", "<html><script>\n  alert(1)\n</script></html>", 1},
      {"a.js", "const x = 1; retrieval(x); obj.medieval(2);", 0},
      {"a.js", "const f = eval(\"1+1\");", 1},
      {"a.js", "const f = new Function(\"return 1\");", 1},
  };
  for (auto& c : cases) {
    // A new folder for each row keeps the file of one case out of the next run.
    testing::ScratchDir dir;
    testing::write_file(dir / "dist" / c.file, c.content);
    EXPECT_EQ(run_embed_tool(dir / "dist", dir / "out.cpp").code, c.code) << c.content;
  }
}

}  // namespace
}  // namespace korvel::webshell
