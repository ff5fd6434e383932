/*
 * Opens store clients on a scratch folder and checks what they take from the cache files, then
 * checks how semantic versions are ordered. The cache tests write a catalog, its signature and its
 * metadata by hand, open a client over them, and look at its state and at which files remain.
 * Nothing here runs a refresh, so neither a config nor network access is needed.
 */
#include "core/store/client.hpp"

#include <gtest/gtest.h>

#include "core/base/sha256.hpp"
#include "tests/support/store_fixture.hpp"

namespace korvel::store {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

class CatalogCache : public ::testing::Test {
 protected:
  // The client trusts the key of this fixture's own signer, so only catalogs signed by `signer_`
  // can verify. Each call opens a new client on the same folder, as a restart would.
  std::shared_ptr<StoreClient> open() {
    auto key = decode_catalog_key(signer_.public_key());
    EXPECT_TRUE(key);
    auto client = StoreClient::open(
        root_.path(), nullptr, nullptr,
        {.endpoint = "https://store.test/", .app_version = "1.5.0", .catalog_key = *key});
    EXPECT_TRUE(client);
    return *client;
  }
  // An empty signature or metadata text means that the file is not written; one left by an earlier
  // call stays in place.
  void cache(std::string_view bytes, std::string_view signature, std::string_view meta) {
    fs::create_directories(root_ / "store");
    write_file(catalog_cache_path(root_.path()), bytes);
    if (!signature.empty()) write_file(catalog_signature_path(root_.path()), signature);
    if (!meta.empty()) write_file(catalog_meta_path(root_.path()), meta);
  }

  testing::ScratchDir root_;
  testing::CatalogSigner signer_;
  const std::string bytes_ = testing::catalog_json({{.id = "clock"}});
};

TEST_F(CatalogCache, NoCacheStartsUnavailableAndCreatesNothing) {
  EXPECT_EQ(open()->catalog_state(), CatalogState::kUnavailable);
  EXPECT_FALSE(fs::exists(root_ / "store"));

  // A catalog without a signature counts as no cache at all: it is neither held nor deleted,
  // unlike one whose signature fails.
  cache(bytes_, "", "");
  auto state = open()->state();
  EXPECT_EQ(state.catalog_state, CatalogState::kUnavailable);
  EXPECT_FALSE(state.catalog);
  EXPECT_TRUE(fs::exists(catalog_cache_path(root_.path())));
}

TEST_F(CatalogCache, AVerifiedCacheIsHeldAsStaleWithItsMetadata) {
  struct Case {
    std::string name, meta;
    std::optional<std::string> etag;
    std::optional<std::uint64_t> fetched_at;
  };
  // Bad metadata never costs the catalog itself. Text that does not parse, or that repeats a key,
  // loses both values, while a bad tag loses only the tag and keeps the fetch time 9.
  const Case cases[] = {
      {"extra key", "{\"etag\":\"\\\"v1\\\"\",\"fetchedAt\":1700,\"x\":[1]}", "\"v1\"", 1700},
      {"array form", "[\"w/2\",5]", "w/2", 5},
      {"corrupt", "{\"etag\":", std::nullopt, std::nullopt},
      {"duplicate key", "{\"etag\":\"a\",\"etag\":\"b\"}", std::nullopt, std::nullopt},
      // A tag that is not a header value would be refused by every request it went into.
      {"line break in the tag", "{\"etag\":\"a\\r\\nX-Injected: 1\",\"fetchedAt\":9}", std::nullopt,
       9},
  };
  for (const auto& c : cases) {
    cache(bytes_, signer_.sign(bytes_), c.meta);
    auto state = open()->state();
    EXPECT_EQ(state.catalog_state, CatalogState::kStale) << c.name;
    ASSERT_TRUE(state.catalog) << c.name;
    EXPECT_EQ(state.catalog->items.at(0).common().id, "clock");
    EXPECT_EQ(state.catalog_digest, base::sha256_hex(bytes_));
    EXPECT_EQ(state.etag, c.etag) << c.name;
    EXPECT_EQ(state.fetched_at, c.fetched_at) << c.name;
    // Opening leaves the metadata file as it was, even where its content was rejected.
    EXPECT_EQ(read_file(catalog_meta_path(root_.path())), c.meta) << c.name;
  }
}

TEST_F(CatalogCache, ACacheThatNoLongerVerifiesIsDeleted) {
  testing::CaptureLogs logs;
  // The added space leaves the JSON valid, so only the signature can give the change away.
  cache(bytes_ + " ", signer_.sign(bytes_), "{}");
  EXPECT_EQ(open()->catalog_state(), CatalogState::kUnavailable);
  for (const auto& path : {catalog_cache_path(root_.path()), catalog_signature_path(root_.path()),
                           catalog_meta_path(root_.path())}) {
    EXPECT_FALSE(fs::exists(path)) << path;
  }
  auto events = logs.with_message("discarding the cached catalog; it no longer verifies");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::kWarn);
  EXPECT_EQ(events[0].target, "korvel_core::store::refresh");
  EXPECT_EQ(events[0].field("path"), catalog_cache_path(root_.path()).string());
  EXPECT_EQ(events[0].field("error"),
            "catalog signature rejected (signature verification failed); the catalog was "
            "altered or signed by another key");
}

}  // namespace
}  // namespace korvel::store

namespace korvel::store {
namespace {

TEST(SemanticVersions, OrderByPrecedence) {
  // Each version is lower than the next.
  const char* ascending[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                             "1.0.1",        "1.9.0",         "1.10.0",           "2.0.0"};
  // Neighbours are compared in both directions. `beta.2` before `beta.11` shows that numeric
  // identifiers compare as numbers, not as text.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_EQ(compare_semantic_versions(ascending[i], ascending[i + 1]), std::strong_ordering::less)
        << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(compare_semantic_versions(ascending[i + 1], ascending[i]),
              std::strong_ordering::greater)
        << ascending[i + 1] << " > " << ascending[i];
  }
  EXPECT_EQ(compare_semantic_versions("1.0.0+build.1", "1.0.0+other"), std::strong_ordering::equal);
  EXPECT_EQ(compare_semantic_versions("1.0", "1.0.0"), std::nullopt);
}

}  // namespace
}  // namespace korvel::store
