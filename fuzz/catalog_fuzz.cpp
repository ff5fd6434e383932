// The store catalog: its reader on any bytes and, when the input holds a NUL, a signature
// (the text before it) checked over the bytes after it with the embedded key.
#include "core/store/catalog.hpp"
#include "core/store/catalog_key.hpp"
#include "fuzz/fuzz_target.hpp"

KORVEL_FUZZ_TARGET(catalog) {
  using namespace korvel::store;
  auto split = input.find('\0');
  if (split == std::string_view::npos) {
    (void)catalog::read_listing(input);
    (void)catalog::read_item_kind(input);
    (void)decode_catalog_key(input);
    return;
  }
  auto key = decode_catalog_key(kEmbeddedCatalogKey);
  if (!key) return;
  auto listing =
      catalog::parse_verified_catalog(input.substr(split + 1), input.substr(0, split), *key);
  if (!listing) (void)listing.error().message();
}
