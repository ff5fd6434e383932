/*
 * Runs the real HTTP clients against a local HTTPS server that plays the store, the GitHub hosts
 * and one foreign host. The fixture redirects connections for those names to the server, so the
 * production time-outs and redirect rule are exercised without outside traffic. Tests register
 * routes, run the coroutines to completion with block_on, and then check the returned value or
 * error text, the files on disk and the server's request log. The last test needs no server and
 * checks the error mapping alone.
 */
#include "app/store_http/client.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/base/runtime.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/testing.hpp"

namespace korvel::store_http {
namespace {

using store::FetchError;
using testing::HttpsReply;

// elsewhere.test is served too, so a request that wrongly went there would show up in the server's
// log instead of merely failing to connect.
const std::vector<std::string> kHosts = {"store.test", "github.com", "codeload.github.com",
                                         "objects.githubusercontent.com", "elsewhere.test"};

// A port nothing listens on: bound once, then closed.
std::uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, which makes bind choose a free one; getsockname then
  // reads back which one it was.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

class StoreHttpClientTest : public ::testing::Test {
 protected:
  // The server is built from the scratch folder's path, so scratch_ must stay declared before
  // server_.
  StoreHttpClientTest() : server_(scratch_.path(), kHosts) {}

  // The start-up settings, aimed at the test server.
  http::ClientOptions aimed(http::ClientOptions o) const {
    // Makes the client accept the test server's certificate; the untrusted case below removes this
    // setting again to provoke a failure.
    o.ca_file = server_.ca_file();
    for (const auto& h : kHosts) o.connect_to.push_back(server_.connect_to(h));
    // Port 8443 needs its own entry, used by the case that shows a store URL with another port
    // still goes to the store client.
    o.connect_to.push_back("store.test:8443:127.0.0.1:" + std::to_string(server_.port()));
    return o;
  }
  // The defaults are the start-up settings, so a changed time-out or redirect rule in the product
  // code is what these tests run with.
  StoreHttpClient make(http::ClientOptions store = store_client_config(),
                       http::ClientOptions download = download_client_config()) const {
    return StoreHttpClient("store.test", *http::Client::build(aimed(std::move(store))),
                           *http::Client::build(aimed(std::move(download))));
  }

  // The answer as one line: "304", "body <bytes> tag <tag or ->", or the error's text.
  std::string get(StoreHttpClient& http, std::string url, std::optional<std::string> etag,
                  std::uint64_t cap) {
    // Errors come back as their message, which lets one table compare successes and failures as
    // plain strings.
    auto got = testing::block_on(rt_, [&] { return http.get(url, etag, cap); });
    if (!got) return got.error().message();
    if (std::holds_alternative<store::NotModified>(*got)) return "304";
    const auto& b = std::get<store::Body>(*got);
    return "body " + b.body + " tag " + b.etag.value_or("-");
  }

  testing::ScratchDir scratch_;
  testing::HttpsServer server_;
  base::Runtime rt_;
};

// One table covers the ways an answer can end: a body with or without a tag, a 304, a broken size
// limit and a status outside 2xx. The limit is 16 bytes throughout.
TEST_F(StoreHttpClientTest, GetAnswersWithTheBodyA304OrTheRuleTheAnswerBroke) {
  auto with_etag = [](std::string tag) {
    auto r = HttpsReply::text(200, "application/json", "abc");
    r.headers.emplace_back("ETag", std::move(tag));
    return r;
  };
  server_.route("/tagged", with_etag("\"v1\""));
  // The byte 0x80 is not visible ASCII, so the body is still returned but its tag is dropped.
  server_.route("/badtag", with_etag("\"v\x80\""));
  // Answers by the tag it receives, which proves that get sends the caller's tag unchanged: "v1"
  // gives 304, while "v0" gives a fresh body.
  server_.route("/same", [](const testing::HttpsRequest& r) {
    return r.header("If-None-Match") == "\"v1\"" ? HttpsReply{.status = 304}
                                                 : HttpsReply::text(200, "text/plain", "new");
  });
  // Exactly 16 bytes against a limit of 16 is accepted; the limit is inclusive.
  server_.route("/exact", HttpsReply::text(200, "text/plain", std::string(16, 'x')));
  server_.route("/empty", HttpsReply::text(200, "text/plain", ""));
  server_.route("/moved", HttpsReply::redirect(302, "https://store.test/tagged"));
  HttpsReply announced = HttpsReply::text(200, "text/plain", "x");
  // Only one byte is in the body, so the refusal can come only from the announced 17.
  announced.announced_length = 17;
  server_.route("/announced", announced);
  HttpsReply growing = HttpsReply::text(200, "text/plain", "12345");
  // A chunked answer announces no length, so the limit must be enforced while reading: four pieces
  // of 5 bytes make 20, over the limit of 16.
  growing.chunked = true;
  growing.repeat = 4;
  server_.route("/growing", growing);

  constexpr std::string_view kTooLarge =
      "the response is larger than the 16-byte limit; refusing to read it";
  struct Case {
    std::string url;
    std::optional<std::string> etag;
    std::string expected;
  } cases[] = {
      {"https://store.test/tagged", std::nullopt, "body abc tag \"v1\""},
      {"https://store.test/badtag", std::nullopt, "body abc tag -"},
      {"https://store.test/same", "\"v1\"", "304"},
      {"https://store.test/same", "\"v0\"", "body new tag -"},
      {"https://store.test/exact", std::nullopt, "body " + std::string(16, 'x') + " tag -"},
      {"https://store.test/empty", std::nullopt, std::string(kTooLarge)},
      {"https://store.test/announced", std::nullopt, std::string(kTooLarge)},
      {"https://store.test/growing", std::nullopt, std::string(kTooLarge)},
      // The store client follows no redirect.
      {"https://store.test/moved", std::nullopt, "https://store.test/moved answered HTTP 302"},
      {"https://store.test/missing", std::nullopt, "https://store.test/missing answered HTTP 404"},
      // Only the host picks the client, not the port.
      {"https://store.test:8443/tagged", std::nullopt, "body abc tag \"v1\""},
  };
  auto http = make();
  for (const auto& c : cases) EXPECT_EQ(get(http, c.url, c.etag, 16), c.expected) << c.url;

  auto log = server_.requests();
  // One request for each case also proves that /moved was not followed, as that would have added
  // another entry. The check must stop the test on failure because log[0] is read next.
  ASSERT_EQ(log.size(), std::size(cases));
  EXPECT_EQ(log[0].header("User-Agent"), default_user_agent());
  EXPECT_FALSE(log[0].header("If-None-Match"));
}

TEST_F(StoreHttpClientTest, RequestsThatBreakThePolicyAreRefusedWithoutTraffic) {
  server_.route("/a", HttpsReply::text(200, "text/plain", "a"));
  // The first two cases are stopped by check_store_url, for a foreign host and for text with no
  // host. The other two name the store's host, pass that check and are refused by the HTTP client
  // itself.
  struct Case {
    std::string url;
    std::optional<std::string> etag;
    std::string expected;
  } cases[] = {
      {"https://elsewhere.test/a", std::nullopt,
       "https://elsewhere.test/a is not on the store or a GitHub content host; refusing the "
       "request"},
      {"not a url", std::nullopt,
       "not a url is not on the store or a GitHub content host; refusing the request"},
      {"http://store.test/a", std::nullopt, "only https URLs can be requested"},
      // A tag that would inject a header is never sent.
      {"https://store.test/a", "\"v1\"\r\nX-Evil: 1", "the header If-None-Match cannot be sent"},
  };
  auto http = make();
  for (const auto& c : cases) {
    EXPECT_EQ(get(http, c.url, c.etag, 16), c.expected) << c.url;
    if (c.etag) continue;  // downloads send no tag
    // download must refuse with the same sentences as get, since both use the same host check and
    // clients.
    auto saved = testing::block_on(
        rt_, [&] { return http.download(c.url, scratch_.path() / "out.zip", 16, nullptr); });
    ASSERT_FALSE(saved) << c.url;
    EXPECT_EQ(saved.error().message(), c.expected) << c.url;
  }
  // Checked after all cases: every refusal above must have happened before a request reached the
  // server.
  EXPECT_TRUE(server_.requests().empty());
}

// Three different faults, a refused connection, a time-out and an untrusted certificate, must all
// be reported as Offline with the same surrounding sentence.
TEST_F(StoreHttpClientTest, NetworkFaultsAreOffline) {
  server_.route("/stall", HttpsReply{.silent = true});
  auto refused = store_client_config();
  // Not passed through aimed: store.test is sent to a port without a listener, so connecting fails
  // at once.
  refused.connect_to = {"store.test:443:127.0.0.1:" + std::to_string(closed_port())};
  auto shrunk = store_client_config();
  // The silent route never answers, so this limit ends the request after 300 ms instead of the
  // usual 30 s.
  shrunk.total_timeout = std::chrono::milliseconds(300);
  auto untrusted = store_client_config();

  struct Case {
    std::string name;
    http::Client client;
    std::string path;
  } cases[] = {
      {"refused", *http::Client::build(refused), "/a"},
      {"stall", *http::Client::build(aimed(shrunk)), "/stall"},
      {"untrusted",
       [&] {
         auto o = aimed(untrusted);
         // Still aimed at the test server, but without its certificate authority, so the
         // connection is made and the TLS check fails.
         o.ca_file.reset();
         return *http::Client::build(o);
       }(),
       "/a"},
  };
  for (auto& c : cases) {
    // The same client fills both roles; only the store role is used, as the URLs below name
    // store.test.
    StoreHttpClient http("store.test", c.client, c.client);
    auto got = testing::block_on(
        rt_, [&] { return http.get("https://store.test" + c.path, std::nullopt, 16); });
    ASSERT_FALSE(got) << c.name;
    ASSERT_TRUE(std::holds_alternative<FetchError::Offline>(got.error().error))
        << c.name << ": " << got.error().debug_string();
    auto text = got.error().message();
    // The host in this sentence is taken from the requested URL by map_send_error, not from the
    // address that was really contacted.
    EXPECT_TRUE(text.starts_with("no connection to store.test: ")) << text;
    EXPECT_TRUE(text.ends_with("; check the network or KORVEL_STORE_ENDPOINT")) << text;
  }
}

// The good path: a GitHub archive link redirects to codeload.github.com, and the finished download
// replaces an existing file.
TEST_F(StoreHttpClientTest, DownloadFollowsGithubRedirectsAndReplacesTheFileWhole) {
  server_.route("/someone/p/archive/c.zip",
                HttpsReply::redirect(302, "https://codeload.github.com/someone/p/zip/c"));
  server_.route("/someone/p/zip/c", HttpsReply::text(200, "application/zip", "PK-archive"));
  auto destination = scratch_.path() / "p.zip";
  // An older file is in place first, so the test shows replacement and not just creation.
  testing::write_file(destination, "old");
  auto http = make();
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> seen;
  auto got = testing::block_on(rt_, [&] {
    return http.download(
        "https://github.com/someone/p/archive/c.zip", destination, 1024,
        [&](std::uint64_t n, std::optional<std::uint64_t> total) { seen.emplace_back(n, total); });
  });
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, 10u);
  EXPECT_EQ(testing::read_file(destination), "PK-archive");
  ASSERT_FALSE(seen.empty());
  // The number of progress calls depends on how the body is split into pieces, so only the last is
  // fixed: all 10 bytes of "PK-archive" received, out of an announced 10.
  EXPECT_EQ(seen.back(), std::make_pair(std::uint64_t{10}, std::optional<std::uint64_t>(10)));
  EXPECT_FALSE(std::filesystem::exists(scratch_.path() / "p.part"));
  auto log = server_.requests();
  // Two entries, the link and its target, show that the redirect was followed once and reached the
  // second host.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].host, "codeload.github.com");
}

TEST_F(StoreHttpClientTest, AFailedDownloadLeavesNoPartAndKeepsTheOldFile) {
  server_.route("/away", HttpsReply::redirect(302, "https://elsewhere.test/x"));
  // A chain of three redirects. The policy allows the steps to /r2 and /r3 and refuses the one to
  // /r4, so the 302 from /r3 becomes the final answer.
  server_.route("/r1", HttpsReply::redirect(302, "https://github.com/r2"));
  server_.route("/r2", HttpsReply::redirect(302, "https://github.com/r3"));
  server_.route("/r3", HttpsReply::redirect(302, "https://github.com/r4"));
  server_.route("/r4", HttpsReply::text(200, "application/zip", "never"));
  HttpsReply big = HttpsReply::text(200, "application/zip", std::string(100, 'z'));
  // 20 pieces of 100 bytes make 2000, over the 1024 limit, with no length announced. The limit is
  // therefore hit with the part file already open, which tests its removal.
  big.chunked = true;
  big.repeat = 20;
  server_.route("/big", big);
  HttpsReply announced = HttpsReply::text(200, "application/zip", "z");
  // One byte over the limit, so the refusal comes from the announced length before a part file is
  // opened.
  announced.announced_length = 1025;
  server_.route("/announced", announced);
  server_.route("/gone", HttpsReply::text(404, "text/plain", "no"));

  // A refused redirect is reported as the status of the 302 answer, under the URL first asked for
  // and not the last one in the chain.
  struct Case {
    std::string path;
    std::string expected;
  } cases[] = {
      {"/away", "https://github.com/away answered HTTP 302"},
      {"/r1", "https://github.com/r1 answered HTTP 302"},  // the third redirect
      {"/big", "the archive is larger than the 1024-byte limit; refusing to read it"},
      {"/announced", "the archive is larger than the 1024-byte limit; refusing to read it"},
      {"/gone", "https://github.com/gone answered HTTP 404"},
  };
  auto destination = scratch_.path() / "p.zip";
  testing::write_file(destination, "old");
  auto http = make();
  for (const auto& c : cases) {
    auto got = testing::block_on(rt_, [&] {
      return http.download("https://github.com" + c.path, destination, 1024, nullptr);
    });
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().message(), c.expected);
    // Checked after each case, because the cases share one destination and a later one could hide
    // the damage of an earlier one.
    EXPECT_EQ(testing::read_file(destination), "old") << c.path;
    EXPECT_FALSE(std::filesystem::exists(scratch_.path() / "p.part")) << c.path;
  }
  // The body of /r4 would be a valid download, so the log is what shows that the third redirect
  // was not requested.
  for (const auto& r : server_.requests()) EXPECT_NE(r.target, "/r4");
}

TEST(StoreHttp, TransportFailuresMapByTheirKind) {
  using Kind = http::HttpError::Kind;
  // A fault while receiving is not counted as offline, unlike one while connecting, sending or
  // waiting.
  struct Case {
    Kind kind;
    bool offline;
  } cases[] = {{Kind::kConnect, true},
               {Kind::kTimeout, true},
               {Kind::kSend, true},
               {Kind::kInvalidRequest, false},
               {Kind::kReceive, false}};
  for (const auto& c : cases) {
    // The URL stands in the middle of the text, so the words on both sides must survive its
    // removal. An Offline message may still name the host, which is why the whole URL is searched
    // for below.
    auto e =
        map_send_error({c.kind, "failed for https://store.test/x now"}, "https://store.test/x");
    EXPECT_EQ(std::holds_alternative<FetchError::Offline>(e.error), c.offline);
    // The URL is not repeated inside the reason.
    EXPECT_EQ(e.message().find("https://store.test/x"), std::string::npos) << e.message();
  }
}

}  // namespace
}  // namespace korvel::store_http
