/*
 * Checks the head-reading functions on their edge cases: relative and broken redirects, lengths at
 * the 64-bit limit, and lines with stray blanks or no colon.
 */
#include "core/http/head.hpp"

#include <gtest/gtest.h>

namespace korvel::http {
namespace {

TEST(ResponseHead, RedirectsResolveToAbsoluteUrlsWithoutTheirFragment) {
  struct Case {
    const char* location;
    std::optional<std::string> expected;
  };
  // The base path is /v1/catalog/index.json, so ".." drops catalog and leads to /v1/items. An
  // empty fragment goes too, its # included.
  const Case cases[] = {
      {"../items/clock.json?x=1", "https://store.example/v1/items/clock.json?x=1"},
      {"//mirror.example/a#part", "https://mirror.example/a"},
      {"https://other.example/b#", "https://other.example/b"},
      {"", std::nullopt},
      {"http://[bad", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    std::optional<std::string_view> location = c.location;
    EXPECT_EQ(resolve_location("https://store.example/v1/catalog/index.json", location),
              c.expected);
  }
}

TEST(ResponseHead, LengthsAreDigitsThatFitAndHeadersSplitAtTheFirstColon) {
  EXPECT_EQ(parse_length("0012"), 12u);
  EXPECT_EQ(parse_length("18446744073709551615"), UINT64_MAX);
  // The first is UINT64_MAX plus one; the rest hold a sign or a blank, or nothing at all.
  for (const char* bad : {"18446744073709551616", "", "+1", "1 ", "-0"})
    EXPECT_EQ(parse_length(bad), std::nullopt) << bad;

  auto header = header_from_line("  Location :  https://a.example/x:y \r\n");
  ASSERT_TRUE(header);
  EXPECT_EQ(header->name, "Location");
  EXPECT_EQ(header->value, "https://a.example/x:y");
  EXPECT_FALSE(header_from_line("HTTP/1.1 200 OK\r\n"));
}

}  // namespace
}  // namespace korvel::http
