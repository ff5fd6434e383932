/*
 * Drives the HTTP client through real TLS connections to a local server and checks both what the
 * caller gets back and what the server saw. The fixture gives a test its own scratch folder,
 * server and runtime; a test registers routes, builds a client from options() with the changes it
 * needs, and runs the client's coroutines to their end through block_on. Routes have to be in
 * place before the fetch that asks for them. The server's request list shows whether a refusal
 * came before anything was sent.
 */
#include "core/http/client.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <thread>

#include "core/base/runtime.hpp"
#include "core/http/limited_body.hpp"
#include "core/http/status.hpp"
#include "core/http/transfer.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/shell_command.hpp"
#include "tests/support/testing.hpp"

namespace korvel::http {
namespace {

using testing::HttpsReply;
using testing::HttpsServer;

constexpr std::string_view kHost = "files.example.test";

class HttpClientTest : public ::testing::Test {
 protected:
  HttpClientTest() : server_(scratch_.path(), {std::string(kHost), "other.example.test"}) {}

  // Returned by value, so a test can change its copy. The test authority makes the server's
  // certificate verifiable, and connect_to leads both names to the local port without a DNS
  // lookup.
  ClientOptions options() const {
    ClientOptions o;
    o.ca_file = server_.ca_file();
    o.connect_to = {server_.connect_to(kHost), server_.connect_to("other.example.test")};
    o.user_agent = "korvel-test/1";
    return o;
  }
  // `path` brings its own leading slash. No port is named, so the client asks for 443 and
  // connect_to turns that into the server's port.
  static std::string url(std::string_view path, std::string_view host = kHost) {
    return "https://" + std::string(host) + std::string(path);
  }

  // Fetches `u` and reads its body under `cap`; the body or the error's chain.
  std::expected<std::string, std::string> fetch(const Client& client, std::string u,
                                                std::uint64_t cap) {
    // The lambda captures by reference, which holds because block_on returns after the coroutine
    // has ended. "request: " marks a failure before a response existed; a failure while reading
    // the body carries no such prefix, so a test can tell the two apart.
    return testing::block_on(
        rt_, [&]() -> boost::asio::awaitable<std::expected<std::string, std::string>> {
          auto response = co_await client.get(u);
          if (!response) co_return std::unexpected("request: " + response.error().text);
          auto body = co_await read_limited_body(*response, "test body", cap);
          if (!body) co_return std::unexpected(body.error().chain());
          co_return std::move(*body);
        });
  }

  // Declared before server_, whose constructor takes the folder's path; members are built in this
  // order and destroyed in reverse, so the folder also outlasts the server.
  testing::ScratchDir scratch_;
  HttpsServer server_;
  base::Runtime rt_;
};

// libcurl and the libraries it brings stay out of the process until a transfer needs them.
// First in the file, as it needs a process without an earlier transfer (ctest runs each test
// in a process of its own).
TEST_F(HttpClientTest, LibcurlIsLoadedByTheFirstTransferNotByBuildingTheClient) {
  // RTLD_NOLOAD makes dlopen report a library already in the process instead of loading it, so
  // asking does not change the answer.
  auto loaded = [] { return dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD) != nullptr; };
  ASSERT_FALSE(loaded());
  server_.route("/one", HttpsReply::text(200, "text/plain", "first"));
  auto client = Client::build(options());
  ASSERT_TRUE(client);
  EXPECT_FALSE(loaded()) << "building the client loaded libcurl";
  EXPECT_EQ(fetch(*client, url("/one"), 64), "first");
  EXPECT_TRUE(loaded());
}

TEST_F(HttpClientTest, FetchesOverTlsWithTheTestAuthorityAndSendsItsUserAgent) {
  server_.route("/hello", HttpsReply::text(200, "text/plain", "hello there"));
  auto client = Client::build(options());
  ASSERT_TRUE(client);
  auto response = testing::block_on(rt_, [&]() -> boost::asio::awaitable<std::string> {
    std::vector<Header> headers{{"X-Probe", "yes"}};
    std::string target = url("/hello?x=1");
    auto r = co_await client->get(std::move(target), std::move(headers));
    if (!r) co_return "error: " + r.error().text;
    auto body = co_await read_limited_body(*r, "greeting", 1024);
    // Status, type, length and body are joined so that one comparison covers them; the 11 is the
    // byte count of "hello there". A missing header or length would show as a gap or a 0.
    co_return std::to_string(r->status()) + " " +
        std::string(r->header("content-type").value_or("")) + " " +
        std::to_string(r->content_length().value_or(0)) + " " + body.value_or("?");
  });
  EXPECT_EQ(response, "200 text/plain 11 hello there");
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/hello?x=1");
  EXPECT_EQ(requests[0].host, kHost);
  EXPECT_EQ(requests[0].header("User-Agent"), "korvel-test/1");
  EXPECT_EQ(requests[0].header("X-Probe"), "yes");
}

TEST_F(HttpClientTest, AnIdleLoopSleepsWithoutATimeoutAndWakesForTheNextRequest) {
  server_.route("/one", HttpsReply::text(200, "text/plain", "first"));
  server_.route("/two", HttpsReply::text(200, "text/plain", "second"));
  auto client = Client::build(options());
  ASSERT_TRUE(client);
  EXPECT_EQ(fetch(*client, url("/one"), 64), "first");
  // With nothing left to drive, the loop parks: no timeout wakes it any more.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // fetch can return before the loop thread gets back to its poll, since the reader is woken
  // first; hence the wait, with a deadline so that a loop that does not park fails the test
  // instead of hanging it.
  while (!detail::loop_parked_for_testing() && std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  ASSERT_TRUE(detail::loop_parked_for_testing());
  // The parked poll has a timeout of about 24 days, so an answer here shows that posting the
  // request woke it.
  EXPECT_EQ(fetch(*client, url("/two"), 64), "second");
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(HttpClientTest, AServerTheSystemStoreDoesNotTrustIsRefused) {
  server_.route("/hello", HttpsReply::text(200, "text/plain", "hello"));
  ClientOptions o = options();
  o.ca_file.reset();
  auto client = Client::build(o);
  ASSERT_TRUE(client);
  auto got = fetch(*client, url("/hello"), 1024);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("request: ")) << got.error();
  // Verification fails during the handshake, before the client sends its request, so the server
  // has nothing to record.
  EXPECT_TRUE(server_.requests().empty());
}

// Without the test hook the client trusts what OpenSSL's tools trust: the authority named by
// SSL_CERT_FILE, or a hashed folder named by SSL_CERT_DIR, and the system store otherwise.
TEST_F(HttpClientTest, TrustsTheAuthorityTheEnvironmentNames) {
  server_.route("/hello", HttpsReply::text(200, "text/plain", "hello"));
  ClientOptions o = options();
  o.ca_file.reset();
  testing::ScratchDir certs;
  // OpenSSL looks an authority up in a folder by file name: the hash of its subject, a dot and a
  // counter that starts at 0 and tells equal hashes apart.
  const std::string hash =
      testing::run("openssl x509 -hash -noout -in " + testing::quoted(server_.ca_file()));
  std::filesystem::copy_file(server_.ca_file(), certs / (hash + ".0"));
  // An absent value and an empty one are separate cases: the third row expects an empty string to
  // fall back to the system store, which refuses the test server.
  struct Case {
    const char* why;
    std::optional<std::string> file, dir;
    bool reached;
  };
  const Case cases[] = {
      {"SSL_CERT_FILE names the test authority", server_.ca_file().native(), std::nullopt, true},
      {"SSL_CERT_DIR holds it by hash", std::nullopt, certs.path().native(), true},
      {"empty values count as unset", "", "", false},
      {"an authority that is not the server's", "/etc/ssl/certs/ca-certificates.crt", std::nullopt,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Set before the client is built and held until the fetch is over, so the case holds whichever
    // of the two steps reads the variables.
    testing::ScopedEnv file("SSL_CERT_FILE", c.file);
    testing::ScopedEnv dir("SSL_CERT_DIR", c.dir);
    auto client = Client::build(o);
    ASSERT_TRUE(client);
    auto got = fetch(*client, url("/hello"), 1024);
    if (c.reached)
      EXPECT_EQ(got, "hello");
    else
      EXPECT_FALSE(got);
  }
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyWhereThePolicySays) {
  // The chain is /start on kHost, /second on the other host, then /final. The last Location is
  // relative, so it has to resolve against the host that sent it, not the first one.
  server_.route("/start", HttpsReply::redirect(302, url("/second", "other.example.test")));
  server_.route("/second", HttpsReply::redirect(301, "/final"));
  server_.route("/final", HttpsReply::text(200, "text/plain", "arrived"));
  server_.route("/plain", HttpsReply::redirect(302, "http://other.example.test/final"));

  struct Case {
    const char* name;
    std::string start;
    RedirectPolicy policy;
    int status;
    std::string final_url;
    std::size_t requests;
  };
  auto same_host = [](std::string_view next, std::size_t) {
    return next.starts_with("https://" + std::string(kHost));
  };
  // `visited` counts the URLs requested so far, the first included: it is 1 when the hop to
  // /second is judged and 2 for the hop to /final, so this policy lets both through.
  auto at_most_two = [](std::string_view, std::size_t visited) { return visited <= 2; };
  // A refused hop is not an error: the caller gets the redirect response itself. With v <= 1 the
  // first hop passes at 1 and the second is refused at 2, which leaves the 301 from /second after
  // two requests. The http target stays refused even though its policy would allow it.
  std::vector<Case> cases = {
      {"no policy", url("/start"), nullptr, 302, url("/start"), 1},
      {"refused host", url("/start"), same_host, 302, url("/start"), 1},
      {"two hops", url("/start"), at_most_two, 200, url("/final", "other.example.test"), 3},
      {"third hop refused", url("/start"), [](auto, std::size_t v) { return v <= 1; }, 301,
       url("/second", "other.example.test"), 2},
      {"never to http", url("/plain"), at_most_two, 302, url("/plain"), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The server's list grows across the cases, so a case is measured by the difference.
    std::size_t before = server_.requests().size();
    ClientOptions o = options();
    o.redirects = c.policy;
    auto client = Client::build(o);
    ASSERT_TRUE(client);
    auto [status, final_url] =
        testing::block_on(rt_, [&]() -> boost::asio::awaitable<std::pair<int, std::string>> {
          auto r = co_await client->get(c.start);
          if (!r) co_return std::pair{-1, r.error().text};
          co_return std::pair{r->status(), r->url()};
        });
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(final_url, c.final_url);
    EXPECT_EQ(server_.requests().size() - before, c.requests);
  }
}

TEST_F(HttpClientTest, BodiesAreBoundedByTheCallersCap) {
  HttpsReply exact = HttpsReply::text(200, "application/octet-stream", std::string(1000, 'x'));
  HttpsReply announced_over = exact;
  // One byte over the cap of 1000 and announced, so the refusal comes from the length alone,
  // before the body is read.
  announced_over.announced_length = 1001;
  announced_over.body = std::string(1001, 'x');
  HttpsReply chunked_over = exact;
  // A chunked answer announces no length; 3 pieces of 400 make 1200 bytes, so passing the cap has
  // to be noticed while counting what arrives.
  chunked_over.chunked = true;
  chunked_over.body = std::string(400, 'y');
  chunked_over.repeat = 3;
  server_.route("/exact", exact);
  server_.route("/announced", announced_over);
  server_.route("/chunked", chunked_over);
  server_.route("/empty", HttpsReply::text(200, "text/plain", ""));
  auto client = Client::build(options());
  ASSERT_TRUE(client);

  EXPECT_EQ(fetch(*client, url("/exact"), 1000), std::string(1000, 'x'));
  EXPECT_EQ(fetch(*client, url("/announced"), 1000),
            std::unexpected(std::string("test body exceeded the size limit")));
  EXPECT_EQ(fetch(*client, url("/chunked"), 1000),
            std::unexpected(std::string("test body exceeded the size limit")));
  EXPECT_EQ(fetch(*client, url("/empty"), 1000),
            std::unexpected(std::string("test body was empty or exceeded the size limit")));
}

TEST_F(HttpClientTest, ABodyOverItsCapStopsTheTransferEarly) {
  HttpsReply huge = HttpsReply::text(200, "application/octet-stream", std::string(64 * 1024, 'z'));
  huge.chunked = true;
  huge.repeat = 1024;  // 64 MiB
  server_.route("/huge", huge);
  auto client = Client::build(options());
  ASSERT_TRUE(client);
  EXPECT_EQ(fetch(*client, url("/huge"), 1 << 20),
            std::unexpected(std::string("test body exceeded the size limit")));
  // Polls: the server notes the broken answer on its own thread and announces nothing.
  ASSERT_TRUE(testing::eventually([&] { return server_.answer_broken(0); }));
  // Half of the full body. Bytes already in socket buffers or in the loop's own buffer when the
  // reader gives up may count as sent, so the bound is far above the cap of 1 MiB.
  EXPECT_LT(server_.body_bytes_sent(0), 32u << 20);
}

TEST_F(HttpClientTest, ProgressCanStopAStreamedBody) {
  HttpsReply big = HttpsReply::text(200, "application/octet-stream", std::string(64 * 1024, 'p'));
  big.repeat = 256;
  server_.route("/big", big);
  auto client = Client::build(options());
  ASSERT_TRUE(client);
  auto [result, seen_total] = testing::block_on(
      rt_,
      [&]() -> boost::asio::awaitable<
                std::pair<std::expected<std::uint64_t, HttpError>, std::uint64_t>> {
        auto r = co_await client->get(url("/big"));
        if (!r) co_return std::pair{std::unexpected(r.error()), std::uint64_t{0}};
        std::uint64_t total = 0;
        auto streamed = co_await r->stream_body(
            [](std::string_view) { return true; },
            [&](std::uint64_t received, std::optional<std::uint64_t> announced) {
              total = announced.value_or(0);
              // Returning false ends the stream, here at the first report of 100,000 bytes or more
              // out of 16 MiB.
              return received < 100'000;
            });
        co_return std::pair{streamed, total};
      });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpError::Kind::kStopped);
  // The announced length reached the progress callback although the transfer was cut short;
  // without one `total` would be 0.
  EXPECT_EQ(seen_total, 64u * 1024 * 256);
}

TEST_F(HttpClientTest, ASilentServerTimesOut) {
  HttpsReply silent;
  silent.silent = true;
  server_.route("/silent", silent);
  ClientOptions o = options();
  // The transfer loop passes idle limits to curl in whole seconds, so 1 is the shortest it can
  // have.
  o.idle_timeout = std::chrono::seconds(1);
  auto client = Client::build(o);
  ASSERT_TRUE(client);
  auto error = testing::block_on(rt_, [&]() -> boost::asio::awaitable<std::optional<HttpError>> {
    auto r = co_await client->get(url("/silent"));
    if (r) co_return std::nullopt;
    co_return r.error();
  });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, HttpError::Kind::kTimeout) << error->text;
  EXPECT_TRUE(error->is_offline());
}

TEST_F(HttpClientTest, RequestsGoThroughTheProxyOfTheEnvironment) {
  server_.route("/via", HttpsReply::text(200, "text/plain", "tunnelled"));
  testing::ConnectProxy proxy(server_.port());
  testing::ScopedEnv proxy_env("https_proxy", proxy.url());
  testing::ScopedEnv no_proxy("no_proxy", std::nullopt);
  ClientOptions o = options();
  o.connect_to.clear();  // only the proxy knows where the name leads
  auto client = Client::build(o);
  ASSERT_TRUE(client);
  EXPECT_EQ(fetch(*client, url("/via"), 1024), "tunnelled");
  EXPECT_EQ(proxy.targets(), std::vector<std::string>{std::string(kHost) + ":443"});
}

TEST_F(HttpClientTest, WhatIsNeverSentAndWhatCannotConnect) {
  auto client = Client::build(options());
  ASSERT_TRUE(client);
  auto error_of = [&](std::string u) {
    return testing::block_on(rt_, [&]() -> boost::asio::awaitable<HttpError> {
      auto r = co_await client->get(u);
      co_return r ? HttpError{} : r.error();
    });
  };
  EXPECT_EQ(error_of("http://" + std::string(kHost) + "/x").kind, HttpError::Kind::kInvalidRequest);
  EXPECT_EQ(error_of("not a url").kind, HttpError::Kind::kInvalidRequest);
  EXPECT_TRUE(server_.requests().empty());

  // A port nobody listens on: bind one, note it, close it.
  std::uint16_t closed = 0;
  {
    // The server frees its port at the end of the inner scope, so the connection below is refused
    // at once instead of waiting for a timeout.
    HttpsServer gone(scratch_ / "gone");
    closed = gone.port();
  }
  ClientOptions o = options();
  // curl reads an entry as host, port, host to use, port to use: requests for kHost on 443 go to
  // the closed local port.
  o.connect_to = {std::string(kHost) + ":443:127.0.0.1:" + std::to_string(closed)};
  auto refused_client = Client::build(o);
  ASSERT_TRUE(refused_client);
  auto refused = testing::block_on(rt_, [&]() -> boost::asio::awaitable<HttpError> {
    auto r = co_await refused_client->get(url("/x"));
    co_return r ? HttpError{} : r.error();
  });
  EXPECT_EQ(refused.kind, HttpError::Kind::kConnect) << refused.text;
  EXPECT_TRUE(refused.is_offline());
}

TEST(HttpStatusText, CodesReadWithTheirStandardPhrases) {
  struct Case {
    int status;
    const char* text;
  };
  // 299 and 599 lie in the usual ranges but have no standard phrase, which is what brings out the
  // placeholder.
  for (auto [status, text] : std::vector<Case>{{200, "200 OK"},
                                               {302, "302 Found"},
                                               {404, "404 Not Found"},
                                               {418, "418 I'm a teapot"},
                                               {503, "503 Service Unavailable"},
                                               {299, "299 <unknown status code>"},
                                               {599, "599 <unknown status code>"}})
    EXPECT_EQ(status_text(status), text);
}

}  // namespace
}  // namespace korvel::http
