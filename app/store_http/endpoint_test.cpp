#include "app/store_http/endpoint.hpp"

#include <gtest/gtest.h>

#include "app/store_http/client.hpp"
#include "core/base/runtime.hpp"
#include "tests/support/block_on.hpp"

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
  EXPECT_FALSE(check_store_url("http://store.test/a", "store.test"));
}

TEST(StoreHttp, RefusesEachRequestWithTheSentenceOfItsCause) {
  using Code = store::StoreHttpError::Code;
  struct Case {
    std::string url;
    Code code;
    std::string message;
  } cases[] = {
      {"not a url", Code::kNotUrl, "not a URL: not a url"},  // no scheme
      {"http://store.test/a.json", Code::kNotHttps,
       "only https is allowed: http://store.test/a.json"},
      {"https://elsewhere.test/a", Code::kHostNotAllowed,
       "host elsewhere.test is not allowed for the store"},
      // An allowed URL gets as far as the transfer, which this build does not make.
      {"https://store.test/catalog.json", Code::kUnavailable,
       "store downloads are not available in this version of korvel"},
      {"https://codeload.github.com/a.zip", Code::kUnavailable,
       "store downloads are not available in this version of korvel"},
  };
  base::Runtime rt;
  StoreHttpClient http("store.test", *build_http_client(store_client_config()),
                       *build_http_client(download_client_config()));
  for (const auto& c : cases) {
    auto got = testing::block_on(rt, [&] { return http.get(c.url, std::nullopt, 1024); });
    ASSERT_FALSE(got) << c.url;
    EXPECT_EQ(got.error().code, c.code) << c.url;
    EXPECT_EQ(got.error().message(), c.message) << c.url;
    auto saved =
        testing::block_on(rt, [&] { return http.download(c.url, "unused", 1024, nullptr); });
    ASSERT_FALSE(saved) << c.url;
    EXPECT_EQ(saved.error(), got.error()) << c.url;
  }
}

}  // namespace
}  // namespace korvel::store_http
