/*
 * Stops a plugin, deletes its files and clears its traces from the settings and the store.
 * delete_plugin takes the receipts lock, the install permit and the lifecycle guard in that order
 * and holds them to its end, while delete_plugin_files does the file work on the blocking pool.
 * Once the code folder is gone, a failed settings update is logged and the deletion still
 * succeeds. The removal event and the reset of the diagnostics follow success alone.
 */
#include "core/plugins/deletion.hpp"

#include <algorithm>
#include <system_error>

#include "core/base/fs_tree.hpp"
#include "core/base/log.hpp"
#include "core/config/watcher.hpp"
#include "core/plugins/package/leftovers.hpp"
#include "core/plugins/session/diagnostics.hpp"
#include "core/plugins/session/events.hpp"
#include "core/plugins/supervisor_state.hpp"
#include "core/store/journal.hpp"
#include "core/store/locks.hpp"
#include "core/store/receipts.hpp"

namespace korvel::plugins {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kDeletionTarget = "korvel_core::plugins::remove";

std::string shown(const fs::path& path) { return base::lossy_utf8(path.native()); }

// This helper and the next two fill the error by position: kind, id, path, source. Fields that a
// kind does not use stay empty.
DeletePluginError invalid_id(std::string id) {
  return {DeletePluginError::Kind::kInvalidId, std::move(id), {}, {}};
}
DeletePluginError not_installed(std::string id, fs::path path) {
  return {DeletePluginError::Kind::kNotInstalled, std::move(id), std::move(path), {}};
}
DeletePluginError io_error(fs::path path, std::string source) {
  return {DeletePluginError::Kind::kIo, {}, std::move(path), std::move(source)};
}

// Uses the overload that does not throw, so a path that cannot be examined counts as absent. Links
// are followed: a link to a folder passes, a dangling one does not.
bool folder_exists(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Removes every entry of the plugin from pluginOrder and pluginsHidden in one update; the
// dropped entries come back sorted, without duplicates.
std::vector<std::string> drop_tile_entries(config::ConfigWatcher& settings, const std::string& id) {
  const std::string prefix = tile_key(id, "");
  auto owned = [&](const std::string& key) { return key.starts_with(prefix); };
  // Collecting and erasing happen inside one update, so the returned keys are those taken out of
  // this very config.
  auto dropped = settings.update([&](config::KorvelConfig& config) {
    std::vector<std::string> keys;
    for (const auto* list : {&config.plugin_order, &config.plugins_hidden})
      std::copy_if(list->begin(), list->end(), std::back_inserter(keys), owned);
    // std::unique drops only adjacent duplicates, hence the sort. A key in both lists is collected
    // twice: k2, k1 from the order and k1 from the hidden list end as k1, k2.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::erase_if(config.plugin_order, owned);
    std::erase_if(config.plugins_hidden, owned);
    return keys;
  });
  if (!dropped) {
    auto error = dropped.error().message();
    log::warn(kDeletionTarget,
              "deleted the plugin but could not drop its tile ids from "
              "\"pluginOrder\"/\"pluginsHidden\"",
              {{"plugin_id", id}, {"error", error}});
    // An empty list stands for a failed update as well as for nothing to drop; the log entry tells
    // them apart.
    return {};
  }
  return std::move(*dropped);
}

}  // namespace

std::string DeletePluginError::message() const {
  switch (kind) {
    case Kind::kInvalidId:
      return "plugin id \"" + id + "\" must be non-empty and contain only [a-z0-9-]";
    case Kind::kNotInstalled:
      return "no plugin \"" + id + "\": no folder " + shown(path) + " exists";
    case Kind::kShuttingDown:
      return "cannot delete plugin \"" + id + "\" while the plugin supervisor is shutting down";
    case Kind::kIo: return "cannot delete " + shown(path) + ": " + source;
    case Kind::kBusy: return "another install is running; wait for it to finish";
  }
  return {};
}

std::string DeletePluginError::debug_string() const {
  switch (kind) {
    case Kind::kInvalidId: return "InvalidId(\"" + id + "\")";
    case Kind::kNotInstalled:
      return "NotInstalled { id: \"" + id + "\", path: \"" + shown(path) + "\" }";
    case Kind::kShuttingDown: return "ShuttingDown { id: \"" + id + "\" }";
    case Kind::kIo: return "Io { path: \"" + shown(path) + "\", source: \"" + source + "\" }";
    case Kind::kBusy: return "Busy";
  }
  return {};
}

void forget_deactivated(const PluginSupervisor& supervisor, std::string_view plugin_id) {
  auto deactivated = supervisor.state().deactivated.lock_ignoring_poison();
  // An id without a record is left as a quiet no-op, so callers need not check first.
  if (auto it = deactivated->find(plugin_id); it != deactivated->end()) deactivated->erase(it);
}

void forget_plugin_diagnostics(const PluginSupervisor& supervisor, std::string_view plugin_id) {
  if (auto& limiter = supervisor.state().diagnostics) limiter->forget(plugin_id);
}

std::expected<DeletedPlugin, DeletePluginError> delete_plugin_files(
    const PluginSupervisor& supervisor, config::ConfigWatcher& settings,
    const std::string& plugin_id, const fs::path& folder, InstallPermit permit) {
  const fs::path& root = supervisor.data_root();
  // The install holding the permit runs one transaction at a time: a journal it finds is
  // the one it wrote itself.
  const bool own_journal = permit == InstallPermit::kHeldByCaller;
  // A pending journal stops a free deletion before anything is touched. With the permit held by
  // the caller, the result of this check is ignored.
  if (auto pending = store::journal::ensure_no_pending_recovery(root); !pending && !own_journal)
    return std::unexpected(io_error(store::journal::journal_path(root), pending.error().message()));
  // Checked here too, because this function can be called without delete_plugin; an invalid id
  // must fail before the folder is removed.
  if (!is_valid_plugin_id(plugin_id)) return std::unexpected(invalid_id(plugin_id));
  if (!folder_exists(folder)) return std::unexpected(not_installed(plugin_id, folder));

  // A link is removed as a link: the folder it points to is never entered.
  if (auto removed = base::remove_tree(folder); !removed)
    return std::unexpected(io_error(folder, removed.error().code.message()));
  auto path = shown(folder);
  log::info(kDeletionTarget, "permanently deleted a plugin's code folder",
            {{"plugin_id", plugin_id}, {"path", path}});

  // From here on no error is returned: the code folder cannot be brought back, so the remaining
  // steps report through the fields of `deleted` or the log.
  DeletedPlugin deleted;
  deleted.folder = folder;
  deleted.leftovers = remove_plugin_leftovers(root, plugin_id, own_journal);
  // Marking the plugin active is what takes its id off "pluginsDeactivated"; kChanged means the id
  // was listed.
  if (auto dropped = settings.set_plugin_active(plugin_id, true); dropped) {
    deleted.deactivation_dropped = *dropped == config::ConfigWatcher::ListChange::kChanged;
  } else {
    auto error = dropped.error().message();
    log::warn(kDeletionTarget,
              "deleted the plugin but could not drop it from \"pluginsDeactivated\"; remove that "
              "entry by hand before installing this id again",
              {{"plugin_id", plugin_id}, {"error", error}});
  }
  deleted.tile_ids = drop_tile_entries(settings, plugin_id);
  deleted.receipt_dropped = store::receipts::drop_plugin_receipt(root, plugin_id, own_journal);
  return deleted;
}

boost::asio::awaitable<std::expected<DeletedPlugin, DeletePluginError>> delete_plugin(
    PluginSupervisor supervisor, std::string plugin_id, InstallPermit permit) {
  // Refused before any lock is taken and before the id becomes part of a path.
  if (!is_valid_plugin_id(plugin_id)) co_return std::unexpected(invalid_id(plugin_id));
  // The receipts lock first, then the install permit (the store's order); the permit is only
  // tried, so a removal never waits behind a whole install.
  auto locks = supervisor.store_locks();
  auto receipts_guard = co_await locks->receipts.lock();
  // Declared outside the branch so that the permit lasts until the coroutine ends. It stays empty
  // for kHeldByCaller, where trying the lock would meet the caller's own hold and report kBusy.
  std::optional<base::AsyncMutex::Guard> install_guard;
  if (permit == InstallPermit::kFree) {
    install_guard = locks->install.try_lock();
    if (!install_guard)
      co_return std::unexpected(DeletePluginError{DeletePluginError::Kind::kBusy, {}, {}, {}});
  }
  auto guard = co_await acquire_lifecycle_guard(supervisor, plugin_id);
  if (!guard)
    co_return std::unexpected(
        DeletePluginError{DeletePluginError::Kind::kShuttingDown, plugin_id, {}, {}});
  auto folder = plugin_dir_for_id(supervisor, plugin_id);
  // The path built here serves the error text alone.
  if (!folder)
    co_return std::unexpected(
        not_installed(plugin_id, supervisor.data_root() / "plugins" / plugin_id));

  // A plugin that is not registered, such as a deactivated one, skips the stop and goes straight
  // to the deletion. A running one is stopped before its files are removed.
  if (auto entry = unregister_plugin(supervisor, plugin_id)) {
    log::info(kDeletionTarget, "plugin removal requested; stopping its process",
              {{"plugin", plugin_id}});
    co_await stop_lifecycle_task(std::move(*entry), supervisor.state().timings.stop_limit);
  }
  // Without its record, a later activation of this id finds nothing to start.
  forget_deactivated(supervisor, plugin_id);

  auto settings = supervisor.settings();
  // The work runs on another thread and keeps its own copies of the id, path and handles instead
  // of referring to this coroutine's variables.
  auto work = [supervisor, settings, plugin_id, path = *folder, permit]() {
    return delete_plugin_files(supervisor, *settings, plugin_id, path, permit);
  };
  auto deleted = co_await base::run_blocking(*supervisor.state().runtime, std::move(work));
  // A failure before or during the folder's removal can leave the folder in place with its
  // instance already stopped, hence the new start. The lifecycle guard is still held here.
  if (!deleted) {
    // Whatever is left of the folder runs again (or is refused by the start).
    if (folder_exists(*folder)) load_and_start_plugin(supervisor, *folder);
    co_return std::unexpected(std::move(deleted).error());
  }
  forget_plugin_diagnostics(supervisor, plugin_id);
  emit_plugin_event(supervisor.events(), PluginRemoved{plugin_id});
  co_return std::move(*deleted);
}

}  // namespace korvel::plugins
