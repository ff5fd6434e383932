#include "core/store/catalog_key.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <vector>

namespace korvel::store {

// Its private half signs the catalog the default store endpoint serves.
const std::string_view kEmbeddedCatalogKey =
    "RWRcKKApe94MV1rzwLyCFjd0EFavS6k8mNj7UKvyYG5I3gbA9m9evFoe";

std::string CatalogError::message() const {
  return "the embedded store key is malformed: " + detail;
}

std::string CatalogError::debug_string() const { return "Key(\"" + detail + "\")"; }

std::expected<CatalogPublicKey, CatalogError> decode_catalog_key(std::string_view text) {
  auto fail = [](std::string why) {
    return std::unexpected(CatalogError{CatalogError::Kind::kKey, std::move(why)});
  };
  while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t'))
    text.remove_suffix(1);
  if (text.size() != 56)
    return fail("expected 56 base64 characters, found " + std::to_string(text.size()));
  bool alphabet = std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
  });
  if (!alphabet) return fail("invalid base64");
  std::vector<unsigned char> out(42 + 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return fail("invalid base64");
  // EVP_DecodeBlock counts the padding as zero bytes: 56 characters with one '=' give 42.
  std::size_t padding = static_cast<std::size_t>(std::count(text.end() - 2, text.end(), '='));
  std::size_t length = static_cast<std::size_t>(n) - padding;
  if (length != 42) return fail("expected 42 bytes, found " + std::to_string(length));
  if (out[0] != 'E' || out[1] != 'd') return fail("unsupported signature algorithm");
  CatalogPublicKey key;
  std::copy_n(out.begin() + 2, 8, key.key_id.begin());
  std::copy_n(out.begin() + 10, 32, key.ed25519.begin());
  return key;
}

}  // namespace korvel::store
