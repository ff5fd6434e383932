// The font commands behind real pages: a Google family is downloaded from a loopback HTTPS
// server posing as the two Google Fonts hosts, and the page that asked for it uses the face.
#include "app/commands/font_commands.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "app/commands/test_shell.hpp"
#include "app/gtk/glib_support.hpp"
#include "app/webshell/page_eval.hpp"
#include "core/config/watcher.hpp"
#include "core/fonts/stylesheet.hpp"
#include "tests/support/https_server.hpp"

namespace korvel::surfaces {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

TEST(FontListArguments, OptionalValuesAndTheirTypes) {
  auto q = commands::font_list_arguments(
      Json{{"query", " mono"}, {"source", "google"}, {"monospaced", nullptr}, {"limit", 3}});
  ASSERT_TRUE(q);
  EXPECT_EQ(q->query, " mono");
  EXPECT_EQ(q->source, fonts::FontSource::kGoogle);
  EXPECT_FALSE(q->monospaced);
  EXPECT_EQ(q->limit, 3u);
  for (const Json& bad : {Json{{"source", "web"}}, Json{{"limit", -1}}, Json{{"limit", "3"}},
                          Json{{"monospaced", 1}}, Json{{"query", 5}}})
    EXPECT_FALSE(commands::font_list_arguments(bad)) << bad.dump();
}

// A page whose theme takes its sans family from the Google catalog: the family is fetched from
// the loopback server, and the page registers the face and leads its sans stack with it.
class GoogleFontPage : public TestShell {
 protected:
  static constexpr auto kDeadline = std::chrono::seconds(60);

  void SetUp() override {
    testing::write_file(root() / "themes" / "fixture.json",
                        R"({"--kv-font-sans-source": "google:roboto"})");
    testing::write_file(root() / "config.json", R"({"theme": "fixture"})");
    TestShell::SetUp();
    services_.google_fonts_ca_file = server_.ca_file();
    services_.google_fonts_connect_to = {server_.connect_to(fonts::kGoogleFontsCssHost),
                                         server_.connect_to(fonts::kGoogleFontsFileHost)};
  }

  // A real face: a packaged TrueType font compressed to WOFF2 here.
  std::string real_woff2() {
    const fs::path ttf = scratch_ / "face.ttf";
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", ttf);
    std::string command = "woff2_compress " + ttf.string() + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return testing::read_file(scratch_ / "face.woff2");
  }

  testing::ScratchDir scratch_;
  testing::HttpsServer server_{
      scratch_ / "tls",
      {std::string(fonts::kGoogleFontsCssHost), std::string(fonts::kGoogleFontsFileHost)}};
};

TEST_F(GoogleFontPage, ThePageUsesTheDownloadedFace) {
  server_.route("/css2",
                testing::HttpsReply::text(200, "text/css; charset=utf-8",
                                          "@font-face {\n  font-family: 'Roboto';\n"
                                          "  font-style: normal;\n  font-weight: 400;\n"
                                          "  src: url(https://fonts.gstatic.com/s/r.woff2) "
                                          "format('woff2');\n}\n"));
  server_.route("/s/r.woff2", testing::HttpsReply::text(200, "font/woff2", real_woff2()));
  ASSERT_TRUE(initialize_monitor_selection(manager(), connected_monitors(), std::nullopt));
  ASSERT_TRUE(ensure_surface(manager(), *shell_, SurfaceKind::kBar));
  WebKitWebView* bar = shell_->window("bar")->web_view();

  std::expected<Json, webshell::WebshellError> state;
  bool used = gtk::spin_until(
      [&] {
        state = webshell::eval_in_page(bar, R"(
          const faces = [...document.fonts].filter((f) => f.family.replace(/["']/g, '') === 'Roboto');
          return {
            faces: faces.map((f) => f.status),
            check: document.fonts.check('16px "Roboto"'),
            sans: getComputedStyle(document.documentElement).getPropertyValue('--kv-font-sans').trim(),
          };)");
        return state && (*state)["faces"] == Json::array({"loaded"}) && (*state)["check"] == true &&
               (*state)["sans"].get<std::string>().starts_with("\"Roboto\"");
      },
      kDeadline);
  EXPECT_TRUE(used) << (state ? state->dump() : state.error().message());
  ASSERT_GE(server_.requests().size(), 2u);
  EXPECT_EQ(server_.requests().back().target, "/s/r.woff2");
}

}  // namespace
}  // namespace korvel::surfaces
