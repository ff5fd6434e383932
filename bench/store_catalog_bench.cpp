// Verifying and reading a signed catalog of 3,000 items, against its floor: libsodium's
// check of the same signature plus nlohmann's parse of the same bytes. Goal: within 1.5×.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <nlohmann/json.hpp>

#include "core/sign/minisign.hpp"
#include "core/store/catalog.hpp"
#include "tests/support/store_fixture.hpp"

namespace {

using namespace korvel;

// The signature holds for these exact bytes, so both benchmarks pass `bytes` on untouched; a
// document dumped again could differ and fail the check.
struct SignedCatalog {
  std::string bytes;
  std::string signature;
  store::CatalogPublicKey key;
};

// The local static builds the catalog on the first call and hands out the same object afterwards.
// Both benchmarks call this before their loops, so building and signing stay out of the timing.
const SignedCatalog& signed_catalog() {
  static const SignedCatalog catalog = [] {
    std::vector<testing::CatalogItem> items;
    for (int i = 0; i < 3000; ++i) {
      // Indexes 0, 4, 8 and so on become themes, which gives 750 themes and 2,250 plugins.
      items.push_back({.kind = i % 4 == 0 ? "theme" : "plugin",
                       .id = "item-" + std::to_string(i),
                       .extra = "\"description\":\"An item of the benchmark catalog.\","
                                "\"keywords\":[\"a\",\"b\"],\"screenshots\":[]"});
    }
    testing::CatalogSigner signer;
    SignedCatalog out;
    out.bytes = testing::catalog_json(items);
    out.signature = signer.sign(out.bytes);
    out.key = *store::decode_catalog_key(signer.public_key());
    return out;
  }();
  return catalog;
}

void BM_VerifyAndReadCatalog(benchmark::State& state) {
  const auto& c = signed_catalog();
  for (auto _ : state) {
    auto listing = store::catalog::parse_verified_catalog(c.bytes, c.signature, c.key);
    if (!listing) state.SkipWithError(listing.error().message().c_str());
    benchmark::DoNotOptimize(listing);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes.size()));
}
BENCHMARK(BM_VerifyAndReadCatalog)->Unit(benchmark::kMillisecond);

void BM_FloorSodiumAndNlohmann(benchmark::State& state) {
  const auto& c = signed_catalog();
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure.
  if (sodium_init() < 0) state.SkipWithError("sodium_init failed");
  auto signature = *sign::decode_signature(c.signature);
  for (auto _ : state) {
    // The signature is over the 64-byte unkeyed BLAKE2b hash of the catalog, not the catalog
    // itself, so the floor pays for hashing the bytes too.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(c.bytes.data()),
                       c.bytes.size(), nullptr, 0);
    int good = crypto_sign_verify_detached(signature.signature.data(), hash, sizeof hash,
                                           c.key.ed25519.data());
    // The second signature covers the first signature's bytes followed by the trusted comment, in
    // that order.
    std::string global(signature.signature.begin(), signature.signature.end());
    global += signature.trusted_comment;
    // Each check gives 0 on success and -1 on failure, so the OR is 0 only when both pass.
    good |= crypto_sign_verify_detached(signature.global_signature.data(),
                                        reinterpret_cast<const unsigned char*>(global.data()),
                                        global.size(), c.key.ed25519.data());
    if (good != 0) state.SkipWithError("signature did not verify");
    auto document = nlohmann::json::parse(c.bytes);
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes.size()));
}
BENCHMARK(BM_FloorSodiumAndNlohmann)->Unit(benchmark::kMillisecond);

}  // namespace
