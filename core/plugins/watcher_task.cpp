// The folder task: brings the supervisor in line with every plugin folder that changed, one
// settled batch at a time, each folder under its plugin's lifecycle guard.
#include "core/base/clock.hpp"
#include "core/base/fs_tree.hpp"
#include "core/base/log.hpp"
#include "core/plugins/session/diagnostics.hpp"
#include "core/plugins/supervisor_state.hpp"
#include "core/plugins/watcher.hpp"

namespace korvel::plugins {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWatcherTaskTarget = "korvel_core::plugins::watcher";

// The registry is keyed by id, so the folder is found by a scan. The id comes back as a copy
// because the lock is released on return.
std::optional<std::string> registered_id_for(SupervisorState& state, const fs::path& dir) {
  auto registry = state.registry.lock_ignoring_poison();
  for (const auto& [id, entry] : *registry)
    if (entry.folder == dir) return id;
  return std::nullopt;
}

// Leaves two traces of a refused reload: a diagnostic for the id and the wall-clock time of the
// refusal, where a later refusal overwrites the earlier time.
void refuse_reload(SupervisorState& state, const std::string& id, const std::string& reason) {
  state.diagnostics->limit(id, "korvel.json reload was ignored because " + reason +
                                   "; the current plugin was kept. Fix the manifest using "
                                   "plugin_guide, then save it again.");
  (*state.refused_reloads.lock_ignoring_poison())[id] = base::wall_clock_ms();
}

}  // namespace

asio::awaitable<void> process_folder_change(const PluginSupervisor& supervisor,
                                            const std::string& name) {
  auto& state = supervisor.state();
  const fs::path dir = state.plugins_dir / name;

  // The guard goes by the registered id if there is one, else by the id in the manifest, else by
  // the folder name. A folder w1 registered as weather is thus guarded as weather, even while its
  // manifest cannot be loaded.
  std::string guard_id;
  if (auto id = registered_id_for(state, dir)) {
    guard_id = *id;
  } else if (auto loaded = load_plugin_folder(dir)) {
    guard_id = loaded->manifest.id;
  } else {
    guard_id = name;
  }
  auto guard = co_await acquire_lifecycle_guard(supervisor, guard_id);
  if (!guard) co_return;

  // Looked up again because the wait for the guard may have let another task register or remove
  // this plugin.
  const auto registered = registered_id_for(state, dir);
  std::error_code ec;
  // The error_code overload makes a failed check count as no manifest instead of throwing.
  const bool has_manifest = fs::is_regular_file(dir / "korvel.json", ec);

  if (!registered) {
    if (has_manifest) {
      load_and_start_plugin(supervisor, dir);
      co_return;
    }
    // The id is copied out before the erase, and the lock ends with the block below, so the event
    // is emitted without holding it.
    std::optional<std::string> forgotten;
    {
      auto deactivated = state.deactivated.lock_ignoring_poison();
      for (auto it = deactivated->begin(); it != deactivated->end(); ++it) {
        if (it->second.folder == dir) {
          forgotten = it->first;
          deactivated->erase(it);
          break;
        }
      }
    }
    if (forgotten) {
      log::info(kWatcherTaskTarget, "deactivated plugin's folder disappeared; forgetting it",
                {{"plugin", *forgotten}});
      emit_plugin_event(state.bus, PluginRemoved{*forgotten});
    } else {
      log::debug(kWatcherTaskTarget, "ignoring change in folder without a manifest",
                 {{"folder", name}});
    }
    co_return;
  }

  const std::string& id = *registered;
  // The new manifest and entry file are checked before the running instance is touched, so a bad
  // edit leaves it in place. Left empty, this means the manifest is gone and the plugin is to be
  // removed.
  std::optional<LoadedPlugin> replacement;
  if (has_manifest) {
    auto loaded = load_plugin_folder(dir);
    if (!loaded) {
      refuse_reload(state, id, loaded.error().message());
      co_return;
    }
    if (auto refused = check_entry_file(dir, loaded->manifest)) {
      refuse_reload(state, id, *refused);
      co_return;
    }
    replacement = std::move(*loaded);
  }
  auto entry = unregister_plugin(supervisor, id);
  if (!entry) co_return;
  log::info(kWatcherTaskTarget, "plugin folder changed; stopping the current instance",
            {{"plugin", id}});
  // Awaited before the start below, so the new instance does not start while the old one is being
  // stopped.
  co_await stop_lifecycle_task(std::move(*entry), state.timings.stop_limit);
  if (!replacement) {
    emit_plugin_event(state.bus, PluginRemoved{id});
    co_return;
  }
  start_plugin(supervisor, dir, std::move(*replacement));
}

// Takes the supervisor by value so the coroutine keeps its own copy across suspensions. Names that
// arrive while a batch is processed stay queued for the next one.
asio::awaitable<void> run_plugin_watcher(PluginSupervisor supervisor,
                                         base::QueueReceiver<std::string> names) {
  auto& state = supervisor.state();
  for (;;) {
    if (state.shutdown.cancelled()) co_return;
    auto batch =
        co_await watcher::next_batch(names, *state.timings.clock, state.timings.folder_quiet);
    if (!batch || state.shutdown.cancelled()) co_return;
    for (const auto& name : *batch) co_await process_folder_change(supervisor, name);
  }
}

}  // namespace korvel::plugins
