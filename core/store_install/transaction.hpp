// The part of a plugin install that changes plugins/<id>, shared by the install from the
// store and the install from a local ZIP once their own checks have passed and the new code
// sits, verified and digested, in a staging folder:
//
//   1. the journal store/transaction.json is written (the caller builds it);
//   2. a status watch on the plugin is taken, before anything moves;
//   3. the supervisor swaps the staged folder into plugins/<id>, moving the previous folder
//      to store/backups/<id>;
//   4. the plugin's receipt is saved (or removed, for a local install);
//   5. the caller's `on_swapped` runs (it reports "starting");
//   6. when no plugin-folder watcher runs, the plugin is restarted explicitly (a refusal is
//      only a DEBUG line, with the caller's text);
//   7. the wait for a terminal status, 15 s unless the caller gives another limit;
//   8. a wait that did not end `failed` clears the journal; a `failed` one runs the
//      roll-back, which reuses the journal (update) or deletes under it (first install) and
//      clears it at its end.
//
// The journal stays on disk from step 1 until step 8 is through, so a process that dies
// anywhere in between is put right by the store recovery at the next start: plugins/<id> then
// holds exactly the old or the new tree, with the receipt that belongs to it.
//
// The caller holds the store's install permit for the whole call and keeps its own progress
// reports, log lines and store-change broadcast for success; a start failure broadcasts the
// install change here, after the roll-back.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/plugins/supervisor.hpp"
#include "core/store/client.hpp"
#include "core/store/error.hpp"
#include "core/store/journal.hpp"
#include "core/store/receipts.hpp"

namespace korvel::store_install {

inline constexpr std::chrono::seconds kStartWait{15};

// store/staging under the data root.
std::filesystem::path staging_dir(const std::filesystem::path& data_root);

// Makes room for an install's staging: removes `folder` with everything inside and `file`
// when they exist (links followed; Io "clear" naming the one that failed), then creates the
// folder's parent with its missing ancestors (Io "create"). The folder itself is not made.
[[nodiscard]] std::expected<void, store::StoreError> reset_dir(const std::filesystem::path& folder,
                                                               const std::filesystem::path& file);

// The texts that differ between the two installs.
struct SwapTexts {
  std::string_view log_target;       // where the lines below go
  std::string_view refused_start;    // DEBUG when the explicit start is refused (plugin, error)
  std::string_view rollback_failed;  // ERROR when the roll-back did not finish (plugin, error)
  std::string_view no_reason;        // the start failure's reason when the failed status gave none
};

// The texts of the store install.
inline constexpr SwapTexts kStoreSwapTexts{
    .log_target = "korvel_core::store::install",
    .refused_start = "explicit start after the swap was refused",
    .rollback_failed =
        "rollback could not finish; preserve the journal and backups, resolve the error and "
        "restart korvel",
    .no_reason = "no reason reported"};

struct SwapRequest {
  store::Journal journal;  // written first; `id` names the plugin, `had_previous` what it replaces
  std::filesystem::path staged;  // the folder to put in place of plugins/<id>
  // Saved after the swap; none removes the plugin's receipt.
  std::optional<store::PluginReceipt> receipt;
  // After the receipt, before the start: the caller reports "starting" here.
  std::function<void()> on_swapped;
  std::chrono::steady_clock::duration start_wait = kStartWait;
  SwapTexts texts = kStoreSwapTexts;
};

struct SwapResult {
  plugins::StatusOutcome status;  // never `failed`: that ends in StartFailed
  bool backed_up = false;         // the previous folder went to store/backups/<id>
};

// Runs steps 1 to 8. Errors, each returned at once: the journal's (nothing moved); Replace
// and the receipt save's (the journal stays for the recovery); the journal clear's (the new
// version is in place, the journal stays); StartFailed after a roll-back, rolled_back telling
// whether it finished (a roll-back error is logged with the caller's text first).
boost::asio::awaitable<std::expected<SwapResult, store::StoreError>> swap_and_start(
    store::StoreClient& client, plugins::PluginSupervisor supervisor, SwapRequest request);

// Points where the tests of crashes stop the process. Called in this order on the way through
// steps 1 to 8 and in the roll-back; never in production builds' use.
enum class SwapStep : unsigned char {
  kBeginning,  // the journal is about to be written
  kJournalWritten,
  kSwapped,
  kReceiptSaved,
  kWaiting,  // the plugin was started; the wait begins
  kJournalCleared,
  kRollbackSwapped,       // update: the backup is back in plugins/<id>
  kRollbackDeleted,       // first install: the plugin is deleted
  kRollbackReceiptSaved,  // the previous receipt is back
  kRollbackJournalCleared,
};
using SwapStepHook = void (*)(SwapStep step);
// Installs the hook (null removes it). Not for production code.
void set_swap_step_hook_for_testing(SwapStepHook hook);
// Calls the hook, if any.
void reach_swap_step(SwapStep step);

}  // namespace korvel::store_install
