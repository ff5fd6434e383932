/*
 * Runs the icon fetch against a local HTTPS server that answers for three host names, and checks
 * the requests it saw, the files left in the cache folder, the log records and the number of
 * change notices. A test installs its routes first, then starts either a whole run through the
 * service or the redirect follower alone, and reads the results once that has finished. Both paths
 * use the same client hooks, so every listed host connects to the local server and its certificate
 * file is accepted.
 */
#include "core/shortcuts/website_icons.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "core/base/runtime.hpp"
#include "core/shortcuts/iconfile.hpp"
#include "core/shortcuts/service.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/fake_shortcut_platform.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/testing.hpp"

namespace korvel::shortcuts {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HttpsReply;
using testing::HttpsRequest;

// Names under `.test` are reserved and never exist in public DNS, so a connection that missed its
// connect-to entry could not reach a real website.
constexpr std::string_view kPin = "pin.example.test";
constexpr std::string_view kWww = "www.pin.example.test";
constexpr std::string_view kOther = "other.example.test";

HttpsReply image(std::string type, std::string body = "icon bytes") {
  return HttpsReply::text(200, std::move(type), std::move(body));
}
HttpsReply not_found() { return HttpsReply::text(404, "text/plain", "no"); }

class WebsiteIconTest : public ::testing::Test {
 protected:
  WebsiteIconTest()
      : server_(scratch_.path(), {std::string(kPin), std::string(kWww), std::string(kOther)}),
        service_(std::make_shared<ShortcutService>(
            std::make_shared<testing::FakeShortcutPlatform>(), scratch_ / "cache" / "icons")) {
    service_->set_icon_client_hooks(hooks());
    // Counts notices, not icons: a run that stores two icons is expected to raise this by one. The
    // counter is atomic because the sink may be called from a thread other than the test's.
    service_->set_change_sink([this]() -> std::expected<void, std::string> {
      ++changes_;
      return {};
    });
  }

  // Needs one connect-to entry per host name the tests use; a new host must be added here and to
  // the server's host list in the constructor.
  IconClientHooks hooks() const {
    return {.ca_file = server_.ca_file(),
            .connect_to = {server_.connect_to(kPin), server_.connect_to(kWww),
                           server_.connect_to(kOther)}};
  }

  // Answers `path` per host; hosts without an answer get 404.
  void route(std::string path, std::map<std::string, HttpsReply> by_host) {
    // The handler outlives this call, so it owns the map. It returns a copy of the stored reply,
    // which lets one route answer any number of requests.
    server_.route(std::move(path), [by_host = std::move(by_host)](const HttpsRequest& r) {
      auto it = by_host.find(r.host);
      return it == by_host.end() ? not_found() : it->second;
    });
  }

  void fetch(std::vector<std::string> urls) {
    testing::block_on(rt_, [&]() { return service_->fetch_website_icons(urls); });
  }

  // Goes past the service: no cache file is written and no change notice is raised, only the
  // answer or the error text comes back.
  std::expected<http::Response, std::string> follow(std::string address) {
    return testing::block_on(rt_,
                             [&]() { return follow_website_icon_redirects(hooks(), address); });
  }

  // "host target" of every request so far.
  std::vector<std::string> requested() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(r.host + " " + r.target);
    return out;
  }

  std::vector<std::string> cache_files() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code a missing folder gives an empty list instead of an exception, which
    // matters when a run stored nothing. Directory order is unspecified, hence the sort. Comparing
    // the full list also exposes a leftover partial file.
    for (const auto& e : fs::directory_iterator(scratch_ / "cache" / "icons", ec))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Members are built in this order: the server and the service both take paths inside `scratch_`,
  // so it has to come first.
  testing::ScratchDir scratch_;
  testing::HttpsServer server_;
  base::Runtime rt_;
  std::shared_ptr<ShortcutService> service_;
  std::atomic<int> changes_ = 0;
};

TEST_F(WebsiteIconTest, TriesTheRootRedirectTargetFirstThenThePinHost) {
  route("/", {{std::string(kPin), HttpsReply::redirect(301, "https://www.pin.example.test/home")}});
  route("/favicon.ico", {{std::string(kPin), image("image/x-icon", "ICO")}});
  testing::CaptureLogs logs;
  fetch({"https://pin.example.test/some/page"});

  EXPECT_EQ(requested(), (std::vector<std::string>{
                             "pin.example.test /",
                             "www.pin.example.test /home",
                             "www.pin.example.test /apple-touch-icon.png",
                             "www.pin.example.test /favicon.ico",
                             "pin.example.test /apple-touch-icon.png",
                             "pin.example.test /favicon.ico",
                         }));
  // The file is named after the pin's host, not the redirect target, and `image/x-icon` becomes
  // `.ico`.
  EXPECT_EQ(cache_files(), std::vector<std::string>{"pin.example.test.ico"});
  EXPECT_EQ(testing::read_file(scratch_ / "cache/icons/pin.example.test.ico"), "ICO");
  EXPECT_EQ(changes_, 1);
  auto cached = logs.with_message("cached a website icon");
  ASSERT_EQ(cached.size(), 1u);
  EXPECT_EQ(cached[0].level, log::Level::kInfo);
  EXPECT_EQ(cached[0].target, "korvel::icons");
  EXPECT_EQ(cached[0].field("url"), "https://pin.example.test/favicon.ico");
  EXPECT_EQ(cached[0].field("bytes"), "3");
}

TEST_F(WebsiteIconTest, FollowsTenRedirectsSecuredAndRefusesMoreOrCredentials) {
  // /hop/N redirects to /hop/N-1; /hop/0 is the image.
  server_.route("/hop/0", image("image/png"));
  // The Location values are relative, so each hop also checks resolving against the current URL.
  // `/hop/10` needs exactly ten redirects to reach the image, `/hop/11` needs eleven.
  for (int n = 1; n <= 11; ++n)
    server_.route("/hop/" + std::to_string(n),
                  HttpsReply::redirect(302, "/hop/" + std::to_string(n - 1)));
  server_.route("/to-http", HttpsReply::redirect(301, "http://other.example.test/hop/0"));
  // A user name alone and a password with an empty user name are separate cases; either one must
  // be enough for a refusal.
  server_.route("/to-user", HttpsReply::redirect(301, "https://me@other.example.test/hop/0"));
  server_.route("/to-password", HttpsReply::redirect(301, "https://:pw@other.example.test/hop/0"));
  server_.route("/to-ftp", HttpsReply::redirect(301, "ftp://other.example.test/hop/0"));

  const std::string kCredentials =
      "website icon redirect must be an HTTP(S) URL without credentials";
  struct Case {
    std::string path;
    std::string expected;  // the final URL, or the error
  } cases[] = {
      {"/hop/10", "https://pin.example.test/hop/0"},
      {"/hop/11", "website icon redirect limit exceeded"},
      {"/to-http", "https://other.example.test/hop/0"},
      {"/to-user", kCredentials},
      {"/to-password", kCredentials},
      {"/to-ftp", kCredentials},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto answer = follow("https://pin.example.test" + c.path);
    // Folds success and failure into one string, so a wrong outcome prints the URL or the error
    // that came instead.
    EXPECT_EQ(answer ? answer->url() : answer.error(), c.expected);
    if (answer) EXPECT_EQ(answer->status(), 200);
  }
  // The eleventh redirect is never followed.
  auto log = requested();
  // The `/hop/11` chain requests 11 down to 1 and stops at the redirect to 0. So `/hop/0` on the
  // pin host was fetched once, by the `/hop/10` case; the `/to-http` case fetched it from the
  // other host and is not counted.
  EXPECT_EQ(std::count(log.begin(), log.end(), "pin.example.test /hop/11"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "pin.example.test /hop/0"), 1);
}

TEST_F(WebsiteIconTest, SkipsPagesAndOversizedBodiesAndReadsTheTypeLoosely) {
  // Two different failures of the first candidate: an HTML page with status 200, and an image of
  // 600 * 1024 = 614400 bytes. Only the second may log a rejected body, which is why one record is
  // expected below.
  route("/apple-touch-icon.png",
        {{std::string(kPin), HttpsReply::text(200, "text/html; charset=utf-8", "<html>")},
         {std::string(kOther), image("image/png", std::string(600 * 1024, 'x'))}});
  // Upper case, a parameter after the semicolon and surrounding spaces must not hide the type:
  // these become `.png` and `.gif`.
  route("/favicon.ico", {{std::string(kPin), image("IMAGE/PNG; x=y", "PNG")},
                         {std::string(kOther), image(" image/GIF ", "GIF")}});
  testing::CaptureLogs logs;
  fetch({"https://pin.example.test/", "http://other.example.test/"});

  EXPECT_EQ(cache_files(),
            (std::vector<std::string>{"other.example.test.gif", "pin.example.test.png"}));
  EXPECT_EQ(testing::read_file(scratch_ / "cache/icons/pin.example.test.png"), "PNG");
  auto rejected = logs.with_message("website icon body rejected; trying the next candidate");
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(rejected[0].field("url"), "https://other.example.test/apple-touch-icon.png");
  EXPECT_EQ(changes_, 1);
}

TEST_F(WebsiteIconTest, MakesNoRequestWhenEveryWebsiteHasAnIcon) {
  fs::create_directories(scratch_ / "cache/icons");
  // The stored file has another extension than the other tests produce, and one URL has an
  // upper-case host. Both URLs must still match this file, so not even a root request goes out.
  testing::write_file(scratch_ / "cache/icons/pin.example.test.webp", "old");
  fetch({"https://pin.example.test/a", "https://PIN.example.test/b"});
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(changes_, 0);
}

TEST_F(WebsiteIconTest, OverlappingRunsStoreOneCompleteFileAndTellThePagesOnce) {
  // The first run's root request waits until the second run has been started.
  std::promise<void> second_started;
  // A shared future can be waited on by several requests and keeps the handler copyable. The 20 s
  // limit in the handler stops a failed test from hanging the server.
  std::shared_future<void> started = second_started.get_future().share();
  server_.route("/", [started](const HttpsRequest&) {
    started.wait_for(20s);
    return not_found();
  });
  route("/apple-touch-icon.png",
        {{std::string(kPin), image("image/png", std::string(100 * 1024, 'p'))},
         {std::string(kOther), image("image/png", "other")}});
  std::vector<std::string> urls = {"https://pin.example.test/", "https://other.example.test/"};
  // Both runs are spawned, not blocked on: the first cannot get past its root request until the
  // promise is set after the second spawn.
  auto first = base::spawn(rt_, "first run", [&]() -> boost::asio::awaitable<void> {
    co_await service_->fetch_website_icons(urls);
  });
  auto second = base::spawn(rt_, "second run", [&]() -> boost::asio::awaitable<void> {
    co_await service_->fetch_website_icons(urls);
  });
  second_started.set_value();
  ASSERT_TRUE(first.wait_blocking(20s));
  ASSERT_TRUE(second.wait_blocking(20s));

  EXPECT_EQ(cache_files(),
            (std::vector<std::string>{"other.example.test.png", "pin.example.test.png"}));
  // A body of 102400 bytes makes a truncated or interleaved write show up in the comparison.
  EXPECT_EQ(testing::read_file(scratch_ / "cache/icons/pin.example.test.png"),
            std::string(100 * 1024, 'p'));
  auto log = requested();
  // Two runs over the same websites must lead to one image request for the pin and one notice in
  // total, not one per run.
  EXPECT_EQ(std::count(log.begin(), log.end(), "pin.example.test /apple-touch-icon.png"), 1);
  EXPECT_EQ(changes_, 1);
}

}  // namespace
}  // namespace korvel::shortcuts
