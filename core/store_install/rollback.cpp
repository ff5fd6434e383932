/*
 * Undoes a plugin swap whose new version failed to start. The journal's had_previous picks the
 * path: an update gets its old folder and receipt back, a first install is deleted together with
 * its receipt. Both put the folder right first, then the receipt, and clear the journal last, so a
 * failure on the way returns with the journal still on disk. The caller must hold the install
 * permit throughout.
 */
#include "core/store_install/rollback.hpp"

#include <system_error>

#include "core/base/fs_tree.hpp"
#include "core/base/log.hpp"
#include "core/plugins/deletion.hpp"
#include "core/store/receipt_save.hpp"
#include "core/store_install/transaction.hpp"

namespace korvel::store_install::rollback {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Update: the backup goes back into plugins/<id>, the failed code to <id>.failed.
asio::awaitable<std::expected<void, store::StoreError>> restore_previous(
    const store::StoreClient& client, plugins::PluginSupervisor supervisor,
    const store::Journal& journal) {
  const fs::path& root = client.data_root();
  const std::string& id = journal.id;
  fs::path failed = staging_dir(root) / (id + ".failed");
  fs::path backup = store::journal::backup_dir(root, id);
  // A copy, because the swap takes its path by move and the failed folder is needed again for the
  // clean-up below.
  fs::path displaced = failed;
  auto swapped = co_await plugins::replace_plugin_folder(supervisor, id, std::move(backup),
                                                         std::move(displaced));
  if (!swapped)
    co_return std::unexpected(store::StoreError::Replace{store::CarriedError::of(swapped.error())});
  reach_swap_step(SwapStep::kRollbackSwapped);

  // May be empty; saving an empty receipt leaves the plugin without one, as the first-install path
  // does.
  std::optional<store::PluginReceipt> previous = journal.previous_receipt;
  auto saved = co_await save_receipt(client, id, std::move(previous));
  if (!saved) co_return std::unexpected(std::move(saved).error());
  reach_swap_step(SwapStep::kRollbackReceiptSaved);

  KORVEL_CO_TRY(store::journal::clear(root));
  reach_swap_step(SwapStep::kRollbackJournalCleared);

  // Folder, receipt and journal are settled by now, so a leftover folder is only logged and does
  // not turn the rollback into a failure.
  if (auto removed = base::remove_tree(failed); !removed) {
    auto error = removed.error().message();
    log::warn(kTarget,
              "rollback succeeded but failed plugin code remains in staging; it will be cleaned "
              "at next startup",
              {{"error", error}, {"path", failed}});
  }
  log::warn(kTarget, "the new version failed to start; restored the previous one",
            {{"plugin", id}});
  co_return std::expected<void, store::StoreError>{};
}

// First install: the plugin goes completely, under the journal.
asio::awaitable<std::expected<void, store::StoreError>> remove_fresh_install(
    const store::StoreClient& client, plugins::PluginSupervisor supervisor,
    const store::Journal& journal) {
  const fs::path& root = client.data_root();
  const std::string& id = journal.id;
  std::string plugin_id = id;
  // Plugin removal normally tries the install permit itself, which would be refused here because
  // the running install already has it.
  auto deleted = co_await plugins::delete_plugin(supervisor, std::move(plugin_id),
                                                 plugins::InstallPermit::kHeldByCaller);
  if (!deleted)
    co_return std::unexpected(
        store::StoreError::io("remove the failed fresh install", root / "plugins" / id,
                              base::IoError::other(deleted.error().message())));
  reach_swap_step(SwapStep::kRollbackDeleted);

  std::optional<store::PluginReceipt> none;
  auto saved = co_await save_receipt(client, id, std::move(none));
  if (!saved) co_return std::unexpected(std::move(saved).error());
  reach_swap_step(SwapStep::kRollbackReceiptSaved);

  KORVEL_CO_TRY(store::journal::clear(root));
  reach_swap_step(SwapStep::kRollbackJournalCleared);
  co_return std::expected<void, store::StoreError>{};
}

}  // namespace

asio::awaitable<std::expected<void, store::StoreError>> rollback(
    const store::StoreClient& client, plugins::PluginSupervisor supervisor,
    store::Journal journal) {
  // The install keeps its journal on disk until here; one that went missing is written
  // again, so every step below stays covered by it.
  if (!store::journal::recovery_pending(client.data_root()))
    KORVEL_CO_TRY(store::journal::begin(client.data_root(), journal));
  // Both paths take the journal by reference; it lives in this coroutine's frame, which stays
  // alive while they are awaited.
  if (journal.had_previous) co_return co_await restore_previous(client, supervisor, journal);
  co_return co_await remove_fresh_install(client, supervisor, journal);
}

}  // namespace korvel::store_install::rollback
