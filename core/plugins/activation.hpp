// Activation and the settings reactor: the supervisor's task that follows every settings
// change, stops plugins newly listed in "pluginsDeactivated", starts the ones taken off the
// list again, and hands a changed settings block under "plugins" to its running plugin.
// When it falls behind the change broadcast it does not replay what it missed: it compares
// the last settings it acted on with the current ones and acts on the difference.
#pragma once

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/base/broadcast.hpp"
#include "core/config/watcher.hpp"
#include "core/plugins/session/context.hpp"
#include "core/plugins/supervisor.hpp"
#include "core/plugins/supervisor_state.hpp"

namespace korvel::plugins {

// A registered plugin whose settings block differs between two settings.
struct PluginSettingsChange {
  std::string plugin_id;
  nlohmann::json settings;  // the new block; {} when the block was removed
  ControlSender control;    // a clone of the registry entry's sender
};

// The registered plugins whose block differs between `last` and `next`, in id order.
std::vector<PluginSettingsChange> changed_plugin_settings(const Registry& registry,
                                                          const config::KorvelConfig& last,
                                                          const config::KorvelConfig& next);

// Acts on the difference between `last` and `target`: deactivations, then activations (each
// in byte order of the ids, each under the plugin's lifecycle guard), then settings blocks.
boost::asio::awaitable<void> apply_settings_difference(const PluginSupervisor& supervisor,
                                                       const config::KorvelConfig& last,
                                                       const config::KorvelConfig& target);

// The reactor task's body: ends when the supervisor shuts down or the broadcast closes.
// `initial` is the settings the plugins were started with.
boost::asio::awaitable<void> run_config_reactor(
    PluginSupervisor supervisor, base::BroadcastReceiver<config::ConfigChange> changes,
    config::KorvelConfig initial);

}  // namespace korvel::plugins
