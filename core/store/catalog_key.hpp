// The catalog's public key in its minisign text form: base64 of a two-byte algorithm tag
// ("Ed"), an eight-byte key id and a 32-byte Ed25519 public key.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace korvel::store {

struct CatalogPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> ed25519{};
};

// The key built into korvel, in text form: the build's KORVEL_CATALOG_KEY.
extern const std::string_view kEmbeddedCatalogKey;

// Why a catalog could not be taken: its signature, its text, its schema number, or the key
// built into korvel.
struct CatalogError {
  enum class Kind : std::uint8_t { kSignature, kParse, kSchema, kKey };
  Kind kind;
  std::string detail;        // the verifier's, reader's or decoder's message
  std::uint32_t schema = 0;  // the document's schema, for kSchema
  // "catalog signature rejected (<detail>); the catalog was altered or signed by another key",
  // "catalog is not valid JSON: <detail>", "catalog schema <n> is not supported (this korvel
  // reads schema 1)", "the embedded store key is malformed: <detail>".
  std::string message() const;
  std::string debug_string() const;  // "Key(\"<detail>\")", "Schema(2)"
};

// Decodes the text form (white space around it is ignored).
[[nodiscard]] std::expected<CatalogPublicKey, CatalogError> decode_catalog_key(
    std::string_view text);

}  // namespace korvel::store
