/*
 * Checks the README code from its parts to the whole: first the base folder and the image host
 * rule, then complete rendered strings for links and images, then the Markdown extensions, and
 * last very deep nesting. The tables carry a name, path or URL that is printed on failure, so one
 * bad row can be told from the others. The cases share the kClock links, a plugin in a sub-folder
 * at commit "c0ffee".
 */
#include "core/store/readme.hpp"

#include <gtest/gtest.h>

namespace korvel::store::view {
namespace {

// The extra slashes are deliberate: they make the constant itself exercise the trimming, whose
// results are checked in the first test.
const ReadmeLinks kClock =
    readme_links("https://github.com/acme/widgets/", "/acme/widgets/", "c0ffee", "/plugins/clock/");

TEST(ReadmeLinks, FolderOfPluginsAndThemes) {
  struct Case {
    std::string path, base_dir;
  };
  // "a/.json" is the shortest name that still counts as a file, so its folder is "a/" and not
  // "a/.json/".
  const Case cases[] = {{"plugins/clock", "plugins/clock/"},
                        {"themes/dark.json", "themes/"},
                        {"dark.json", ""},
                        {".", ""},
                        {"", ""},
                        {"a/.json", "a/"}};
  for (const auto& c : cases) {
    EXPECT_EQ(readme_links("u", "o/r", "c", c.path).base_dir, c.base_dir) << c.path;
  }
  EXPECT_EQ(kClock.repo_url, "https://github.com/acme/widgets");
  EXPECT_EQ(kClock.name_with_owner, "acme/widgets");
}

TEST(ReadmeImages, OnlyGithubHostsShowImages) {
  struct Case {
    std::string url;
    bool shown;
  };
  // The rows differ from an accepted URL in one respect each where possible: bare domain, other
  // port, user name, plain http, foreign host. "x.png" fails because it is not absolute.
  const Case cases[] = {
      {"https://raw.githubusercontent.com/a/b/c/x.png", true},
      {"https://user-images.githubusercontent.com/x.png", true},
      {"https://github.com/a/b/raw/c/x.png", true},
      {"https://github.com:443/x.png", true},
      {"https://githubusercontent.com/x.png", false},
      {"https://github.com:8443/x.png", false},
      {"https://me@github.com/x.png", false},
      {"http://github.com/x.png", false},
      {"https://example.com/x.png", false},
      {"x.png", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_github_image_url(c.url), c.shown) << c.url;
}

TEST(ReadmeRender, DropsRawHtmlAndUnsafeLinksAndResolvesRelativeOnes) {
  struct Case {
    std::string name, markdown, links, html;
  };
  // Relative links must start with this prefix and relative images with the next one; both carry
  // the commit, so a changed branch does not change what is shown.
  const std::string blob = "https://github.com/acme/widgets/blob/c0ffee/";
  const std::string raw = "https://raw.githubusercontent.com/acme/widgets/c0ffee/";
  const std::string img =
      "<img loading=\"lazy\" decoding=\"async\" referrerpolicy=\"no-referrer\" ";
  // The first two rows differ on purpose. A script block disappears with its content, but inline
  // only the tags are HTML nodes, so the "b" between them stays as text. Dropped links and images
  // likewise leave their text behind.
  const Case cases[] = {
      {"script block", "<script>alert(1)</script>\n\ntext", "clock", "<p>text</p>\n"},
      {"inline tags", "a <script>b</script> c", "clock", "<p>a b c</p>\n"},
      {"relative link", "[g](docs/guide.md)", "clock",
       "<p><a href=\"" + blob + "plugins/clock/docs/guide.md\">g</a></p>\n"},
      {"rooted link", "[l](/LICENSE)", "clock", "<p><a href=\"" + blob + "LICENSE\">l</a></p>\n"},
      {"theme at the root", "[g](docs/g.md)", "root",
       "<p><a href=\"" + blob + "docs/g.md\">g</a></p>\n"},
      {"relative image with query", "![a](img/a.png?raw=1)", "clock",
       "<p>" + img + "src=\"" + raw + "plugins/clock/img/a.png?raw=1\" alt=\"a\" /></p>\n"},
      {"parent link", "[up](../other/README.md)", "clock", "<p>up</p>\n"},
      {"fragment link", "[s](#section)", "clock", "<p>s</p>\n"},
      {"empty link", "[e]()", "clock", "<p>e</p>\n"},
      {"javascript link", "[j](javascript:alert(1))", "clock", "<p>j</p>\n"},
      {"mailto link", "[m](mailto:a@b.c)", "clock", "<p><a href=\"mailto:a@b.c\">m</a></p>\n"},
      {"foreign image", "![pic](https://example.com/p.png \"t\")", "clock",
       "<p><a href=\"https://example.com/p.png\" title=\"t\">pic</a></p>\n"},
      {"foreign image in a link", "[![pic](https://example.com/p.png)](https://a.b/)", "clock",
       "<p><a href=\"https://a.b/\">pic</a></p>\n"},
      {"github image in a link", "[![p](https://raw.githubusercontent.com/x.png)](https://a.b/)",
       "clock",
       "<p><a href=\"https://a.b/\">" + img +
           "src=\"https://raw.githubusercontent.com/x.png\" alt=\"p\" /></a></p>\n"},
      {"image on a port", "![p](https://github.com:8443/x.png)", "clock",
       "<p><a href=\"https://github.com:8443/x.png\">p</a></p>\n"},
      {"data image", "![p](data:image/png;base64,AAAA)", "clock", "<p>p</p>\n"},
      {"no autolinks", "see https://example.com", "clock", "<p>see https://example.com</p>\n"},
  };
  for (const auto& c : cases) {
    // "root" stands for a theme file at the top of the repository, where base_dir is empty; the
    // other rows use the plugin folder.
    auto links = c.links == "root" ? readme_links("https://github.com/acme/widgets", "acme/widgets",
                                                  "c0ffee", "dark.json")
                                   : kClock;
    EXPECT_EQ(render_readme_html(c.markdown, links), c.html) << c.name;
  }
}

TEST(ReadmeRender, KeepsTheGithubExtensions) {
  auto html = render_readme_html(
      "| a |\n|---|\n| b |\n\n~~gone~~\n\n- [x] done\n\nnote[^1]\n\n[^1]: the note\n\n"
      "> [!WARNING]\n> careful\n",
      kClock);
  // Looks for fragments rather than the full output, so the test does not depend on how the
  // extensions lay out the rest of their markup.
  for (std::string_view part : {"<table>", "<del>gone</del>", "checked=\"\"", "footnote",
                                "<div class=\"markdown-alert markdown-alert-warning\">",
                                "<p class=\"markdown-alert-title\">Warning</p>", "careful"}) {
    EXPECT_NE(html.find(part), std::string::npos) << part << "\n" << html;
  }
  // The marker line has to be gone from the text, not just be accompanied by a box.
  EXPECT_EQ(html.find("[!WARNING]"), std::string::npos) << html;
}

TEST(ReadmeRender, DeepNestingIsNoCrash) {
  // Each ">" opens another block quote, so a recursive walk of the tree would need a call for each
  // level. The unclosed brackets add many link openers that never find an end.
  std::string markdown(50000, '>');
  markdown += " [a](b) ";
  for (int i = 0; i < 2000; ++i) markdown += "[";
  auto html = render_readme_html(markdown, kClock);
  EXPECT_FALSE(html.empty());
}

}  // namespace
}  // namespace korvel::store::view
