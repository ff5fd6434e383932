// The receipts file store/installed.json: what the store installed, where it came from and
// what exactly was written, for every store-installed plugin and theme. An item without a
// receipt is the user's own.
//
// The three file operations take no lock; every read-modify-write cycle of the file runs
// under the receipts lock of StoreLocks (locks.hpp), which the callers hold.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/folder_digest.hpp"
#include "core/json/record.hpp"

namespace korvel::store {

struct BlockedState {
  std::string reason;
  std::optional<std::string> version;  // none: the block covers every version
  std::string catalog_generated_at;
  bool operator==(const BlockedState&) const = default;
};

struct PluginReceipt {
  std::int64_t repo_id = 0;
  std::string name_with_owner;
  std::string path;
  std::string version;
  std::string commit;
  std::string tree_oid;
  std::string installed_digest;
  std::uint64_t installed_at = 0;  // Unix milliseconds
  std::optional<BlockedState> blocked;
  bool deactivated_by_store = false;
};

struct ThemeReceipt {
  std::int64_t repo_id = 0;
  std::string name_with_owner;
  std::string path;
  std::string version;
  std::string commit;
  std::string source_sha256;
  std::string written_sha256;
  std::uint64_t installed_at = 0;
  std::optional<BlockedState> blocked;
};

struct Receipts {
  std::uint32_t schema = 1;  // kept as read, never checked
  std::map<std::string, PluginReceipt> plugins;
  std::map<std::string, ThemeReceipt> themes;
};

// Now in whole milliseconds since the Unix epoch: 0 before it, the largest value when the
// count does not fit.
std::uint64_t unix_millis_now();

}  // namespace korvel::store

namespace korvel::json {

template <>
struct RecordTraits<store::BlockedState> {
  static constexpr std::string_view name = "BlockedState";
  static constexpr bool skip_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(
      required_field("reason", &store::BlockedState::reason),
      field("version", &store::BlockedState::version),
      required_field("catalogGeneratedAt", &store::BlockedState::catalog_generated_at));
};

template <>
struct RecordTraits<store::PluginReceipt> {
  using R = store::PluginReceipt;
  static constexpr std::string_view name = "PluginReceipt";
  static constexpr bool skip_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(
      required_field("repoId", &R::repo_id), required_field("nameWithOwner", &R::name_with_owner),
      required_field("path", &R::path), required_field("version", &R::version),
      required_field("commit", &R::commit), required_field("treeOid", &R::tree_oid),
      required_field("installedDigest", &R::installed_digest),
      required_field("installedAt", &R::installed_at),
      field("blocked", &R::blocked, {}, Omit::kWhenUnset),
      field("deactivatedByStore", &R::deactivated_by_store));
};

template <>
struct RecordTraits<store::ThemeReceipt> {
  using R = store::ThemeReceipt;
  static constexpr std::string_view name = "ThemeReceipt";
  static constexpr bool skip_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(
      required_field("repoId", &R::repo_id), required_field("nameWithOwner", &R::name_with_owner),
      required_field("path", &R::path), required_field("version", &R::version),
      required_field("commit", &R::commit), required_field("sourceSha256", &R::source_sha256),
      required_field("writtenSha256", &R::written_sha256),
      required_field("installedAt", &R::installed_at),
      field("blocked", &R::blocked, {}, Omit::kWhenUnset));
};

template <>
struct RecordTraits<store::Receipts> {
  using R = store::Receipts;
  static constexpr std::string_view name = "Receipts";
  static constexpr bool skip_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(
      field("schema", &R::schema), field("plugins", &R::plugins), field("themes", &R::themes));
};

}  // namespace korvel::json

namespace korvel::store::receipts {

// Whether a plugin id or theme name may become part of a path: non-empty, [a-z0-9-] only.
bool is_valid_key(std::string_view key);

// store/installed.json under the data root.
std::filesystem::path receipts_path(const std::filesystem::path& data_root);

// Reads the file strictly: a missing file gives empty receipts (schema 1); an unreadable
// file fails with the system's error, an unparsable one with the JSON reader's message
// (problem, line and column) as an error of kind "other". Changes nothing.
[[nodiscard]] std::expected<Receipts, base::IoError> read_receipts(
    const std::filesystem::path& data_root);

// The exact text written: two-space pretty layout, records in their declared key order,
// maps in byte order of their keys, one line feed at the end.
[[nodiscard]] std::expected<std::string, base::IoError> encode_receipts(const Receipts& receipts);

// Writes the whole file atomically (creating store/); a failure leaves the old file.
[[nodiscard]] std::expected<void, base::IoError> write_receipts(
    const std::filesystem::path& data_root, const Receipts& receipts);

// The tolerant read: as read_receipts, but a failure is logged as a warning and gives empty
// receipts; the broken file is left as it is for the user to repair.
Receipts load_receipts(const std::filesystem::path& data_root);

// The folder digest that receipts and the install journal record.
inline std::expected<std::string, base::IoError> folder_digest(
    const std::filesystem::path& folder) {
  return base::folder_digest(folder);
}

// Drops a removed plugin's receipt and deletes store/backups/<id>; true when a receipt was
// there and taken out (also when writing the file then failed, which is logged). While a
// store recovery is pending it keeps both and returns false, unless the pending journal is
// the caller's own (the roll-back of a failed first install). Never fails; an unreadable file
// is never overwritten. Blocking; the caller holds the receipts lock.
bool drop_plugin_receipt(const std::filesystem::path& data_root, std::string_view plugin_id,
                         bool journal_is_callers = false);

// Drops a removed theme's receipt, if any. Never fails. Blocking; the caller holds the
// receipts lock.
void drop_theme_receipt(const std::filesystem::path& data_root, std::string_view theme_name);

// Whether plugins/<id> no longer has the digest its receipt recorded. A folder that cannot
// be digested counts as not modified (logged at debug level). Blocking.
bool plugin_folder_modified(const std::filesystem::path& data_root, std::string_view plugin_id,
                            std::string_view installed_digest);

}  // namespace korvel::store::receipts

namespace korvel::store::refresh {

// Valid plugin ids (non-empty, [a-z0-9-]) with a receipt whose plugins/<id> is not a
// folder, in ascending order.
std::vector<std::string> vanished_plugins(const std::filesystem::path& data_root,
                                          const Receipts& receipts);
// Valid theme names with a receipt whose themes/<name>.json is not a regular file.
std::vector<std::string> vanished_themes(const std::filesystem::path& data_root,
                                         const Receipts& receipts);

}  // namespace korvel::store::refresh
