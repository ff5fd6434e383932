// The runtime's seams (PluginEvents, SettingsSource, HostHandlers in context.hpp) connected
// to the real neighbours: the plugin event bus, the settings service and the host's
// handlers of plugin requests and notifications. The supervisor builds one of each and
// puts them into every runner's context.
#pragma once

#include <memory>

#include "core/plugins/session/context.hpp"
#include "core/plugins/session/events.hpp"
#include "core/providers/hub.hpp"

namespace korvel::config {
class ConfigWatcher;
}

namespace korvel::plugins {

class PluginSettingsStore;

// Publishes a runner's Added (the plugin's descriptor) and Status events on `bus`, in the
// order the runner makes them.
std::shared_ptr<PluginEvents> bus_plugin_events(PluginEventBus bus);

// The language and the plugins' settings blocks of the service's current settings.
std::shared_ptr<SettingsSource> config_settings_source(
    std::shared_ptr<config::ConfigWatcher> watcher);

// What the host's handlers reach besides the session itself.
struct HostNeighbours {
  PluginEventBus events;                          // renders go here
  std::shared_ptr<PluginSettingsStore> settings;  // settings.get / settings.set; may be null
  providers::ProviderHub providers;               // provider.subscribe
  base::Runtime* runtime = nullptr;               // for the blocking settings write
};

// The host's handlers (settings.get, settings.set, provider.subscribe, provider.action;
// ui.render, log) for every session. Provider subscriptions are kept in the session's task
// table, so they end with the session.
std::shared_ptr<HostHandlers> protocol_host_handlers(HostNeighbours neighbours);

// The three adapters over one bus, one settings service and one provider hub, built once
// by the supervisor and shared by every runner.
struct HostWiring {
  std::shared_ptr<PluginEvents> events;
  std::shared_ptr<SettingsSource> settings;
  std::shared_ptr<HostHandlers> host;

  // Puts the three into a runner's context.
  void apply(PluginRunContext& context) const;
};
HostWiring make_host_wiring(base::Runtime& runtime, PluginEventBus bus,
                            std::shared_ptr<config::ConfigWatcher> watcher,
                            providers::ProviderHub providers);

}  // namespace korvel::plugins
