/*
 * Checks how bad store settings are refused: the embedded catalog key must decode, and
 * StoreClient::open must be given a semantic app version and a usable endpoint. Failures are
 * compared by their full message text.
 */
#include <gtest/gtest.h>

#include "core/store/catalog_key.hpp"
#include "core/store/client.hpp"
#include "tests/support/testing.hpp"

namespace korvel::store {
namespace {

TEST(CatalogKey, TheEmbeddedKeyDecodesAndMalformedOnesSayWhy) {
  EXPECT_TRUE(decode_catalog_key(kEmbeddedCatalogKey));
  // Each text gets past the check that stops the one before: 3 characters fail on length, 55 + 1 =
  // 56 pass it but the exclamation mark is not base64, and 56 valid characters decode to 56 / 4 *
  // 3 = 42 bytes.
  struct Case {
    std::string text, error;
  } cases[] = {
      {"RWQ", "the embedded store key is malformed: expected 56 base64 characters, found 3"},
      {std::string(55, 'A') + "!", "the embedded store key is malformed: invalid base64"},
      // 42 bytes, but the algorithm tag is not "Ed".
      {std::string(56, 'A'),
       "the embedded store key is malformed: unsupported signature algorithm"},
  };
  for (const auto& c : cases) {
    auto key = decode_catalog_key(c.text);
    ASSERT_FALSE(key) << c.text;
    EXPECT_EQ(key.error().message(), c.error);
  }
}

TEST(StoreClient, OpeningNeedsASemanticAppVersion) {
  for (const char* good : {"1.5.0", "0.0.1-rc.1+build.7"})
    EXPECT_TRUE(is_semantic_version(good)) << good;
  // In turn: no patch number, a leading zero, an empty pre-release part, a prefix letter, and
  // nothing at all.
  for (const char* bad : {"1.5", "01.5.0", "1.5.0-", "v1.5.0", ""})
    EXPECT_FALSE(is_semantic_version(bad)) << bad;
  auto client = StoreClient::open("/nowhere", nullptr, nullptr, {.app_version = "1.5"});
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().message(),
            "KORVEL_STORE_ENDPOINT is not a usable base URL: app version is not SemVer: \"1.5\" is "
            "not major.minor.patch");
}

TEST(StoreClient, OpeningNeedsAnEndpointEndingInASlash) {
  auto client = StoreClient::open("/nowhere", nullptr, nullptr,
                                  {.endpoint = "https://store.test/v1", .app_version = "1.5.0"});
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().message(),
            "KORVEL_STORE_ENDPOINT is not a usable base URL: https://store.test/v1 must end with "
            "a slash");
  // Only the final slash differs from the refused call, so it alone decides.
  EXPECT_TRUE(StoreClient::open("/nowhere", nullptr, nullptr,
                                {.endpoint = "https://store.test/v1/", .app_version = "1.5.0"}));
}

}  // namespace
}  // namespace korvel::store
