/*
 * Words catalog errors for users and for debugging, and decodes the public key that
 * parse_verified_catalog takes. A decoding failure becomes a kKey error carrying the decoder's
 * message.
 */
#include "core/store/catalog_key.hpp"

#include "core/sign/minisign.hpp"

namespace korvel::store {

std::string CatalogError::message() const {
  switch (kind) {
    case Kind::kSignature:
      return "catalog signature rejected (" + detail +
             "); the catalog was altered or signed by another key";
    case Kind::kParse: return "catalog is not valid JSON: " + detail;
    case Kind::kSchema:
      return "catalog schema " + std::to_string(schema) +
             " is not supported (this korvel reads schema 1)";
    // kKey leaves the switch for the return below it, so every path returns a string while the
    // switch still lists each kind and needs no default.
    case Kind::kKey: break;
  }
  return "the embedded store key is malformed: " + detail;
}

std::string CatalogError::debug_string() const {
  switch (kind) {
    case Kind::kSignature: return "Signature(\"" + detail + "\")";
    case Kind::kParse: return "Parse(\"" + detail + "\")";
    case Kind::kSchema: return "Schema(" + std::to_string(schema) + ")";
    case Kind::kKey: break;
  }
  return "Key(\"" + detail + "\")";
}

std::expected<CatalogPublicKey, CatalogError> decode_catalog_key(std::string_view text) {
  auto key = sign::decode_public_key(text);
  if (!key) return std::unexpected(CatalogError{CatalogError::Kind::kKey, key.error()});
  return CatalogPublicKey{key->key_id, key->ed25519};
}

}  // namespace korvel::store
