/*
 * Checks target validation and page building by direct function calls, then a live server over raw
 * loopback sockets. The function tests are mostly tables of input and expected result, where a
 * null expectation means refused. Each socket test declares its runtime before the server handles,
 * so the handles are destroyed before the runtime they were built on. Their requests go through
 * one helper that returns the raw answer text, so status line, headers and body are checked as
 * sent.
 */
#include "core/embed/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/base/runtime.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/testing.hpp"

namespace korvel::embed {
namespace {

// The exact page for the query in the EmbedPage test. The `&` before `t=2` appears as `&amp;` and
// the title's quotes as `&quot;` and `&#39;`, so both values must be decoded from the query first
// and escaped afterwards.
const char* const kExpectedPage =
    "<!doctype html>\n<html><head><meta charset=\"utf-8\"><meta name=\"referrer\" "
    "content=\"strict-origin-when-cross-origin\"><meta name=\"viewport\" "
    "content=\"width=device-width,initial-scale=1\"><style>html,body,iframe{box-sizing:border-"
    "box;width:100%;height:100%}html,body{margin:0;overflow:hidden;background:transparent}"
    "iframe{display:block;border:0}</style></head>\n<body><iframe "
    "src=\"https://video.example/watch?v=1&amp;t=2\" title=\"A &lt;b&gt; &amp; &quot;c&quot; "
    "&#39;d&#39;\" allow=\"autoplay; encrypted-media; fullscreen; picture-in-picture\" "
    "allowfullscreen referrerpolicy=\"strict-origin-when-cross-origin\" sandbox=\"allow-same-"
    "origin allow-scripts\"></iframe></body></html>";

TEST(EmbedTarget, NormalisesOrRefusesTheAddress) {
  struct Case {
    const char* src;
    const char* normalised;  // nullptr: refused
  };
  // Dot segments count even when escaped: in `/./a/%2e%2E/b` the `.` disappears, then `%2e%2E`
  // acts as `..` and removes `a`, leaving `/b`. Port 0443 is compared as a number, so it is
  // dropped like 443, while 8443 stays.
  const std::vector<Case> cases = {
      {"https://video.example/watch?v=1", "https://video.example/watch?v=1"},
      {"HTTPS://Video.EXAMPLE:443/a/b/../c?x#f", "https://video.example/a/c?x#f"},
      {"https://video.example", "https://video.example/"},
      {"https://video.example:8443/./a/%2e%2E/b", "https://video.example:8443/b"},
      {"https://video.example:0443/", "https://video.example/"},
      {"https://video.example:/x", "https://video.example/x"},
      {"https://1.2.3.4/", "https://1.2.3.4/"},
      {"https://[::1]/", "https://[::1]/"},
      {"http://video.example/", nullptr},
      {"javascript:alert(1)", nullptr},
      {"data:text/html,<b>", nullptr},
      {"https://user@video.example/", nullptr},
      {"https://user:pw@video.example/", nullptr},
      {"https://:pw@video.example/", nullptr},
      {"https://@video.example/", nullptr},
      {"not a url", nullptr},
      {"/relative", nullptr},
      {"https:\\\\video.example\\x", nullptr},
      {" https://video.example/", nullptr},
      {"https://0x7f.1/", nullptr},
      {"https://1.2.3/", nullptr},
      {"https://vid%65o.example/", nullptr},
      {"https://video.example:65536/", nullptr},
      {"https:///path", nullptr},
  };
  for (const auto& c : cases) {
    auto got = validate_embed_target(c.src, "Player");
    if (c.normalised) {
      ASSERT_TRUE(got) << c.src;
      EXPECT_EQ(got->url, c.normalised) << c.src;
    } else {
      EXPECT_FALSE(got) << c.src << " gave " << got->url;
    }
  }
  std::string long_path = "https://video.example/" + std::string(8192 - 22, 'a');
  EXPECT_TRUE(validate_embed_target(long_path, "t"));
  EXPECT_FALSE(validate_embed_target(long_path + "a", "t"));
  EXPECT_FALSE(validate_embed_target(std::nullopt, "t"));
}

TEST(EmbedTarget, TitleIsTrimmedAndCountedInUtf16Units) {
  const std::string src = "https://video.example/";
  std::string astral;
  // 512 code points make 1024 UTF-16 units, so counting code points would accept a title that the
  // unit count refuses.
  for (int i = 0; i < 512; ++i) astral += "\xF0\x9F\x8E\xB5";  // U+1F3B5, two units each
  struct Case {
    std::optional<std::string> title;
    std::optional<std::string> trimmed;  // nullopt: refused
  };
  // Trimming must cover the no-break space U+00A0 and the ideographic space U+3000 as well as
  // ASCII blanks. A title that is blank after trimming is refused like a missing one.
  const std::vector<Case> cases = {
      {"  Concert \t", "Concert"},
      {"\xC2\xA0Live\xE3\x80\x80", "Live"},
      {std::string(512, 'a'), std::string(512, 'a')},
      {std::string(513, 'a'), std::nullopt},
      {astral, std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = validate_embed_target(src, c.title);
    ASSERT_EQ(got.has_value(), c.trimmed.has_value()) << c.title.value_or("(none)");
    if (got) EXPECT_EQ(got->title, *c.trimmed);
  }
}

TEST(EmbedPage, HostCheckAndWrapperPage) {
  const std::string host = "127.0.0.1:4100";
  // Holds src twice; the expected page frames the first, so a later duplicate must not replace it.
  // `A+%3Cb%3E` must decode to `A <b>`, with `+` as a space.
  const std::string query =
      "src=https%3A%2F%2Fvideo.example%2Fwatch%3Fv%3D1%26t%3D2&title=A+%3Cb%3E+%26+%22c%22+%27d%27"
      "&src=https%3A%2F%2Fother.example%2F";
  auto ok = serve_embed_page(host, host, query);
  ASSERT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, kExpectedPage);
  // Comparing vectors makes the order of the headers count, not just their names and values.
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'none'; style-src 'unsafe-inline'; frame-src https:; "
       "object-src 'none'; base-uri 'none'; form-action 'none'"},
      {"Referrer-Policy", "strict-origin-when-cross-origin"},
      {"X-Content-Type-Options", "nosniff"},
      {"Cache-Control", "no-store"},
      {"Content-Type", "text/html; charset=utf-8"}};
  EXPECT_EQ(ok.headers, headers);

  // A missing Host, another name for the same machine, the next port, and the right address
  // followed by a control byte: a prefix match or a lookup of the name would let some of these
  // through.
  for (std::optional<std::string> wrong :
       {std::optional<std::string>(), std::optional<std::string>("localhost:4100"),
        std::optional<std::string>("127.0.0.1:4101"),
        std::optional<std::string>("127.0.0.1:4100\x01")}) {
    auto refused = serve_embed_page(host, wrong, query);
    EXPECT_EQ(refused.status, 400);
    EXPECT_TRUE(refused.body.empty());
    EXPECT_EQ(refused.headers.size(), 4u);
  }
  // The host is right here, so the 400 must come from the target: first no src, then a scheme
  // other than https.
  EXPECT_EQ(serve_embed_page(host, host, "title=x").status, 400);
  EXPECT_EQ(serve_embed_page(host, host, "src=http%3A%2F%2Fa.example%2F&title=x").status, 400);
}

// One HTTP/1.1 exchange over loopback; the whole answer as text.
std::string exchange(std::uint16_t port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // EXPECT, because ASSERT returns without a value and so does not compile in a function that
  // returns a string.
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  std::string answer;
  char buf[4096];
  // Reads until the peer closes or an error occurs, which is why requests must send `Connection:
  // close`; otherwise the loop would wait for as long as the server kept the connection open.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, n);
  ::close(fd);
  return answer;
}

std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

TEST(EmbedServer, ServesTheRouteOverLoopback) {
  base::Runtime rt;
  auto built = testing::block_on(rt, [&] { return build_embed_router(rt); });
  ASSERT_TRUE(built) << built.error().message();
  const EmbedServer& server = *built;
  EXPECT_EQ(server.address(), "127.0.0.1:" + std::to_string(server.port()));
  ASSERT_EQ(server.path().size(), 1 + 32 + 6);
  // The search starts after the leading slash. The token fills positions 1 to 32, so the first
  // character outside the alphabet must be the slash at 33.
  EXPECT_EQ(server.path().find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", 1),
            33u);
  EXPECT_EQ(embed_url(server), "http://" + server.address() + server.path());
  EXPECT_EQ(origin_url(server), "http://" + server.address() + "/");

  auto request = [&](std::string method, std::string target, std::string host) {
    return exchange(server.port(), method + " " + target + " HTTP/1.1\r\nHost: " + host +
                                       "\r\nConnection: close\r\n\r\n");
  };
  const std::string query = "?src=https%3A%2F%2Fvideo.example%2F&title=Player";
  const std::string route = server.path() + query;
  auto ok = request("GET", route, server.address());
  EXPECT_EQ(status_line(ok), "HTTP/1.1 200 OK");
  EXPECT_NE(ok.find("Cache-Control: no-store"), std::string::npos);
  EXPECT_TRUE(
      ok.ends_with("<iframe src=\"https://video.example/\" title=\"Player\" allow=\"autoplay; "
                   "encrypted-media; fullscreen; picture-in-picture\" allowfullscreen "
                   "referrerpolicy=\"strict-origin-when-cross-origin\" sandbox=\"allow-"
                   "same-origin allow-scripts\"></iframe></body></html>"));
  auto head = request("HEAD", route, server.address());
  EXPECT_EQ(status_line(head), "HTTP/1.1 200 OK");
  // An answer that ends at the blank line after the headers has no body.
  EXPECT_TRUE(head.ends_with("\r\n\r\n"));

  struct Case {
    std::string method, target, host, status;
  };
  const std::string port = std::to_string(server.port());
  // Each row departs from the working GET in one respect: host, target address, path or method.
  // The path rows keep a valid query and host, so their 404 shows that the route matches the whole
  // path, extra slash included.
  const std::vector<Case> cases = {
      {"GET", route, "localhost:" + port, "HTTP/1.1 400 Bad Request"},
      {"GET", route, "127.0.0.1:" + std::to_string(server.port() + 1), "HTTP/1.1 400 Bad Request"},
      {"GET", server.path() + "?src=http%3A%2F%2Fvideo.example%2F&title=x", server.address(),
       "HTTP/1.1 400 Bad Request"},
      {"GET", server.path() + "?src=javascript%3Aalert(1)&title=x", server.address(),
       "HTTP/1.1 400 Bad Request"},
      {"GET", server.path() + "?src=https%3A%2F%2Fu%3Ap%40video.example%2F&title=x",
       server.address(), "HTTP/1.1 400 Bad Request"},
      {"GET", server.path() + "/" + query, server.address(), "HTTP/1.1 404 Not Found"},
      {"GET", "/other/embed" + query, server.address(), "HTTP/1.1 404 Not Found"},
      {"POST", route, server.address(), "HTTP/1.1 405 Method Not Allowed"},
  };
  for (const auto& c : cases) {
    auto answer = request(c.method, c.target, c.host);
    EXPECT_EQ(status_line(answer), c.status) << c.method << " " << c.target << " " << c.host;
    EXPECT_EQ(answer.find("<iframe"), std::string::npos);
  }

  // The first server is still listening, so the system cannot give its port to the second one; the
  // differing path shows that the token is drawn per server.
  auto second = testing::block_on(rt, [&] { return build_embed_router(rt); });
  ASSERT_TRUE(second);
  EXPECT_NE(second->path(), server.path());
  EXPECT_NE(second->port(), server.port());
}

TEST(EmbedServer, StopsAcceptingWhenTheLastHandleGoes) {
  base::Runtime rt;
  std::uint16_t port = 0;
  {
    // The handle lives only in this block, so its end drops the last reference while the runtime
    // keeps running; only the port number is carried out.
    auto built = testing::block_on(rt, [&] { return build_embed_router(rt); });
    ASSERT_TRUE(built);
    port = built->port();
  }
  // Polls: a closed listener shows only to a connection attempt.
  EXPECT_TRUE(testing::eventually([&] {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0;
    ::close(fd);
    return refused;
  }));
}

}  // namespace
}  // namespace korvel::embed
