// Restarting a plugin and swapping a new folder into plugins/<id>.
#include <cerrno>
#include <thread>

#include "core/base/fs_tree.hpp"
#include "core/base/log.hpp"
#include "core/plugins/session/logfile.hpp"
#include "core/plugins/supervisor_state.hpp"

namespace korvel::plugins {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kReplaceTarget = "korvel_core::plugins::replace";

// Uses the overload that does not throw, so a missing or unreachable path simply counts as no
// directory.
bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool deactivated_in_settings(const SupervisorState& state, std::string_view id) {
  const auto settings = state.settings->current();
  return std::ranges::find(settings.plugins_deactivated, id) != settings.plugins_deactivated.end();
}

}  // namespace

// An empty code means success, so a result that tests true is a failure.
std::error_code rename_path(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
}

// Prefers the folder recorded for a known plugin, since that folder need not be named after the
// id. Only when no snapshot supplies one is the id tried as a folder name under the plugins
// folder.
std::optional<fs::path> plugin_dir_for_id(const PluginSupervisor& supervisor,
                                          std::string_view plugin_id) {
  for (const auto& snapshot : snapshot_plugins(supervisor)) {
    if (snapshot.id == plugin_id && snapshot.folder) return snapshot.folder;
  }
  // Only a name of one entry of the plugins folder: "..", "a/b" or "/x" would lead the
  // callers (deletion among them) outside it.
  const bool one_entry = !plugin_id.empty() && plugin_id != "." && plugin_id != ".." &&
                         plugin_id.find_first_of(std::string_view("/\0", 2)) == plugin_id.npos;
  // The searched set has an explicit length of 2 so that the NUL belongs to it; an id containing
  // one would be cut short once the path reached a system call.
  if (!one_entry) return std::nullopt;
  fs::path candidate = supervisor.plugins_dir() / fs::path(std::string(plugin_id));
  if (is_dir(candidate)) return candidate;
  return std::nullopt;
}

asio::awaitable<std::expected<void, PluginActionError>> restart_plugin(PluginSupervisor supervisor,
                                                                       std::string plugin_id) {
  // Held until the coroutine ends, across the awaited stop as well, so that other work taking the
  // guard for this id cannot come between the stop and the new start.
  auto guard = co_await acquire_lifecycle_guard(supervisor, plugin_id);
  if (!guard) co_return std::unexpected(PluginActionError::not_running(plugin_id));
  auto& state = supervisor.state();
  // Checked before anything is unregistered, so a refused restart leaves the current instance as
  // it was.
  if (deactivated_in_settings(state, plugin_id))
    co_return std::unexpected(PluginActionError::deactivated(plugin_id));
  auto entry = unregister_plugin(supervisor, plugin_id);
  if (entry) {
    log::info("korvel_core::plugins::supervisor", "restart requested; stopping current instance",
              {{"plugin", plugin_id}});
    // Copied out first, because the entry is moved into the stop call on the next line.
    fs::path folder = entry->folder;
    co_await stop_lifecycle_task(std::move(*entry), state.timings.stop_limit);
    load_and_start_plugin(supervisor, folder);
    co_return std::expected<void, PluginActionError>{};
  }
  const fs::path folder = supervisor.plugins_dir() / plugin_id;
  std::error_code ec;
  // A plugin that is not registered can still be started here, provided its folder holds a
  // manifest.
  if (!fs::is_regular_file(folder / "korvel.json", ec))
    co_return std::unexpected(PluginActionError::not_registered(plugin_id));
  load_and_start_plugin(supervisor, folder);
  co_return std::expected<void, PluginActionError>{};
}

// ---- Folder replacement ----

bool plugin_folder_watcher_running(const PluginSupervisor& supervisor) {
  // The temporary lock lasts until the comparison is done. The answer can be out of date as soon
  // as it is returned.
  return *supervisor.state().watcher.lock_ignoring_poison() != nullptr;
}

// Each kind fills only the fields its text uses: the id for the first two, the path for a missing
// staged folder, and action, path and source for an I/O error. An action is worded to follow
// "cannot", as in "cannot move away <path>".
std::string ReplaceFolderError::message() const {
  switch (kind) {
    case Kind::kInvalidId:
      return "plugin id \"" + id + "\" must be non-empty and contain only [a-z0-9-]";
    case Kind::kShuttingDown:
      return "cannot replace plugin \"" + id + "\" while the plugin supervisor is shutting down";
    case Kind::kStagedMissing:
      return "the staged plugin folder " + base::lossy_utf8(path.native()) + " does not exist";
    case Kind::kIo:
      return "cannot " + action + " " + base::lossy_utf8(path.native()) + ": " + source.message() +
             "; close programs using ~/.korvel/plugins and keep ~/.korvel/plugins and "
             "~/.korvel/store on the same filesystem";
  }
  return {};
}

std::string ReplaceFolderError::debug_string() const {
  auto quoted = [](const std::string& text) { return "\"" + text + "\""; };
  switch (kind) {
    case Kind::kInvalidId: return "InvalidId(" + quoted(id) + ")";
    case Kind::kShuttingDown: return "ShuttingDown { id: " + quoted(id) + " }";
    case Kind::kStagedMissing:
      return "StagedMissing { path: " + quoted(base::lossy_utf8(path.native())) + " }";
    case Kind::kIo:
      return "Io { action: " + quoted(action) +
             ", path: " + quoted(base::lossy_utf8(path.native())) +
             ", source: " + source.message() + " }";
  }
  return {};
}

// Swaps by two renames: the current folder goes to the backup, then the staged one takes its
// place. Between the two there is no folder at the target, so the old instance is stopped first
// and the guard is held throughout. Every failure after the stop goes through restore before it is
// reported.
asio::awaitable<std::expected<ReplaceOutcome, ReplaceFolderError>> replace_plugin_folder(
    PluginSupervisor supervisor, std::string plugin_id, fs::path staged, fs::path backup) {
  using Error = ReplaceFolderError;
  // The id is checked before it becomes part of a path. This and the staged folder are both
  // settled before the stop, so a bad request does not interrupt a running plugin.
  if (!is_valid_plugin_id(plugin_id))
    co_return std::unexpected(Error{Error::Kind::kInvalidId, plugin_id, {}, {}, {}});
  if (!is_dir(staged))
    co_return std::unexpected(Error{Error::Kind::kStagedMissing, {}, staged, {}, {}});
  auto guard = co_await acquire_lifecycle_guard(supervisor, plugin_id);
  if (!guard) co_return std::unexpected(Error{Error::Kind::kShuttingDown, plugin_id, {}, {}, {}});
  auto& state = supervisor.state();
  ReplaceOutcome outcome{supervisor.plugins_dir() / plugin_id, false, false};
  const fs::path& target = outcome.target;

  if (auto entry = unregister_plugin(supervisor, plugin_id)) {
    outcome.was_running = true;
    log::info(kReplaceTarget, "replacing the plugin folder; stopping the current instance",
              {{"plugin", plugin_id}});
    co_await stop_lifecycle_task(std::move(*entry), state.timings.stop_limit);
  }
  // Starts again only what was running before, and only if a folder is at the target; after a
  // failed move back there is none.
  auto restore = [&] {
    if (outcome.was_running && is_dir(target)) load_and_start_plugin(supervisor, target);
  };
  auto io_error = [&](std::string action, fs::path path, std::error_code source) {
    return std::unexpected(Error{Error::Kind::kIo, {}, std::move(path), std::move(action), source});
  };

  // On a first install there is nothing to move away, so the whole backup step is skipped and an
  // existing backup stays untouched.
  outcome.backed_up = is_dir(target);
  if (outcome.backed_up) {
    std::error_code ec;
    // A directory cannot be renamed onto a non-empty one, so an older backup has to go first. It
    // is not recovered if a later step fails.
    if (fs::exists(backup, ec)) {
      auto removed = base::remove_tree(backup);
      if (!removed) {
        restore();
        co_return io_error("clear the backup folder", backup, removed.error().code);
      }
    }
    if (backup.has_parent_path()) {
      fs::create_directories(backup.parent_path(), ec);
      if (ec) {
        restore();
        co_return io_error("create", backup.parent_path(), ec);
      }
    }
    // Only permission errors are retried, as they may pass; others, such as a move across
    // filesystems, fail at once. With rename_attempts at 3 there are up to three tries with two
    // pauses between them.
    for (unsigned attempt = 1;; ++attempt) {
      ec = state.rename_folder(target, backup);
      if (!ec) break;
      const bool transient =
          ec == std::errc::operation_not_permitted || ec == std::errc::permission_denied;
      if (!transient || attempt >= state.timings.rename_attempts) {
        restore();
        co_return io_error("move away", target, ec);
      }
      co_await base::sleep_for(state.timings.rename_retry);
    }
  }
  // Tried once only. On failure the previous version is moved back before restore runs, since
  // restore needs the folder at the target.
  if (auto moved = state.rename_folder(staged, target)) {
    if (outcome.backed_up) {
      if (auto back = state.rename_folder(backup, target))
        log::error(kReplaceTarget,
                   "could not move the previous version back; restore it by hand from the backup",
                   {{"plugin", plugin_id}, {"error", back.message()}, {"backup", backup}});
    }
    restore();
    // Reports the original failure even if moving the backup back failed too; that second error is
    // only logged.
    co_return io_error("move into place", staged, moved);
  }
  // Unlike restore, the start below does not depend on was_running, so a newly installed plugin
  // starts as well.
  log::info(kReplaceTarget, "replaced the plugin folder",
            {{"plugin", plugin_id}, {"path", target}, {"backed_up", outcome.backed_up}});
  // The new version starts now, whether or not a folder watch would also notice the swap.
  load_and_start_plugin(supervisor, target);
  co_return outcome;
}

}  // namespace korvel::plugins
