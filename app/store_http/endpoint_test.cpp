#include "app/store_http/endpoint.hpp"

#include <gtest/gtest.h>

#include "app/store_http/client.hpp"

namespace korvel::store_http {
namespace {

TEST(StoreEndpoint, NormalisesOrRejectsTheConfiguredValue) {
  struct Case {
    std::optional<std::string> value;
    std::string expected;  // the URL, or the error
  } cases[] = {
      {std::nullopt, "https://store.korvel.dev/"},
      {"   \t", "https://store.korvel.dev/"},                  // blank counts as unset
      {std::string("\xff\xfe"), "https://store.korvel.dev/"},  // not UTF-8: unset
      {" https://example.test/store?x=1#top ", "https://example.test/store/"},
      {"https://example.test", "https://example.test/"},
      {"http://example.test/",
       "KORVEL_STORE_ENDPOINT must use https (got http); plain http is for debug builds"},
      {"https:no-host", "KORVEL_STORE_ENDPOINT has no host"},
      // White space of any kind around the value: no-break, ideographic, line separator.
      {"\u00a0https://example.test/s/\u00a0", "https://example.test/s/"},
      {"\u3000\u2028 https://example.test\u202f", "https://example.test/"},
      {"HTTPS://Store.Example:443/x", "https://store.example/x/"},
      {"https://Store.Example:8443/x/", "https://store.example:8443/x/"},
      {"https://u:p@h/", "https://h/"},
      {"https://user@Store.Example:443/", "https://store.example/"},
  };
  for (const auto& c : cases) {
    auto got = resolve_store_endpoint(c.value);
    EXPECT_EQ(got ? got->url : got.error().message(), c.expected) << c.value.value_or("(unset)");
  }
  auto bad = resolve_store_endpoint("not a url");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("KORVEL_STORE_ENDPOINT is not a URL: "))
      << bad.error().message();
  EXPECT_EQ(resolve_store_endpoint("https://example.test/a")->host, "example.test");
  EXPECT_EQ(resolve_store_endpoint("https://u:p@Store.Example:443/")->host, "store.example");
  // Only white space is trimmed; a no-break space inside the URL still makes it no URL.
  EXPECT_FALSE(resolve_store_endpoint("https://exa\u00a0mple.test/"));
}

TEST(StoreHttp, RedirectsOnlyToGithubHostsAndOnlyTwice) {
  EXPECT_TRUE(redirect_policy("https://codeload.github.com/x.zip", 0));
  EXPECT_TRUE(redirect_policy("https://objects.githubusercontent.com/x", 2));
  EXPECT_FALSE(redirect_policy("https://objects.githubusercontent.com/x", 3));
  EXPECT_FALSE(redirect_policy("http://github.com/x", 0));
  EXPECT_FALSE(redirect_policy("https://example.test/x", 0));
  EXPECT_EQ(check_store_url("https://store.test/items/a.json", "store.test"), Client::kStore);
  EXPECT_EQ(check_store_url("https://raw.githubusercontent.com/a", "store.test"),
            Client::kDownload);
  EXPECT_FALSE(check_store_url("https://elsewhere.test/a", "store.test"));
  // The host alone picks the client; the clients themselves refuse anything but https.
  EXPECT_EQ(check_store_url("http://store.test/a", "store.test"), Client::kStore);
}

}  // namespace
}  // namespace korvel::store_http
