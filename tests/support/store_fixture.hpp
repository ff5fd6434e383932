// What the store tests share: minisign key pairs made at test time with the minisign
// program, signatures over catalog bytes, catalog documents built from a few items, and the
// store's routes on a test HTTPS server.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/https_server.hpp"
#include "tests/support/testing.hpp"

namespace korvel::testing {

enum class SignatureForm : unsigned char { kPrehashed, kLegacy };

// A key pair in a scratch folder, made by `minisign -G` without a password.
class CatalogSigner {
 public:
  CatalogSigner();
  // The public key's base64 line, as a build embeds it.
  const std::string& public_key() const { return public_key_; }
  // The whole public-key file: its untrusted comment line and the key line.
  const std::string& public_key_file() const { return public_key_file_; }
  // The text of a signature file over exactly `content`.
  std::string sign(std::string_view content, SignatureForm form = SignatureForm::kPrehashed,
                   std::string_view trusted_comment = "timestamp:0") const;

 private:
  ScratchDir dir_;
  std::string public_key_;
  std::string public_key_file_;
};

// One catalog item as a JSON object text, with every required member filled from `id`.
struct CatalogItem {
  std::string kind = "plugin";  // "plugin" or "theme"
  std::string id;
  std::string version = "1.0.0";
  std::string detail_sha256 = std::string(64, '0');
  std::string extra;  // more members, written as is after the others ("\"icon\":null")
};
std::string catalog_item_json(const CatalogItem& item);

// {"schema":1,"generatedAt":…,"items":[…],"blocklist":[…]} with the given item and block
// entry texts.
std::string catalog_json(const std::vector<CatalogItem>& items,
                         const std::vector<std::string>& blocklist = {},
                         std::string_view generated_at = "2026-01-01T00:00:00Z");

// Serves `catalog` as /catalog-v1.json with `etag` (a request whose If-None-Match names it
// gets 304) and `signature` as /catalog-v1.json.sig, on whatever host the server is reached.
void serve_catalog(HttpsServer& server, std::string catalog, std::string signature,
                   std::optional<std::string> etag = std::nullopt);

}  // namespace korvel::testing
