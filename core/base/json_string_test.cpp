#include "core/base/json_string.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvel::base {
namespace {

std::string as_literal(std::string_view text) {
  std::string out = "[";  // something before, which the call must keep
  append_json_string(out, text);
  return out;
}

TEST(JsonString, EscapesWhatJsonNeedsAndReplacesEachInvalidByte) {
  struct Case {
    std::string text;
    std::string expected;  // after the leading "["
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {std::string("nul\0end", 7), R"("nul\u0000end")"},
      {"gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      // Invalid sequences: a lone continuation byte, a cut sequence, an overlong form, a
      // surrogate; each invalid byte becomes one U+FFFD.
      {"a\x80z", "\"a\xEF\xBF\xBDz\""},
      {"cut \xE2\x82", "\"cut \xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      // Runs of plain bytes around escapes and around the eight-byte words of the scan.
      {"0123456\"89abcdef\n", R"("0123456\"89abcdef\n")"},
      {"01234567\xC3\xA9", "\"01234567\xC3\xA9\""},
  };
  for (const auto& c : cases) EXPECT_EQ(as_literal(c.text), "[" + c.expected) << c.text;
}

TEST(JsonString, TellsValidUtf8WhereverTheBadByteStands) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("just ascii, longer than a word or two"));
  EXPECT_TRUE(is_valid_utf8("caf\xC3\xA9 \xF0\x9F\x98\x80"));
  // A bad byte at every position of a text longer than two words of the scan.
  const std::string base(20, 'x');
  for (std::size_t at = 0; at < base.size(); ++at) {
    for (std::string bad : {std::string("\x80"), std::string("\xC3"), std::string("\xFF")}) {
      std::string text = base;
      text.replace(at, 1, bad);
      EXPECT_FALSE(is_valid_utf8(text)) << at;
    }
    std::string good = base;
    good.replace(at, 1, "\xC3\xA9");
    EXPECT_TRUE(is_valid_utf8(good)) << at;
  }
}

}  // namespace
}  // namespace korvel::base
