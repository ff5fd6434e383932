// Installing or updating one community plugin from the store, to exactly the version the
// signed catalog lists, as one transaction: the admission rules, GitHub's ZIP archive of the
// listed commit downloaded into store/staging, the item's folder extracted and proved against
// the listed git tree, the manifest checked, then the journaled swap, receipt, start and wait
// of transaction.hpp, with the roll-back when the new version fails to start.
//
// Every step reports to the caller's progress callback and into StoreState::pending; an
// install that ends well, or with a start failure, broadcasts an install StoreChange.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "core/plugins/supervisor.hpp"
#include "core/store/client.hpp"
#include "core/store/error.hpp"
#include "core/store/progress.hpp"
#include "core/store_install/transaction.hpp"

namespace korvel::store_install {

// The archive's cap: 50 MiB.
inline constexpr std::uint64_t kMaxArchiveBytes = 52428800;

struct InstallOutcome {
  std::string id;
  std::string version;                          // the listed version now installed
  std::optional<std::string> replaced_version;  // of the receipt the plugin had before
  plugins::PluginStatus status = plugins::PluginStatus::kStarting;  // never failed
  std::optional<std::string> error;             // the text of the status that ended the wait
  bool settled = false;                         // a terminal status ended the wait within its limit
  std::optional<std::filesystem::path> backup;  // store/backups/<id> when a folder was moved
};

// {"id", "version", "replacedVersion", "status", "error", "settled", "backup"}, absent = null.
nlohmann::ordered_json install_outcome_json(const InstallOutcome& outcome);

struct InstallOptions {
  // How long the new version has to reach a terminal status.
  std::chrono::steady_clock::duration start_wait = kStartWait;
};

// Installs plugin `id` at the listed version, which must still be `expected_version`.
// `confirm_modified` allows replacing a folder edited since the store installed it. Runs on
// the supervisor's runtime; file-heavy work goes to its blocking pool.
boost::asio::awaitable<std::expected<InstallOutcome, store::StoreError>> install_plugin(
    store::StoreClient& client, plugins::PluginSupervisor supervisor, std::string id,
    std::string expected_version, bool confirm_modified, store::InstallProgressCallback progress,
    InstallOptions options = {});

// Sets `pending` to {plugin, id, phase, received, total} under the state lock, then hands an
// equal record to `progress`.
void set_install_phase(store::StoreClient& client, const store::InstallProgressCallback& progress,
                       std::string_view id, store::InstallPhase phase, std::uint64_t received = 0,
                       std::optional<std::uint64_t> total = std::nullopt);
// Sets `pending` to none.
void clear_install_progress(store::StoreClient& client);

// The check of a python plugin's `entry` against the staged folder: present, not empty, not
// absolute, no ".." segment (split at '/' and '\'), naming a regular file (links followed).
bool entry_file_ok(const std::filesystem::path& folder, const std::optional<std::string>& entry);

}  // namespace korvel::store_install
