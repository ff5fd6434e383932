#include "core/store/journal.hpp"

#include <system_error>

#include "core/base/fs_tree.hpp"
#include "core/base/log.hpp"

namespace korvel::store::journal {

namespace fs = std::filesystem;

bool recovery_pending(const fs::path& data_root) {
  std::error_code ec;
  bool exists = fs::exists(fs::symlink_status(data_root / "store" / "transaction.json", ec));
  return exists || (ec && ec != std::errc::no_such_file_or_directory);
}

std::expected<std::optional<std::string>, StoreError> recover(const fs::path& data_root) {
  fs::path journal = data_root / "store" / "transaction.json";
  if (recovery_pending(data_root)) {
    return std::unexpected(StoreError{
        StoreError::Kind::kJournal,
        "the interrupted store install recorded in " + journal.native() +
            " cannot be carried out by this version of korvel; keep the file and update korvel"});
  }
  fs::path staging = data_root / "store" / "staging";
  std::error_code ec;
  if (fs::exists(fs::symlink_status(staging, ec))) {
    for (const auto& entry : fs::directory_iterator(staging, ec)) {
      if (auto removed = base::remove_tree(entry.path()); !removed) {
        ec = removed.error().code;
        break;
      }
    }
  }
  if (ec && ec != std::errc::no_such_file_or_directory) {
    std::string error = ec.message();
    log::warn("korvel_core::store::journal", "could not clear the store staging area",
              {{"path", staging.native()}, {"error", error}});
  }
  return std::nullopt;
}

}  // namespace korvel::store::journal
