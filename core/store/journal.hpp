// The store's install journal, as far as start-up and other areas need it before the
// store's installer arrives.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/store/error.hpp"

namespace korvel::store::journal {

// True while store/transaction.json exists, or when its existence cannot be determined:
// an interrupted install may still bring a plugin's folder back.
bool recovery_pending(const std::filesystem::path& data_root);

// Start-up's recovery. Without a pending journal it clears the staging folder (a failure
// there is a warning) and returns none. This build cannot carry out a pending journal
// yet: it fails with a kJournal error and leaves the journal, its backups and the staging
// folder untouched, so that installs and removals stay refused until a later start
// recovers it.
[[nodiscard]] std::expected<std::optional<std::string>, StoreError> recover(
    const std::filesystem::path& data_root);

}  // namespace korvel::store::journal
