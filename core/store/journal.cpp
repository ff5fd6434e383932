/*
 * Makes a plugin install survive being interrupted. begin writes a journal describing the change,
 * clear deletes it once the change is complete, and recover finishes or undoes whatever a leftover
 * journal describes. The journal's presence on disk is the only sign of an open transaction: while
 * it exists begin refuses to start another, so it has to be removed last.
 */
#include "core/store/journal.hpp"

#include <unistd.h>

#include <system_error>

#include "core/base/atomic_file.hpp"
#include "core/base/fs_tree.hpp"
#include "core/base/log.hpp"
#include "core/store/error.hpp"

namespace korvel::store {

// The journal's own digest wins over the one in its receipt; with neither, the result is an empty
// string.
std::string Journal::expected_digest() const {
  if (installed_digest) return *installed_digest;
  if (receipt) return receipt->installed_digest;
  return {};
}

}  // namespace korvel::store

namespace korvel::store::journal {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "korvel_core::store::journal";

constexpr std::string_view kPending =
    "store recovery is pending; preserve store/transaction.json and backups, resolve the "
    "recovery error in the log and restart korvel before installing or removing plugins";

base::IoError from_code(const std::error_code& ec) { return base::IoError{ec, {}}; }

// Empties the staging area: a link named staging loses only the link.
void clear_staging(const fs::path& data_root) {
  fs::path staging = staging_dir(data_root);
  std::error_code ec;
  if (!fs::exists(staging, ec)) return;
  // A failure here is only logged, so leftover staging files do not make recovery fail.
  if (auto removed = base::remove_tree(staging); !removed) {
    auto path = shown_path(staging);
    auto error = removed.error().message();
    log::warn(kTarget, "could not clear the store staging area",
              {{"path", path}, {"error", error}});
  }
}

// Decides from the plugin folder whether the install had finished, brings folder and receipt into
// agreement, and returns the plugin id. Each error return leaves the journal in place, so recovery
// stays pending and the next run starts over from the same record.
std::expected<std::string, StoreError> replay(const fs::path& data_root) {
  const fs::path journal_file = journal_path(data_root);
  auto text = base::read_whole_file(journal_file);
  if (!text)
    return std::unexpected(
        StoreError::io("read the pending install journal", journal_file, text.error()));
  auto decoded = json::read_text<Journal>(*text);
  if (!decoded)
    return std::unexpected(StoreError::io(
        "decode the pending install journal; preserve it and its backup for recovery", journal_file,
        base::IoError::other(decoded.error())));
  const Journal& journal = *decoded;
  // The id becomes a path component under plugins and backups, so it is checked before either path
  // is built.
  if (!receipts::is_valid_key(journal.id))
    return std::unexpected(StoreError::InvalidId{journal.id});

  const fs::path folder = data_root / "plugins" / journal.id;
  const fs::path backup = backup_dir(data_root, journal.id);
  std::error_code ec;
  bool is_folder = fs::is_directory(folder, ec);
  if (!is_folder) {
    // Tells an absent folder, which can be restored, from something else in its place.
    // symlink_status does not follow links, so a dangling link counts as an obstruction and is not
    // overwritten.
    auto entry = fs::symlink_status(folder, ec);
    if ((ec && ec != std::errc::no_such_file_or_directory) || fs::exists(entry))
      return std::unexpected(StoreError::io(
          "recover the plugin; preserve the journal, resolve the non-directory obstruction and "
          "restart korvel",
          folder, base::IoError::other("the plugin path is not a readable directory")));
  }

  bool finished = false;
  if (is_folder) {
    auto digest = receipts::folder_digest(folder);
    if (!digest)
      return std::unexpected(
          StoreError::io("read the plugin during store recovery", folder, digest.error()));
    // A match means the new files are completely in place. Any other content is taken as the state
    // before the install.
    finished = *digest == journal.expected_digest();
  }

  const fs::path receipts_file = receipts::receipts_path(data_root);
  auto receipts = receipts::read_receipts(data_root);
  if (!receipts)
    return std::unexpected(
        StoreError::io("read receipts during store recovery", receipts_file, receipts.error()));

  // An empty optional removes the plugin's entry, so no receipt remains for a plugin that the
  // store did not install.
  auto set_receipt = [&](const std::optional<PluginReceipt>& receipt) {
    if (receipt) {
      receipts->plugins.insert_or_assign(journal.id, *receipt);
    } else {
      receipts->plugins.erase(journal.id);
    }
  };
  if (finished) {
    log::info(kTarget, "completing an interrupted store install", {{"plugin", journal.id}});
    set_receipt(journal.receipt);
  } else {
    // The old folder was moved away but the new one never arrived. If a folder is present with
    // another digest, it stays as it is and only its receipt is put back.
    if (!is_folder && journal.had_previous) {
      // Checked before anything is changed, so a lost backup stops recovery with the journal
      // intact.
      if (!fs::is_directory(backup, ec))
        return std::unexpected(StoreError::io(
            "restore the previous plugin; preserve the journal and recover its backup directory "
            "before restarting korvel",
            backup, base::IoError::other("the backup directory is missing or unreadable")));
      constexpr std::string_view kRestore =
          "restore the previous plugin from backup; resolve the filesystem error and restart "
          "korvel";
      fs::create_directories(data_root / "plugins", ec);
      if (ec) return std::unexpected(StoreError::io(std::string(kRestore), backup, from_code(ec)));
      // The rename uses up the backup. If the process dies right after it, the next replay finds
      // the folder in place, skips this branch and still puts the previous receipt back.
      fs::rename(backup, folder, ec);
      if (ec) return std::unexpected(StoreError::io(std::string(kRestore), backup, from_code(ec)));
      log::warn(kTarget, "restored the previous version after an interrupted store install",
                {{"plugin", journal.id}});
      // Lets the next statement pick the previous receipt instead of erasing the entry.
      is_folder = true;
    }
    // With no folder and no previous version, the plugin was new and never landed, so its entry is
    // erased.
    set_receipt(is_folder ? journal.previous_receipt : std::nullopt);
  }

  // Receipts are saved before the journal is cleared. In the reverse order, a crash between the
  // two would leave an outdated receipt and nothing to correct it.
  if (auto written = receipts::write_receipts(data_root, *receipts); !written)
    return std::unexpected(StoreError::io(
        "save receipts during store recovery; resolve the write error and restart korvel",
        receipts_file, written.error()));
  if (auto cleared = clear(data_root); !cleared) return std::unexpected(cleared.error());
  return journal.id;
}

}  // namespace

fs::path journal_path(const fs::path& data_root) {
  return data_root / "store" / "transaction.json";
}

fs::path backup_dir(const fs::path& data_root, std::string_view id) {
  return data_root / "store" / "backups" / std::string(id);
}

fs::path staging_dir(const fs::path& data_root) { return data_root / "store" / "staging"; }

// Errs towards pending: a journal that is a dangling link, or whose status cannot be read, still
// counts. Only a definite "no such file" means there is none.
bool recovery_pending(const fs::path& data_root) {
  std::error_code ec;
  bool exists = fs::exists(fs::symlink_status(journal_path(data_root), ec));
  return exists || (ec && ec != std::errc::no_such_file_or_directory);
}

std::expected<void, base::IoError> ensure_no_pending_recovery(const fs::path& data_root) {
  if (recovery_pending(data_root))
    return std::unexpected(base::IoError::other(std::string(kPending)));
  return {};
}

std::expected<std::string, base::IoError> encode_journal(const Journal& journal) {
  auto text = json::write_text(journal, json::Layout::kPretty);
  if (!text) return std::unexpected(base::IoError::other(std::move(text).error()));
  return std::move(*text);
}

// Has to succeed before the plugin folder is touched, because replay can undo only what a journal
// on disk describes.
std::expected<void, StoreError> begin(const fs::path& data_root, const Journal& journal) {
  const fs::path path = journal_path(data_root);
  // Writing over a leftover journal would destroy the only record of the earlier interrupted
  // install.
  if (auto pending = ensure_no_pending_recovery(data_root); !pending)
    return std::unexpected(StoreError::io("begin a store transaction", path, pending.error()));
  auto text = encode_journal(journal);
  if (!text) return std::unexpected(StoreError::io("encode", path, text.error()));
  if (auto written = base::write_atomic(path, *text); !written)
    return std::unexpected(StoreError::io("write", path, written.error()));
  return {};
}

std::expected<void, StoreError> clear(const fs::path& data_root) {
  const fs::path path = journal_path(data_root);
  // A missing journal is an error too. The errno is read straight after unlink, before another
  // call can change it.
  if (unlink(path.c_str()) != 0)
    return std::unexpected(
        StoreError::io("clear the completed install journal", path, base::IoError::from_errno({})));
  return {};
}

// Meant to run before other store work, since it deletes temporaries that a running write would
// still need. Returns the id of the replayed plugin, or nothing when no journal was pending.
std::expected<std::optional<std::string>, StoreError> recover(const fs::path& data_root) {
  // A kill during any atomic write of the store (journal, receipts, catalog cache) or of a
  // theme file leaves its temporary beside the target; nothing writes there yet.
  (void)base::remove_write_temporaries(data_root / "store", [](std::string_view) { return true; });
  (void)base::remove_write_temporaries(data_root / "themes", [](std::string_view target) {
    // ".json" has five characters, so the length check demands a name before the extension.
    return target.size() > 5 && target.ends_with(".json");
  });
  std::optional<std::string> replayed;
  if (recovery_pending(data_root)) {
    auto id = replay(data_root);
    // Returns before the staging area is cleared, so a failed recovery leaves those files where
    // they are.
    if (!id) return std::unexpected(std::move(id).error());
    replayed = std::move(*id);
  }
  clear_staging(data_root);
  return replayed;
}

}  // namespace korvel::store::journal
