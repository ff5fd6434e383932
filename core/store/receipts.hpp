// The store's receipts file store/installed.json and its backups, as far as deleting a
// plugin needs them: the check for a pending recovery and dropping one plugin's receipt.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace korvel::store::receipts {

// Nothing, or the sentence that asks the user to resolve a pending store recovery, while
// store/transaction.json exists. Changes nothing.
[[nodiscard]] std::expected<void, std::string> ensure_no_pending_recovery(
    const std::filesystem::path& data_root);

// Deletes store/backups/<id> and the plugin's entry in installed.json; true when there was
// a receipt. While a recovery is pending nothing changes (false). Failures only warn; an
// unreadable installed.json counts as empty and is left as it is.
bool drop_plugin_receipt(const std::filesystem::path& data_root, std::string_view plugin_id);

// Drops the theme's entry in installed.json; true when there was one. The read, the change
// and the write happen under one lock that every receipts change in this process takes, so
// a concurrent change is never lost. Failures only warn.
bool drop_theme_receipt(const std::filesystem::path& data_root, std::string_view theme_name);

}  // namespace korvel::store::receipts
