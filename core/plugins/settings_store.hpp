// The plugins' settings blocks as the host handlers see them, kept by the settings service.
#pragma once

#include <memory>

#include "core/plugins/session/handlers.hpp"

namespace korvel::config {
class ConfigWatcher;
}

namespace korvel::plugins {

// Reads and replaces blocks under `plugins` of the service's current settings; a write
// saves `config.json` and broadcasts the change (an equal block writes nothing).
std::shared_ptr<PluginSettingsStore> config_settings_store(
    std::shared_ptr<config::ConfigWatcher> watcher);

}  // namespace korvel::plugins
