/*
 * Runs the three policy functions over tables and single checks built around one fixed embed
 * origin. Many of the refused addresses differ from an accepted one in a single detail, such as
 * the port, the scheme or a query value, so a loosened comparison shows up as a failing case.
 */
#include "app/webshell/navigation_policy.hpp"

#include <gtest/gtest.h>

namespace korvel::webshell {
namespace {

// Without a closing slash, so that a port with one more digit, such as 401234, has this whole text
// as its prefix.
constexpr std::string_view kOrigin = "http://127.0.0.1:40123";

// In the first case the query is split at the raw "&" before title, while "%26" is decoded only
// afterwards and stays inside the player's address.
TEST(NavigationPolicy, FindsThePlayerAWrapperPageFrames) {
  struct Case {
    std::string_view uri;
    std::optional<std::string> player;
  };
  const Case cases[] = {
      {"http://127.0.0.1:40123/tok/embed?src=https%3A%2F%2Fmedia.test%2Fv%3Fa%3D1%26b%3D2&title=T",
       "https://media.test/v?a=1&b=2"},
      // Form decoding: '+' is a space; the first src wins.
      {"http://127.0.0.1:40123/tok/embed?title=x&src=https://m.test/a+b&src=https://other.test/",
       "https://m.test/a b"},
      {"http://127.0.0.1:40123/tok/embed?title=T", std::nullopt},               // no src
      {"http://127.0.0.1:40123/tok/other?src=https://m.test/", std::nullopt},   // not the route
      {"http://127.0.0.1:40124/tok/embed?src=https://m.test/", std::nullopt},   // another port
      {"http://127.0.0.1:401234/tok/embed?src=https://m.test/", std::nullopt},  // port prefix
      {"https://m.test/tok/embed?src=https://m.test/", std::nullopt},
  };
  // Both spellings of the origin must give the same player.
  const std::string with_slash = std::string(kOrigin) + "/";
  for (const auto& c : cases) {
    EXPECT_EQ(embed_wrapper_target(c.uri, kOrigin), c.player) << c.uri;
    EXPECT_EQ(embed_wrapper_target(c.uri, with_slash), c.player) << c.uri;
  }
}

// The third check has the slash on the origin and none on the referrer, so it passes only if the
// origin is trimmed and a bare origin is accepted.
TEST(NavigationPolicy, KnowsTheWrapperByTheReferrerItsFrameSends) {
  EXPECT_TRUE(embed_wrapper_origin("http://127.0.0.1:40123/", kOrigin));
  EXPECT_TRUE(embed_wrapper_origin("http://127.0.0.1:40123/tok/embed?src=x", kOrigin));
  EXPECT_TRUE(embed_wrapper_origin("http://127.0.0.1:40123", "http://127.0.0.1:40123/"));
  EXPECT_FALSE(embed_wrapper_origin("http://127.0.0.1:401234/", kOrigin));
  EXPECT_FALSE(embed_wrapper_origin("korvel://localhost/index.html", kOrigin));
  EXPECT_FALSE(embed_wrapper_origin("", kOrigin));
}

// The wrapper and player addresses appear with and without a server: the same text is allowed in
// one case and refused in the other.
TEST(NavigationPolicy, LetsThroughOwnPagesTheWrapperAndOnlyThePlayersItFrames) {
  const std::set<std::string> players{"https://media.test/v?a=1"};
  struct Case {
    std::string_view uri;
    bool with_server;
    Navigation want;
  };
  const Case cases[] = {
      {"korvel://localhost/index.html", true, Navigation::kOwnPage},
      {"about:blank", false, Navigation::kOwnPage},
      {"http://127.0.0.1:40123/tok/embed?src=x", true, Navigation::kWrapper},
      {"http://127.0.0.1:40123/tok/embed?src=x", false, Navigation::kRefused},
      {"http://127.0.0.1:40124/page", true, Navigation::kRefused},  // another loopback port
      {"http://127.0.0.1:401230/page", true, Navigation::kRefused},
      {"https://media.test/v?a=1", true, Navigation::kPlayer},
      {"https://media.test/v?a=2", true, Navigation::kRefused},  // not asked for
      {"https://media.test/v?a=1", false, Navigation::kRefused},
      {"http://media.test/v?a=1", true, Navigation::kRefused},
      {"file:///etc/passwd", true, Navigation::kRefused},
  };
  for (const auto& c : cases) {
    // Stays empty for cases without a server, which is how the policy is told that there is none.
    std::optional<std::string_view> origin;
    if (c.with_server) origin = kOrigin;
    EXPECT_EQ(classify_navigation(c.uri, origin, players), c.want) << c.uri;
  }
}

}  // namespace
}  // namespace korvel::webshell
