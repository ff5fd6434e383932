/*
 * Runs short Markdown texts through the renderer and compares the HTML. The first test demands the
 * exact output, so it covers escaping and the closing line feed as well as the filtering of links,
 * images and raw HTML. The second looks for a telling fragment, enough to show that an extension
 * is switched on.
 */
#include "core/legal/markdown.hpp"

#include <gtest/gtest.h>

namespace korvel::legal {
namespace {

// `why` is printed when a row fails, to name the rule that broke.
struct Case {
  const char* markdown;
  const char* html;
  const char* why;
};

TEST(RenderMarkdown, KeepsOnlyHttpsLinksAndNoMarkupOfTheAuthors) {
  // The nested rows matter most for the tree filter: what it lifts out of a dropped image must be
  // filtered again. In the row with "in" and "out", the image goes, the https link inside it stays
  // and the "#out" anchor becomes plain text.
  const Case cases[] = {
      {"[site](https://example.com/a?b=1&c=2)",
       "<p><a href=\"https://example.com/a?b=1&amp;c=2\">site</a></p>\n", "https stays a link"},
      {"<https://example.com>", "<p><a href=\"https://example.com\">https://example.com</a></p>\n",
       "an https autolink stays"},
      {"[t](https://example.com \"say \\\"hi\\\"\")",
       "<p><a href=\"https://example.com\" title=\"say &quot;hi&quot;\">t</a></p>\n",
       "a kept link's attributes are escaped"},
      {"[site](http://example.com)", "<p>site</p>\n", "plain http loses its link"},
      {"[top](#section)", "<p>top</p>\n", "an in-page anchor loses its link"},
      {"[doc](docs/readme.md)", "<p>doc</p>\n", "a relative link loses its link"},
      {"[mail](mailto:someone@example.com)", "<p>mail</p>\n", "mailto loses its link"},
      {"<someone@example.com>", "<p>someone@example.com</p>\n", "an e-mail autolink too"},
      {"[x](javascript:alert(1))", "<p>x</p>\n", "other schemes too"},
      {"![the *logo*](https://example.com/logo.png)", "<p>the <em>logo</em></p>\n",
       "an image becomes its alternative text"},
      {"[![badge](https://example.com/b.svg)](https://example.com)",
       "<p><a href=\"https://example.com\">badge</a></p>\n", "an image inside a kept link"},
      {"![see [in](https://example.com) and [out](#out)](i.png)",
       "<p>see <a href=\"https://example.com\">in</a> and out</p>\n",
       "links inside an image's text are filtered each on its own"},
      {"a <b>bold</b> word", "<p>a bold word</p>\n", "inline HTML goes, its text stays"},
      {"<div onclick=\"x()\">\nblock\n</div>\n\nafter", "<p>after</p>\n", "an HTML block goes"},
      {"`korvel/<version>`", "<p><code>korvel/&lt;version&gt;</code></p>\n",
       "a code span is literal"},
      {"1 < 2 & 3", "<p>1 &lt; 2 &amp; 3</p>\n", "text is escaped"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_markdown(c.markdown), c.html) << c.why;
}

TEST(RenderMarkdown, ReadsTablesStrikethroughTaskListsAndFootnotes) {
  // The footnote text appears twice on purpose, once to find the note's words and once to find the
  // section that holds them.
  const std::pair<const char*, const char*> cases[] = {
      {"| a | b |\n|---|---|\n| 1 | 2 |\n", "<td>2</td>"},
      {"~~gone~~", "<del>gone</del>"},
      {"- [x] done\n- [ ] open\n", "<input type=\"checkbox\" checked=\"\" disabled=\"\" />"},
      {"Text[^1].\n\n[^1]: The note.\n", "The note."},
      {"Text[^1].\n\n[^1]: The note.\n", "class=\"footnotes\""},
  };
  for (const auto& [markdown, fragment] : cases) {
    std::string html = render_markdown(markdown);
    EXPECT_NE(html.find(fragment), std::string::npos) << markdown << "\n" << html;
  }
}

}  // namespace
}  // namespace korvel::legal
