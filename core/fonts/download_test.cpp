/*
 * Runs the Google font download against a local HTTPS server that stands in for both Google hosts,
 * then checks the requests made, the files left on disk and the error text. The fixture owns the
 * server, the runtime and a scratch folder; a test registers routes, calls load() and compares
 * targets() and names_in(folder()) with what it expects. The last two tests go through
 * ensure_google_font instead, which adds the shared download, the id lookup and the log warning.
 * Routes and recorded requests last for a whole test, so an earlier load still counts in a later
 * check.
 */
#include "core/fonts/download.hpp"

#include <gtest/gtest.h>

#include "core/base/runtime.hpp"
#include "core/fonts/inventory.hpp"
#include "core/fonts/provision.hpp"
#include "core/fonts/stylesheet.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/testing.hpp"

namespace korvel::fonts {
namespace {

namespace fs = std::filesystem;
using testing::HttpsReply;
using testing::HttpsServer;

// `size` includes the four signature bytes: served_woff2(100, 'a') is "wOF2" and 96 fill bytes. A
// size below 4 would cut the signature itself.
std::string served_woff2(std::size_t size, char fill) {
  std::string b = "wOF2";
  b.resize(size, fill);
  return b;
}

// `file_path` must start with a slash, since it is joined straight to the host. The placeholders
// run style, weight, path, so the format arguments stand in another order than the parameters.
std::string face_rule(std::string_view file_path, std::string_view weight = "400",
                      std::string_view style = "normal") {
  return fmt::format(
      "@font-face {{\n  font-family: 'Roboto';\n  font-style: {};\n  font-weight: {};\n  src: "
      "url(https://fonts.gstatic.com{}) format('woff2');\n}}\n",
      style, weight, file_path);
}

// Opening a missing folder gives an empty list instead of an exception, because the iterator takes
// an error code. The sort is needed because directory order is unspecified.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The member order matters: scratch_ comes before server_, whose constructor already takes a path
// inside it, and destruction runs the other way round.
class GoogleFontDownload : public ::testing::Test {
 protected:
  GoogleFontDownload()
      : server_(scratch_ / "tls",
                {std::string(kGoogleFontsCssHost), std::string(kGoogleFontsFileHost)}) {}

  // Both hosts lead to the same server, so only the recorded host of a request tells which of them
  // was meant.
  GoogleFontsNetwork network() const {
    return {server_.ca_file(),
            {server_.connect_to(kGoogleFontsCssHost), server_.connect_to(kGoogleFontsFileHost)}};
  }
  // The data root is scratch_ / "data". The tests of ensure_google_font pass that root itself,
  // while load_google_font takes this cache folder below it.
  fs::path cache_root() const { return google_cache_dir(scratch_ / "data"); }
  fs::path folder() const { return cache_root() / "roboto"; }

  void serve_css(std::string css) {
    server_.route("/css2", HttpsReply::text(200, "text/css; charset=utf-8", std::move(css)));
  }
  void serve_file(const std::string& path, std::string bytes, std::string type = "font/woff2") {
    server_.route(path, HttpsReply::text(200, std::move(type), std::move(bytes)));
  }

  // Calls the loader without the provisioning lock that ensure_google_font would hold. That works
  // because block_on waits for the result, so two loads of one test do not overlap.
  std::expected<ProvisionedFont, FontError> load() {
    return testing::block_on(
        rt_, [&] { return load_google_font(cache_root(), row_, network()); },
        std::chrono::seconds(100));
  }
  // Targets hold path and query in order of arrival, counted from the start of the test and not
  // from the last load.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(r.target);
    return out;
  }

  testing::ScratchDir scratch_;
  HttpsServer server_;
  base::Runtime rt_;
  GoogleFont row_ = *load_google_font_catalog().find("roboto");
};

// Three faces name two distinct URLs, so two files are fetched and the first and third face share
// a path. File numbers follow the first mention in the stylesheet, not the order of the requests.
TEST_F(GoogleFontDownload, FetchesVerifiesAndThenServesFromTheCacheAlone) {
  // b.woff2 comes first in the stylesheet, so it is font-000; a.woff2 is requested first.
  serve_css("/* latin */\n" + face_rule("/s/b.woff2") + face_rule("/s/a.woff2", "700") +
            face_rule("/s/b.woff2", "400", "italic"));
  // The generic binary type is accepted for a font file as well as font/woff2.
  serve_file("/s/a.woff2", served_woff2(100, 'a'), "application/octet-stream");
  serve_file("/s/b.woff2", served_woff2(200, 'b'));

  auto font = load();
  ASSERT_TRUE(font) << font.error().chain();
  // Decoded, the family value is "Roboto:ital,wght@0,400;0,500;0,600;0,700;1,400": %3A is the
  // colon, %2C the comma, %40 the at sign and %3B the semicolon.
  EXPECT_EQ(targets(),
            (std::vector<std::string>{
                "/css2?family=Roboto%3Aital%2Cwght%400%2C400%3B0%2C500%3B0%2C600%3B0%2C700%3B1%"
                "2C400&display=swap",
                "/s/a.woff2", "/s/b.woff2"}));
  EXPECT_EQ(server_.requests()[0].host, kGoogleFontsCssHost);
  EXPECT_EQ(server_.requests()[1].host, kGoogleFontsFileHost);
  EXPECT_EQ(server_.requests()[0].header("User-Agent"),
            "Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120 Safari/537.36");
  EXPECT_EQ(names_in(folder()),
            (std::vector<std::string>{"font-000.woff2", "font-001.woff2", "manifest.json"}));
  // This body was requested first and still lands in font-001, which ties the number to the
  // stylesheet.
  EXPECT_EQ(testing::read_file(folder() / "font-001.woff2"), served_woff2(100, 'a'));
  ASSERT_EQ(font->faces.size(), 3u);
  EXPECT_EQ(font->faces[0].path, (folder() / "font-000.woff2").string());
  EXPECT_EQ(font->faces[1].path, (folder() / "font-001.woff2").string());
  EXPECT_EQ(font->faces[2].path, font->faces[0].path);
  EXPECT_EQ(font->faces[2].style, "italic");

  // The routes are still registered, so a second download would give an equal result too; the
  // unchanged request count is what proves the cache was used.
  auto again = load();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *font);
  EXPECT_EQ(server_.requests().size(), 3u);  // no request at all
}

// All cases share one server and one cache folder. Each sets its own /css2 answer, and since no
// refusal leaves a manifest, a later case cannot be served from the cache.
TEST_F(GoogleFontDownload, RefusalsNameTheirCauseAndLeaveNoManifest) {
  const std::string one_face = face_rule("/s/a.woff2");
  std::string too_many;
  // The paths run from 0 to 512 without a repeat, because a URL named twice is downloaded once and
  // might not add to the count.
  for (int i = 0; i < 513; ++i) too_many += face_rule(fmt::format("/s/{}.woff2", i));
  struct Case {
    const char* name;
    std::function<void()> serve;
    std::string message;
  };
  std::vector<Case> cases = {
      {"stylesheet 404",
       [&] { server_.route("/css2", HttpsReply::text(404, "text/html", "gone")); },
       "Google Fonts CSS returned 404 Not Found"},
      {"stylesheet as text/plain",
       [&] { server_.route("/css2", HttpsReply::text(200, "text/plain", one_face)); },
       "Google Fonts CSS response had an unexpected content type"},
      {"stylesheet without a content type",
       [&] {
         // Built by hand because HttpsReply::text takes a content type, and here the header has to
         // be absent.
         HttpsReply r;
         r.body = one_face;
         server_.route("/css2", r);
       },
       "Google Fonts CSS response had an unexpected content type"},
      {"stylesheet redirected to the file host",
       [&] { server_.route("/css2", HttpsReply::redirect(302, "https://fonts.gstatic.com/css2")); },
       "font request left the allowlisted Google host"},
      {"a third redirect",
       [&] {
         // Two redirects are followed; the third becomes the final answer and is reported by its
         // status. /r3 holds a good stylesheet, so following one hop too many would change the
         // outcome.
         server_.route("/css2", HttpsReply::redirect(302, "/r1"));
         server_.route("/r1", HttpsReply::redirect(302, "/r2"));
         server_.route("/r2", HttpsReply::redirect(302, "/r3"));
         server_.route("/r3", HttpsReply::text(200, "text/css", one_face));
       },
       "Google Fonts CSS returned 302 Found"},
      {"font file as text/html",
       [&] {
         serve_css(one_face);
         serve_file("/s/a.woff2", served_woff2(100, 'a'), "text/html");
       },
       "font file had an unexpected content type"},
      {"font file 404",
       [&] {
         serve_css(one_face);
         server_.route("/s/a.woff2", HttpsReply::text(404, "text/plain", "no"));
       },
       "font file returned 404 Not Found"},
      {"WOFF 1",
       [&] {
         serve_css(one_face);
         // The content type is the accepted font/woff2, so the refusal has to come from the
         // signature in the body.
         serve_file("/s/a.woff2", "wOFF" + std::string(100, 'x'));
       },
       "downloaded font is not a WOFF2 file"},
      {"513 file URLs", [&] { serve_css(too_many); }, "font stylesheet referenced too many files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Requests pile up over the cases, so the last case compares against the count taken before
    // its own load.
    std::size_t before = server_.requests().size();
    c.serve();
    auto font = load();
    ASSERT_FALSE(font);
    EXPECT_EQ(font.error().message, c.message);
    // The manifest is written last, so its absence marks the folder as incomplete for the next
    // load.
    EXPECT_FALSE(fs::exists(folder() / "manifest.json"));
    if (std::string_view(c.name) == "513 file URLs")
      EXPECT_EQ(server_.requests().size() - before, 1u);  // the stylesheet only
  }
}

TEST_F(GoogleFontDownload, AFamilyOverNinetySixMiBStopsBeforeWritingTheFileThatCrossesIt) {
  const std::uint64_t mib = 1024 * 1024;
  // The 1 MiB body is sent `pieces` times, so big(32) answers with 32 MiB. The signature that
  // counts is the one heading the first piece.
  auto big = [&](std::uint64_t pieces) {
    HttpsReply r = HttpsReply::text(200, "font/woff2", served_woff2(mib, 'f'));
    r.repeat = pieces;
    return r;
  };
  serve_css(face_rule("/s/a.woff2") + face_rule("/s/b.woff2") + face_rule("/s/c.woff2") +
            face_rule("/s/d.woff2"));
  server_.route("/s/a.woff2", big(32));
  server_.route("/s/b.woff2", big(32));
  server_.route("/s/c.woff2", big(31));
  serve_file("/s/d.woff2", served_woff2(mib + 1, 'd'));  // 96 MiB + 1 in all
  auto font = load();
  ASSERT_FALSE(font);
  EXPECT_EQ(font.error().message, "font family exceeded the download size limit");
  // The first three files make 32 + 32 + 31 = 95 MiB and stay on disk after the failure; the
  // fourth is refused before font-003.woff2 appears.
  EXPECT_EQ(names_in(folder()),
            (std::vector<std::string>{"font-000.woff2", "font-001.woff2", "font-002.woff2"}));
}

TEST_F(GoogleFontDownload, ABrokenFolderIsReplacedAndAFailedDownloadLeavesOnlyTheNewFiles) {
  // A regular file where the folder belongs, then a folder with stray files and no manifest.
  fs::create_directories(cache_root());
  testing::write_file(folder(), "not a folder");
  serve_css(face_rule("/s/a.woff2"));
  serve_file("/s/a.woff2", "wOFF" + std::string(100, 'x'));
  ASSERT_FALSE(load());
  // This path can exist only because the failed load has already put a folder where the plain file
  // was. The stray name must be gone after the next load, which replaces the whole folder.
  testing::write_file(folder() / "font-007.woff2", served_woff2(60, 's'));
  serve_file("/s/a.woff2", served_woff2(80, 'a'));
  auto font = load();
  ASSERT_TRUE(font) << font.error().chain();
  EXPECT_EQ(names_in(folder()), (std::vector<std::string>{"font-000.woff2", "manifest.json"}));
}

TEST_F(GoogleFontDownload, EnsureServesOneDownloadToTwoCallersAndRefusesUnknownIds) {
  serve_css(face_rule("/s/a.woff2"));
  serve_file("/s/a.woff2", served_woff2(4096, 'a'));
  testing::CaptureLogs logs;
  const fs::path data = scratch_ / "data";
  auto [first, second] = testing::block_on(
      rt_,
      [&]() -> boost::asio::awaitable<std::pair<std::expected<ProvisionedFont, std::string>,
                                                std::expected<ProvisionedFont, std::string>>> {
        auto [tx, rx] = base::make_oneshot<std::expected<ProvisionedFont, std::string>>();
        auto sender = std::make_shared<decltype(tx)>(std::move(tx));
        // The closure refers to `data` and the fixture by reference. Both outlive it, since the
        // outer coroutine waits on rx for the second result before it returns.
        auto other =
            base::spawn(rt_, "second caller", [&, sender]() -> boost::asio::awaitable<void> {
              sender->send(co_await ensure_google_font(data, "roboto", network()));
            });
        auto mine = co_await ensure_google_font(data, "roboto", network());
        auto theirs = co_await rx.wait();
        // A sender that goes away without a result shows up as the error "dropped".
        co_return std::pair{std::move(mine), theirs.value_or(std::unexpected("dropped"))};
      });
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(targets().size(), 2u);  // one stylesheet, one file

  // Ids are matched exactly: "roboto" is the id, while "Roboto" is the family name and is refused.
  auto unknown =
      testing::block_on(rt_, [&] { return ensure_google_font(data, "Roboto", network()); });
  EXPECT_EQ(unknown, std::unexpected(std::string(
                         "Unknown Google font Roboto; choose a family returned by font_list.")));
  // An unknown id is reported to the caller alone and must not log the provisioning warning.
  EXPECT_TRUE(
      logs.events().empty() ||
      logs.with_message("Google font provisioning failed; keeping the CSS fallback").empty());
}

TEST_F(GoogleFontDownload, NoServerGivesTheFixedSentenceAndOneWarning) {
  std::uint16_t closed = 0;
  {
    // Starting a server and letting it go yields a port number on which nothing listens any more.
    HttpsServer gone(scratch_ / "gone");
    closed = gone.port();
  }
  // Redirecting the css2 host is enough, because the stylesheet is requested first and its failure
  // ends the download.
  GoogleFontsNetwork net{server_.ca_file(),
                         {fmt::format("{}:443:127.0.0.1:{}", kGoogleFontsCssHost, closed)}};
  testing::CaptureLogs logs;
  auto result =
      testing::block_on(rt_, [&] { return ensure_google_font(scratch_ / "data", "roboto", net); });
  EXPECT_EQ(result, std::unexpected(std::string("Could not download Roboto. The fallback font "
                                                "remains active; check the network and try "
                                                "again.")));
  auto warnings = logs.with_message("Google font provisioning failed; keeping the CSS fallback");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, log::Level::kWarn);
  EXPECT_EQ(warnings[0].target, "korvel::fonts");
  EXPECT_EQ(warnings[0].field("font_id"), "roboto");
  EXPECT_EQ(warnings[0].field("family"), "Roboto");
  // The user gets the fixed sentence while the log keeps the cause. Just the start is compared, as
  // the rest is the HTTP client's own wording.
  EXPECT_TRUE(
      warnings[0].field("error").value_or("").starts_with("Google Fonts CSS request failed: "))
      << warnings[0].field("error").value_or("");
}

}  // namespace
}  // namespace korvel::fonts
