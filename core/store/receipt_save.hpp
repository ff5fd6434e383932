// Saving or removing one plugin's receipt inside a store transaction (an install, its
// roll-back, a local ZIP install), under the store's receipts lock.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/store/client.hpp"
#include "core/store/error.hpp"
#include "core/store/receipts.hpp"

namespace korvel::store {

// With a receipt, puts it in place of any earlier one for `plugin_id`; without, takes the
// plugin's entry out (and writes the file all the same). Waits for the receipts lock as long
// as it takes. A file that cannot be read fails with "read receipts before saving the store
// transaction" and is left as it is; a failed write ("save the store receipt; resolve the
// write error and restart korvel") leaves the previous file. Resumes on the caller's executor.
boost::asio::awaitable<std::expected<void, StoreError>> save_receipt(
    const StoreClient& client, std::string plugin_id, std::optional<PluginReceipt> receipt);

// The same read-modify-write for a caller that already holds the receipts lock. Blocking.
[[nodiscard]] std::expected<void, StoreError> save_receipt_locked(
    const std::filesystem::path& data_root, const std::string& plugin_id,
    const std::optional<PluginReceipt>& receipt);

}  // namespace korvel::store
