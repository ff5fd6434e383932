/*
 * Replaces a plugin's folder under a journal and then judges the new version by its first terminal
 * status. The order carries the guarantee: the journal goes to disk before the folder moves, and
 * is cleared only once the outcome is known. An early error return leaves it in place on purpose,
 * for the recovery to act on. The step hook, a process-wide atomic, marks the points between these
 * steps.
 */
#include "core/store_install/transaction.hpp"

#include <atomic>
#include <system_error>

#include "core/base/fs_tree.hpp"
#include "core/base/log.hpp"
#include "core/store/receipt_save.hpp"
#include "core/store_install/rollback.hpp"

namespace korvel::store_install {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

std::atomic<SwapStepHook> step_hook{nullptr};

base::IoError bare(const std::error_code& ec) { return base::IoError{ec, {}}; }

// Removes `path` when it exists (links followed); Io "clear" otherwise.
std::expected<void, store::StoreError> clear_path(const fs::path& path) {
  // A missing path counts as cleared; another error from the lookup is reported instead of being
  // taken for absence.
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    if (ec && ec != std::errc::no_such_file_or_directory)
      return std::unexpected(store::StoreError::io("clear", path, bare(ec)));
    return {};
  }
  if (auto removed = base::remove_tree(path); !removed)
    return std::unexpected(store::StoreError::io("clear", path, bare(removed.error().code)));
  return {};
}

}  // namespace

void set_swap_step_hook_for_testing(SwapStepHook hook) { step_hook.store(hook); }

void reach_swap_step(SwapStep step) {
  // The hook is loaded once into a local, so resetting it from another thread between the test and
  // the call cannot lead to a null call.
  if (auto hook = step_hook.load()) hook(step);
}

fs::path staging_dir(const fs::path& data_root) { return data_root / "store" / "staging"; }

std::expected<void, store::StoreError> reset_dir(const fs::path& folder, const fs::path& file) {
  // The first failure returns at once, so the file is not touched when the folder could not be
  // cleared, and no parent is created.
  KORVEL_TRY(clear_path(folder));
  KORVEL_TRY(clear_path(file));
  const fs::path parent = folder.has_parent_path() ? folder.parent_path() : folder;
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected(store::StoreError::io("create", parent, bare(ec)));
  return {};
}

asio::awaitable<std::expected<SwapResult, store::StoreError>> swap_and_start(
    store::StoreClient& client, plugins::PluginSupervisor supervisor, SwapRequest request) {
  const fs::path& root = client.data_root();
  // A copy, because request.journal is moved into the roll-back while the id is still needed for
  // the error after it.
  const std::string id = request.journal.id;
  // The texts are string views, so the caller's strings must live until this coroutine ends;
  // literals do.
  const SwapTexts texts = request.texts;

  reach_swap_step(SwapStep::kBeginning);
  // Must precede the swap: a crash after the folders moved would otherwise leave no record of what
  // to restore.
  KORVEL_CO_TRY(store::journal::begin(root, request.journal));
  reach_swap_step(SwapStep::kJournalWritten);

  // Subscribed before the swap, so no status the new version publishes is missed.
  auto watch = plugins::watch_status(supervisor.events(), id);

  fs::path backup = store::journal::backup_dir(root, id);
  auto replaced =
      co_await plugins::replace_plugin_folder(supervisor, id, request.staged, std::move(backup));
  if (!replaced)
    co_return std::unexpected(
        store::StoreError::Replace{store::CarriedError::of(replaced.error())});
  reach_swap_step(SwapStep::kSwapped);

  std::optional<store::PluginReceipt> receipt = request.receipt;
  auto saved = co_await save_receipt(client, id, std::move(receipt));
  if (!saved) co_return std::unexpected(std::move(saved).error());
  reach_swap_step(SwapStep::kReceiptSaved);

  // The callback is optional, and calling an empty std::function would throw.
  if (request.on_swapped) request.on_swapped();

  // With a folder watcher running, its own reaction to the new folder starts the plugin.
  if (!plugins::plugin_folder_watcher_running(supervisor)) {
    auto started = co_await plugins::restart_plugin(supervisor, id);
    // A refused start does not end the install here; the status wait below decides.
    if (!started) {
      auto error = started.error().message();
      log::debug(texts.log_target, texts.refused_start, {{"plugin", id}, {"error", error}});
    }
  }
  // The status now is read in addition to the watch. A plugin that is not in the snapshot keeps
  // kStarting.
  plugins::PluginStatus initial = plugins::PluginStatus::kStarting;
  for (const auto& snapshot : plugins::snapshot_plugins(supervisor))
    if (snapshot.id == id) initial = snapshot.status;
  reach_swap_step(SwapStep::kWaiting);
  auto status = co_await plugins::await_terminal_status(std::move(watch), request.start_wait,
                                                        initial, plugins::StatusFrom::kNewStart);

  // Success means anything but failed. A plugin that is still starting when the 15 s run out is
  // kept, and the caller sees that status in the result.
  if (status.status != plugins::PluginStatus::kFailed) {
    KORVEL_CO_TRY(store::journal::clear(root));
    reach_swap_step(SwapStep::kJournalCleared);
    co_return SwapResult{std::move(status), replaced->backed_up};
  }

  // The fallback text covers a failed status without a reason, so StartFailed has a text to carry
  // in both cases.
  std::string reason = status.reason ? *status.reason : std::string(texts.no_reason);
  store::Journal journal = std::move(request.journal);
  auto rolled = co_await rollback::rollback(client, supervisor, std::move(journal));
  // A roll-back error is logged, not returned. The caller still gets StartFailed, with its last
  // field false.
  if (!rolled) {
    auto error = rolled.error().message();
    log::error(texts.log_target, texts.rollback_failed, {{"plugin", id}, {"error", error}});
  }
  // Sent whether or not the roll-back finished, because the folder and receipt were changed in the
  // meantime.
  client.notify_store_changed(store::StoreChangeReason::kInstall);
  co_return std::unexpected(
      store::StoreError::StartFailed{id, std::move(reason), rolled.has_value()});
}

}  // namespace korvel::store_install
