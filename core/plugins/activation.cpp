/*
 * Turns settings changes into plugin stops, starts and messages. The reactor loop keeps `last`,
 * the settings it acted on most recently, takes the next target from the broadcast or, after a
 * lag, from the settings watcher, and applies the difference between the two. Stops and starts
 * come first; settings blocks are then compared against the registry as those steps left it. A
 * stop and a start of the same plugin exclude each other through its lifecycle guard.
 */
#include "core/plugins/activation.hpp"

#include <set>

#include "core/base/log.hpp"
#include "core/json/value.hpp"
#include "core/plugins/session/wait.hpp"

namespace korvel::plugins {
namespace {

constexpr std::string_view kActivation = "korvel_core::plugins::activation";
constexpr std::string_view kWatcher = "korvel_core::plugins::watcher";

using IdSet = std::set<std::string>;  // byte order

// The pointer refers to data held by `config` and must not outlive it. Null means the id has no
// block, which is not the same as an empty block: going from none to {} counts as a change.
const nlohmann::json* block_of(const config::KorvelConfig& config, const std::string& id) {
  auto it = config.plugins.find(id);
  return it == config.plugins.end() ? nullptr : &it->second.tree();
}

boost::asio::awaitable<void> deactivate(const PluginSupervisor& supervisor, const std::string& id) {
  auto guard = co_await acquire_lifecycle_guard(supervisor, id);
  if (!guard) co_return;
  auto entry = unregister_plugin(supervisor, id);
  if (!entry) {
    log::debug(kActivation, "deactivated an id that is not running; nothing to stop",
               {{"plugin", id}});
    co_return;
  }
  log::info(kActivation, "plugin deactivated; stopping its process", {{"plugin", id}});
  // Copied out before the entry is moved into the stop below; both are still needed afterwards to
  // record the plugin as deactivated.
  auto folder = entry->folder;
  auto loaded = entry->manifest;
  co_await stop_lifecycle_task(std::move(*entry), supervisor.state().timings.stop_limit);
  emit_plugin_event(supervisor.events(), PluginRemoved{id});
  mark_deactivated(supervisor, folder, std::move(loaded));
}

boost::asio::awaitable<void> activate(const PluginSupervisor& supervisor, const std::string& id) {
  auto guard = co_await acquire_lifecycle_guard(supervisor, id);
  if (!guard) co_return;
  std::optional<DeactivatedPlugin> record;
  {
    // The lock covers just this block, so it is released before the plugin is loaded. Taking the
    // record out makes a repeated activation find nothing and end quietly.
    auto deactivated = supervisor.state().deactivated.lock_ignoring_poison();
    if (auto it = deactivated->find(id); it != deactivated->end()) {
      record = std::move(it->second);
      deactivated->erase(it);
    }
  }
  if (!record) {
    log::debug(kActivation, "activated an id that was not deactivated; nothing to start",
               {{"plugin", id}});
    co_return;
  }
  log::info(kActivation, "plugin activated; starting its process", {{"plugin", id}});
  // The folder and its manifest are read afresh.
  load_and_start_plugin(supervisor, record->folder);
}

}  // namespace

std::vector<PluginSettingsChange> changed_plugin_settings(const Registry& registry,
                                                          const config::KorvelConfig& last,
                                                          const config::KorvelConfig& next) {
  std::vector<PluginSettingsChange> changes;
  for (const auto& [id, instance] : registry) {
    const auto* before = block_of(last, id);
    const auto* after = block_of(next, id);
    if (!before && !after) continue;
    if (before && after && json::values_equal(*before, *after)) continue;
    // A removed block is sent as {}: with {"a": 1} in `last` and no block in `next`, the plugin
    // gets {}. The sender is copied so that the caller can send after giving up the registry lock.
    changes.push_back(
        PluginSettingsChange{id, after ? *after : nlohmann::json::object(), instance.control});
  }
  return changes;
}

boost::asio::awaitable<void> apply_settings_difference(const PluginSupervisor& supervisor,
                                                       const config::KorvelConfig& last,
                                                       const config::KorvelConfig& target) {
  // The lists are compared as sets, so a mere reordering or a duplicate stops and starts nothing.
  // Going from [a, b] to [b, c] stops c, then starts a, and leaves b alone.
  if (last.plugins_deactivated != target.plugins_deactivated) {
    const IdSet before(last.plugins_deactivated.begin(), last.plugins_deactivated.end());
    const IdSet after(target.plugins_deactivated.begin(), target.plugins_deactivated.end());
    for (const auto& id : after)
      if (!before.contains(id)) co_await deactivate(supervisor, id);
    for (const auto& id : before)
      if (!after.contains(id)) co_await activate(supervisor, id);
  }
  std::vector<PluginSettingsChange> changes;
  {
    // Held for the comparison alone; the sends below suspend, and must not do so with the registry
    // locked.
    auto registry = supervisor.state().registry.lock_ignoring_poison();
    changes = changed_plugin_settings(*registry, last, target);
  }
  for (auto& change : changes) {
    log::debug(kWatcher, "settings changed on disk; notifying plugin",
               {{"plugin", change.plugin_id}});
    PluginControl message = SettingsChanged{std::move(change.settings)};
    auto sent = co_await change.control.send(std::move(message));
    (void)sent;  // a runner that has ended no longer takes messages
  }
}

boost::asio::awaitable<void> run_config_reactor(
    PluginSupervisor supervisor, base::BroadcastReceiver<config::ConfigChange> changes,
    config::KorvelConfig initial) {
  const StopToken shutdown = supervisor.state().shutdown;
  config::KorvelConfig last = std::move(initial);
  for (;;) {
    // The reason for waking is ignored: the shutdown token and the queue are asked directly, and
    // an empty queue leads back to waiting.
    auto woke =
        co_await wait_any(*supervisor.state().timings.clock, std::nullopt, shutdown, changes);
    (void)woke;
    if (shutdown.cancelled()) co_return;
    auto got = changes.try_recv();
    if (!got) continue;
    config::KorvelConfig target;
    if (*got) {
      target = std::move((*got)->current);
    } else if (got->error().kind == base::ChannelError::kClosed) {
      co_return;
    } else {
      const std::uint64_t skipped = got->error().missed;
      log::warn(kWatcher,
                "config change stream lagged; reconciling plugin state with the latest "
                "config",
                {{"skipped", skipped}});
      // Whatever is still queued is older than the current settings.
      for (;;) {
        // Emptied before the current settings are read; an older change left in the queue would
        // become the next target and bring outdated settings back. A further lag reported here is
        // skipped over.
        auto queued = changes.try_recv();
        if (!queued) break;
        if (!*queued && queued->error().kind == base::ChannelError::kClosed) co_return;
      }
      target = supervisor.settings()->current();
    }
    if (shutdown.cancelled()) co_return;
    co_await apply_settings_difference(supervisor, last, target);
    // Moved forward after the difference has been applied, so the next round compares with what
    // was really acted on.
    last = std::move(target);
  }
}

}  // namespace korvel::plugins
