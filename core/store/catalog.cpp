/*
 * Turns the bytes of a signed catalog into a Listing and finds the block entry that applies to an
 * item. parse_verified_catalog checks the signature first, then read_listing parses the same
 * bytes, and the schema number is compared last, so an unverified document is never parsed. During
 * parsing, skip_unread drops unread members of the listing and its block entries, while
 * Codec<store::Entry> reads each item in two passes: its plugin or theme payload, then the part
 * both kinds share.
 */
#include "core/store/catalog.hpp"

#include <array>

#include "core/json/document.hpp"
#include "core/json/value.hpp"
#include "core/sign/minisign.hpp"
#include "core/store/catalog_tables.hpp"

namespace korvel::json {

namespace {

constexpr std::string_view kKind = "kind";

// What the chosen payload reads of an item besides the common part, in table order.
struct PluginPayload {
  // The wrapper type selects the catalog's own runtime reader, which also takes an object form;
  // the item reader unwraps it into a plain PluginRuntime.
  store::CatalogRuntime runtime;
  store::PluginSource source;
};
struct ThemePayload {
  store::ThemeSource source;
};

}  // namespace

template <>
struct RecordTraits<PluginPayload> {
  using R = PluginPayload;
  static constexpr std::string_view name = "PluginEntry";
  static constexpr auto fields =
      std::make_tuple(required_field("runtime", &R::runtime), required_field("source", &R::source));
};
template <>
struct RecordTraits<ThemePayload> {
  using R = ThemePayload;
  static constexpr std::string_view name = "ThemeEntry";
  static constexpr auto fields = std::make_tuple(required_field("source", &R::source));
};

namespace {

// An object node holding the members of `item` (without the tag) whose names `keep` takes.
template <class Keep>
Node members_of(const Node& item, Keep keep) {
  // Members keep their document order, and a repeated name is copied each time, so the record
  // reader still sees the duplicate.
  Node out;
  out.kind = Kind::kObject;
  out.begin = item.begin;
  out.end = item.end;
  for (const auto& m : item.members) {
    if (m.key != kKind && keep(m.key)) out.members.push_back(m);
  }
  return out;
}

// Reads the payload record and the common part from the members set aside. The item was
// gathered whole before, so every failure here stands at the item's end.
template <class Payload>
TextResult read_payload(const Node& item, Payload& payload, store::EntryCommon& common) {
  // Keeps the message but replaces the position: a `source` without `commit` is reported at the
  // end of the item, not inside `source`.
  auto at_end = [&](TextResult r) -> TextResult {
    if (!r) return fail_at(std::move(r.error().message), item.end);
    return r;
  };
  const auto& own = field_keys<Payload>();
  auto own_members = members_of(item, [&](std::string_view key) {
    return std::find(own.begin(), own.end(), key) != own.end();
  });
  // The payload goes first, so an item with faults in both parts reports the payload's.
  auto r = at_end(Codec<Payload>::read(own_members, payload));
  if (!r) return r;
  const auto& names = field_keys<store::EntryCommon>();
  auto common_members = members_of(item, [&](std::string_view key) {
    return std::find(names.begin(), names.end(), key) != names.end();
  });
  return at_end(Codec<store::EntryCommon>::read(common_members, common));
}

}  // namespace

TextResult Codec<store::Entry>::read(const Node& n, store::Entry& out) {
  using store::ItemKind;
  constexpr std::string_view kExpected = "internally tagged enum Entry";
  std::optional<ItemKind> kind;
  if (n.kind == Kind::kArray) {
    if (n.items.empty()) return fail_at(missing_field(kKind), n.end - 1);
    ItemKind tag{};
    auto r = Codec<ItemKind>::read(n.items.front(), tag);
    if (!r) return r;
    // The payloads have no array form.
    return fail_at(invalid_type("sequence", tag == ItemKind::kPlugin ? "struct PluginEntry"
                                                                     : "struct ThemeEntry"),
                   n.end);
  }
  if (n.kind != Kind::kObject) return fail_type(n, kExpected);
  // The tag may stand anywhere among the members, and the loop runs on after finding it so that a
  // second `kind` is caught.
  for (const auto& m : n.members) {
    if (m.key != kKind) continue;
    if (kind) return fail_at(duplicate_field(kKind), m.key_end);
    if (m.value.kind != Kind::kString) return fail_type(m.value, "variant identifier");
    auto v = enum_from_name<ItemKind>(m.value.text);
    if (!v) return fail_at(unknown_variant(m.value.text, enum_names<ItemKind>()), m.value.end);
    kind = *v;
  }
  if (!kind) return fail_at(missing_field(kKind), n.end);
  if (*kind == ItemKind::kPlugin) {
    PluginPayload payload;
    store::EntryCommon common;
    auto r = read_payload(n, payload, common);
    if (!r) return r;
    // `out` is assigned only after both parts were read, so a failed read leaves it as it was.
    out.item =
        store::PluginEntry{std::move(common), payload.runtime.value, std::move(payload.source)};
    return {};
  }
  ThemePayload payload;
  store::EntryCommon common;
  auto r = read_payload(n, payload, common);
  if (!r) return r;
  out.item = store::ThemeEntry{std::move(common), std::move(payload.source)};
  return {};
}

}  // namespace korvel::json

namespace korvel::store {

std::string_view item_kind_name(ItemKind kind) {
  return kind == ItemKind::kPlugin ? "plugin" : "theme";
}

// Versions are compared as exact text: an entry for "1.0" does not match "1.0.0", while one
// without a version matches both. The result points into listing.blocklist, so the Listing must
// outlive it; nullptr means no entry applies.
const BlockEntry* find_block(const Listing& listing, ItemKind kind, std::string_view id,
                             std::string_view version) {
  for (const auto& block : listing.blocklist) {
    if (block.kind == kind && block.id == id && (!block.version || *block.version == version))
      return &block;
  }
  return nullptr;
}

namespace catalog {

namespace {

bool named(std::string_view key, std::initializer_list<std::string_view> names) {
  for (auto n : names)
    if (n == key) return true;
  return false;
}

// Members the Listing or a block entry does not name are skipped whatever their depth; the
// items are kept whole, because an item is gathered before its payload is read.
bool skip_unread(std::span<const json::PathStep> parents, std::string_view key) {
  if (parents.empty()) return !named(key, {"schema", "generatedAt", "items", "blocklist"});
  // A block entry lies two steps down: the blocklist, then an element. The first step is a key
  // when the listing is an object, or index 3 when it is an array, because blocklist is the fourth
  // field of the Listing table; the two must change together.
  bool in_blocklist = parents.size() == 2 && parents[1].element &&
                      ((!parents[0].element && parents[0].key == "blocklist") ||
                       (parents[0].element && parents[0].index == 3));
  if (in_blocklist) return !named(key, {"kind", "id", "reason", "version"});
  return false;
}

}  // namespace

std::expected<Listing, std::string> read_listing(std::string_view bytes) {
  json::ReadOptions options;
  options.skip_member = skip_unread;
  return json::read_text<Listing>(bytes, options);
}

std::expected<ItemKind, std::string> read_item_kind(std::string_view text) {
  return json::read_text<ItemKind>(text);
}

std::expected<Listing, CatalogError> parse_verified_catalog(std::string_view bytes,
                                                            std::string_view signature,
                                                            const CatalogPublicKey& key) {
  auto signature_error = [](std::string detail) {
    return std::unexpected(CatalogError{CatalogError::Kind::kSignature, std::move(detail)});
  };
  auto decoded = sign::decode_signature(signature);
  if (!decoded) return signature_error(decoded.error());
  auto verified = sign::verify(bytes, *decoded, sign::PublicKey{key.key_id, key.ed25519},
                               sign::Legacy::kRefuse);
  if (!verified) return signature_error(verified.error());
  auto listing = read_listing(bytes);
  if (!listing) return std::unexpected(CatalogError{CatalogError::Kind::kParse, listing.error()});
  // A document without `schema` keeps the default 1 and passes; 2 is refused with an empty detail,
  // because the message is built from the number.
  if (listing->schema != 1) {
    return std::unexpected(CatalogError{CatalogError::Kind::kSchema, {}, listing->schema});
  }
  return std::move(*listing);
}

}  // namespace catalog

}  // namespace korvel::store
