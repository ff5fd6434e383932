// The store's install journal store/transaction.json: written before a plugin's folder is
// swapped, deleted once the new receipt is saved. While it exists, installs and plugin
// removals are refused, and the next start-up either completes the install or puts the
// previous version back (recover).
//
// Also the two folders that go with it: store/backups/<id> (the previous version of a plugin)
// and store/staging (work area of installs, emptied at every start).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/error.hpp"
#include "core/store/error.hpp"
#include "core/store/receipts.hpp"

namespace korvel::store {

struct Journal {
  std::string id;                        // the plugin whose folder plugins/<id> is being replaced
  bool had_previous = false;             // plugins/<id> was a folder: the swap backs it up
  std::optional<PluginReceipt> receipt;  // the new receipt; none for a local ZIP install
  // The new code's digest when it is not inside `receipt` (local ZIP installs).
  std::optional<std::string> installed_digest;
  std::optional<PluginReceipt> previous_receipt;

  // The digest that marks the new code as fully in place; empty (never a digest) when the
  // journal carries none.
  std::string expected_digest() const;
};

}  // namespace korvel::store

namespace korvel::json {

template <>
struct RecordTraits<store::Journal> {
  using R = store::Journal;
  static constexpr std::string_view name = "Journal";
  static constexpr bool skip_unknown_fields = true;
  static constexpr auto fields =
      std::make_tuple(required_field("id", &R::id), required_field("hadPrevious", &R::had_previous),
                      field("receipt", &R::receipt), field("installedDigest", &R::installed_digest),
                      field("previousReceipt", &R::previous_receipt));
};

}  // namespace korvel::json

namespace korvel::store::journal {

// store/transaction.json under the data root.
std::filesystem::path journal_path(const std::filesystem::path& data_root);
// store/backups/<id> under the data root.
std::filesystem::path backup_dir(const std::filesystem::path& data_root, std::string_view id);
// store/staging under the data root.
std::filesystem::path staging_dir(const std::filesystem::path& data_root);

// True while store/transaction.json exists (a link of that name counts, even a dangling
// one), or when its existence cannot be determined for any reason other than "not found".
bool recovery_pending(const std::filesystem::path& data_root);

// Nothing, or while a recovery is pending an error of kind "other" reading "store recovery is
// pending; preserve store/transaction.json and backups, resolve the recovery error in the log
// and restart korvel before installing or removing plugins". Changes nothing.
[[nodiscard]] std::expected<void, base::IoError> ensure_no_pending_recovery(
    const std::filesystem::path& data_root);

// The journal's file text: two-space indentation, keys in declared order, null for absent
// values, no line feed at the end.
[[nodiscard]] std::expected<std::string, base::IoError> encode_journal(const Journal& journal);

// Writes the journal atomically (creating store/). Fails without touching anything while a
// journal is already there ("begin a store transaction"), or with the write's error.
[[nodiscard]] std::expected<void, StoreError> begin(const std::filesystem::path& data_root,
                                                    const Journal& journal);

// Deletes the journal; any failure, "not found" included, is an error.
[[nodiscard]] std::expected<void, StoreError> clear(const std::filesystem::path& data_root);

// Start-up's recovery, before any plugin or store service runs. It first removes the
// temporary files of atomic writes a crash left in store/ and themes/. Without a journal it
// only empties store/staging and returns none. With one it completes the install when plugins/<id>
// holds the new code (by digest), else puts the backup back when the folder is missing and
// there was a previous version; then sets the plugin's receipt to match, deletes the journal
// and empties store/staging, and returns the id. Any failure returns at once and leaves the
// journal, the backup, the plugin folder and the staging area as they are. A staging area
// that cannot be emptied is only a warning. Blocking.
[[nodiscard]] std::expected<std::optional<std::string>, StoreError> recover(
    const std::filesystem::path& data_root);

}  // namespace korvel::store::journal
