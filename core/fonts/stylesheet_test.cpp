/*
 * Feeds small css texts to parse_font_stylesheet and compares a one-line digest of each answer.
 * rule() builds a block whose defaults are accepted, so a case spells out little beyond what it
 * varies, and outcome() turns either the faces or the error message into one string. Accepted and
 * refused cases can therefore share the same plain comparison. Both tests walk a table with
 * EXPECT, so one failing case does not hide the others.
 */
#include "core/fonts/stylesheet.hpp"

#include <gtest/gtest.h>

namespace korvel::fonts {
namespace {

// The arguments are pasted in without quoting or escaping, which lets a case pass mismatched
// quotes or a broken value. They are positional: a case that changes src has to repeat family,
// style and weight. An empty `extra` leaves the rule without a unicode-range.
std::string rule(std::string family = "Roboto", std::string style = "normal",
                 std::string weight = "400",
                 std::string src =
                     "url(https://fonts.gstatic.com/s/roboto/a.woff2) "
                     "format('woff2')",
                 std::string extra = "unicode-range: U+0000-00FF;") {
  return "@font-face {\n  font-family: " + family + ";\n  font-style: " + style +
         ";\n  font-weight: " + weight + ";\n  src: " + src + ";\n  " + extra + "\n}\n";
}

// The requested family is fixed to "Roboto", so a case meant to pass has to declare that name. A
// face without a unicode-range prints "-" in its place.
std::string outcome(std::string_view css) {
  auto faces = parse_font_stylesheet(css, "Roboto");
  if (!faces) return faces.error().message;
  std::string out;
  for (const auto& f : *faces)
    out += std::string(f.url.buffer().data(), f.url.buffer().size()) + " " + f.style + " " +
           f.weight + " " + f.unicode_range.value_or("-") + ";";
  return out;
}

TEST(FontStylesheet, AcceptsWhatTheCss2ServiceWrites) {
  const std::string ok = "https://fonts.gstatic.com/s/roboto/a.woff2 normal 400 U+0000-00FF;";
  struct Case {
    const char* name;
    std::string css;
    std::string expected;
  };
  // Some rows cover more than their name says: "weight range" also has an upper-case FORMAT and no
  // unicode-range, and "default port dropped" also expects the host FONTS to come out in lower
  // case. The last row shows that repeated faces are kept, not merged.
  std::vector<Case> cases = {
      {"comment first", "/* latin */\n" + rule(), ok},
      {"single quotes", rule("'Roboto'"), ok},
      {"double quotes", rule("\"Roboto\""), ok},
      {"capital property name",
       "@font-face { FONT-FAMILY: Roboto; font-style: normal; "
       "font-weight: 400; src: url(https://fonts.gstatic.com/s/roboto/"
       "a.woff2) format('woff2'); unicode-range: U+0000-00FF; }",
       ok},
      {"weight range",
       rule("Roboto", "italic", "100 900",
            "url(https://fonts.gstatic.com/x.woff2) "
            "FORMAT('WOFF2')",
            ""),
       "https://fonts.gstatic.com/x.woff2 italic 100 900 -;"},
      {"default port dropped",
       rule("Roboto", "normal", "400",
            "url('https://FONTS.gstatic.com:443/x.woff2') format(\"woff2\")", ""),
       "https://fonts.gstatic.com/x.woff2 normal 400 -;"},
      {"skips a rule without a body", "@font-face;\n" + rule(), ok},
      {"same URL twice", rule() + rule(), ok + ok},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.css), c.expected) << c.name;
}

TEST(FontStylesheet, RefusesTheWholeFamilyWithOneMessage) {
  // Claims woff2 whatever the URL is, so these cases get past the format check and are refused for
  // the URL itself.
  auto src = [](std::string url) { return "url(" + url + ") format('woff2')"; };
  struct Case {
    std::string css;
    const char* message;
  };
  std::string many;
  // 1025 is one more than the 1024 faces allowed. Identical rules are enough, because duplicates
  // count separately.
  for (int i = 0; i < 1025; ++i) many += rule();
  // The short rules also pin the order of the checks: one with a family alone lacks style, weight
  // and source, yet the message must be about the style. Matching is exact for "roboto", "Italic"
  // and ".WOFF2". An upper-case @FONT-FACE is not seen as a rule at all, so it ends in the same
  // message as empty text.
  std::vector<Case> cases = {
      {"@font-face { font-family: Roboto;", "font stylesheet contains an unterminated rule"},
      {"@font-face { font-style: normal; }", "font face has no family"},
      {rule("roboto"), "font stylesheet returned a different family"},
      {rule("'Roboto\""), "font stylesheet returned a different family"},
      {"@font-face { font-family: Roboto; }", "font face has no style"},
      {rule("Roboto", "oblique 10deg"), "font stylesheet returned an unsupported style"},
      {rule("Roboto", "Italic"), "font stylesheet returned an unsupported style"},
      {"@font-face { font-family: Roboto; font-style: normal; }", "font face has no weight"},
      {rule("Roboto", "normal", "bold"), "font face weight is invalid"},
      {rule("Roboto", "normal", "0"), "font face weight is out of range"},
      {"@font-face { font-family: Roboto; font-style: normal; font-weight: 400; }",
       "font face has no source"},
      {rule("Roboto", "normal", "400", "url(https://fonts.gstatic.com/a.woff) format('woff')"),
       "font stylesheet returned a non-WOFF2 face"},
      {rule("Roboto", "normal", "400", "local(Roboto) format('woff2')"),
       "font face has no usable URL"},
      {rule("Roboto", "normal", "400", src("no scheme")), "font face URL is invalid"},
      {rule("Roboto", "normal", "400", src("http://fonts.gstatic.com/a.woff2")),
       "font request left the allowlisted Google host"},
      {rule("Roboto", "normal", "400", src("https://fonts.googleapis.com/a.woff2")),
       "font request left the allowlisted Google host"},
      {rule("Roboto", "normal", "400", src("https://me@fonts.gstatic.com/a.woff2")),
       "font request left the allowlisted Google host"},
      {rule("Roboto", "normal", "400", src("https://fonts.gstatic.com:8443/a.woff2")),
       "font request left the allowlisted Google host"},
      {rule("Roboto", "normal", "400", src("https://fonts.gstatic.com/a.WOFF2")),
       "font face URL is not a canonical WOFF2 asset"},
      {rule("Roboto", "normal", "400", src("https://fonts.gstatic.com/a.woff2?v=1")),
       "font face URL is not a canonical WOFF2 asset"},
      {many, "font stylesheet returned too many faces"},
      {"@FONT-FACE { font-family: Roboto; }", "font stylesheet contained no usable WOFF2 faces"},
      {"", "font stylesheet contained no usable WOFF2 faces"},
  };
  // The css is cut to 200 characters so that a failure of the 1025-rule case does not flood the
  // output.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.css), c.message) << c.css.substr(0, 200);
}

}  // namespace
}  // namespace korvel::fonts
