/*
 * Changes one plugin's entry by reading the whole receipts file, editing the map and writing
 * everything back, theme receipts included. save_receipt takes the receipts lock and then runs the
 * same steps as a caller that already holds it.
 */
#include "core/store/receipt_save.hpp"

namespace korvel::store {

std::expected<void, StoreError> save_receipt_locked(const std::filesystem::path& data_root,
                                                    const std::string& plugin_id,
                                                    const std::optional<PluginReceipt>& receipt) {
  const auto path = receipts::receipts_path(data_root);
  auto receipts = receipts::read_receipts(data_root);
  if (!receipts)
    return std::unexpected(StoreError::io("read receipts before saving the store transaction", path,
                                          receipts.error()));
  if (receipt) {
    receipts->plugins.insert_or_assign(plugin_id, *receipt);
  } else {
    receipts->plugins.erase(plugin_id);
  }
  if (auto written = receipts::write_receipts(data_root, *receipts); !written)
    return std::unexpected(
        StoreError::io("save the store receipt; resolve the write error and restart korvel", path,
                       written.error()));
  return {};
}

boost::asio::awaitable<std::expected<void, StoreError>> save_receipt(
    const StoreClient& client, std::string plugin_id, std::optional<PluginReceipt> receipt) {
  // The guard lives until the coroutine returns, so it covers both read and write; a change made
  // between them by someone else would be overwritten.
  auto guard = co_await client.locks().receipts.lock();
  // One small file read and written: short enough to do here rather than hop to the pool.
  co_return save_receipt_locked(client.data_root(), plugin_id, receipt);
}

}  // namespace korvel::store
