// The store's catalog document: the listed plugins and themes with where their files come
// from, and the blocklist through which the store withdraws items. korvel reads the
// document only after its signature over the exact bytes checked out, and never writes one:
// the cached copy is the fetched bytes unchanged.
//
// A Listing never changes once read; share it freely between threads.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/store/catalog_key.hpp"

namespace korvel::store {

// What a catalog entry is: a plugin folder or a theme file. "plugin", "theme".
enum class ItemKind : std::uint8_t { kPlugin, kTheme };
std::string_view item_kind_name(ItemKind kind);

// How a plugin process is launched: the plugin manifest's `runtime`, which a catalog entry
// repeats.
enum class PluginRuntime : std::uint8_t {
  kPython,  // "python": Python with uv-managed inline dependencies; needs `entry`
  kExec,    // "exec": the manifest's `command` array, verbatim; needs a non-empty `command`
};

struct Requires {
  std::optional<std::string> korvel;  // minimum korvel version (SemVer)
  std::vector<std::string> os{"linux", "windows", "macos"};
  std::vector<std::string> external;  // programs the user installs themselves
};

struct Author {
  std::string login;
  std::string url;
};

struct Repository {
  std::int64_t id = 0;
  std::string url;
  std::string name_with_owner;  // "<owner>/<name>"
  std::optional<std::string> license;
  std::int64_t stars = 0;
  std::int64_t open_issues = 0;
  std::optional<std::string> pushed_at;
  bool archived = false;
};

struct PluginSource {
  std::string commit;
  std::string ref;
  std::string archive_url;
  std::string tree_oid;
  std::string manifest_sha256;
};

struct ThemeSource {
  std::string commit;
  std::string ref;
  std::string file_url;
  std::string sha256;
};

struct EntryCommon {
  std::string id;
  std::string name;
  std::string version;
  std::string description;
  std::vector<std::string> keywords;
  std::optional<std::string> icon;
  std::vector<std::string> screenshots;
  Requires requirements;  // "requires"
  Author author;
  Repository repo;
  std::string path;  // a plugin's folder ("." the root) or a theme's file in the repository
  std::string updated_at;
  std::string detail_sha256;  // of the item's detail file, 64 lowercase hex digits
};

struct PluginEntry {
  EntryCommon common;
  PluginRuntime runtime = PluginRuntime::kPython;
  PluginSource source;
};

struct ThemeEntry {
  EntryCommon common;
  ThemeSource source;
};

struct Entry {
  std::variant<PluginEntry, ThemeEntry> item;

  ItemKind kind() const { return item.index() == 0 ? ItemKind::kPlugin : ItemKind::kTheme; }
  const EntryCommon& common() const {
    return item.index() == 0 ? std::get<0>(item).common : std::get<1>(item).common;
  }
  const PluginEntry* plugin() const { return std::get_if<PluginEntry>(&item); }
  const ThemeEntry* theme() const { return std::get_if<ThemeEntry>(&item); }
};

struct BlockEntry {
  ItemKind kind = ItemKind::kPlugin;
  std::string id;
  std::string reason;
  std::optional<std::string> version;  // none: every version
};

struct Listing {
  std::uint32_t schema = 1;
  std::string generated_at;
  std::vector<Entry> items;
  std::vector<BlockEntry> blocklist;
};

// The first block entry that applies to the item of `kind`, `id` and `version`.
const BlockEntry* find_block(const Listing& listing, ItemKind kind, std::string_view id,
                             std::string_view version);

namespace catalog {

// Reads the document (any schema number). The error is the reader's message followed by
// " at line L column C".
[[nodiscard]] std::expected<Listing, std::string> read_listing(std::string_view bytes);

// Reads an ItemKind the way the catalog does ("plugin", or {"plugin":null}).
[[nodiscard]] std::expected<ItemKind, std::string> read_item_kind(std::string_view text);

// Checks the minisign signature over the exact bytes (prehashed signatures only), then reads
// them, then refuses a schema other than 1. Pure.
[[nodiscard]] std::expected<Listing, CatalogError> parse_verified_catalog(
    std::string_view bytes, std::string_view signature, const CatalogPublicKey& key);

}  // namespace catalog

}  // namespace korvel::store
