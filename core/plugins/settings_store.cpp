/*
 * Adapts the configuration watcher to the settings interface of the host handlers. Nothing is
 * cached here: reads and writes both go to the watcher, which is kept alive by shared ownership.
 */
#include "core/plugins/settings_store.hpp"

#include <nlohmann/json.hpp>

#include "core/config/watcher.hpp"

namespace korvel::plugins {

namespace {

class ConfigSettingsStore final : public PluginSettingsStore {
 public:
  explicit ConfigSettingsStore(std::shared_ptr<config::ConfigWatcher> watcher)
      : watcher_(std::move(watcher)) {}

  bool plugin_settings(std::string_view plugin_id, nlohmann::json& out) const override {
    // Held in a local so that the iterator stays valid while the block is copied out. For an
    // unknown id, out is left untouched.
    auto current = watcher_->current();
    auto it = current.plugins.find(std::string(plugin_id));
    if (it == current.plugins.end()) return false;
    out = it->second.tree();
    return true;
  }

  std::expected<void, HandlerError> set_plugin_settings(std::string_view plugin_id,
                                                        const nlohmann::json& settings) override {
    auto done = watcher_->set_plugin_settings(plugin_id, json::Value(settings));
    // A failed save reaches the handler as one error code, with the watcher's message as its
    // detail.
    if (!done)
      return std::unexpected(
          HandlerError{HandlerError::Code::kSettingsNotSaved, done.error().message()});
    return {};
  }

 private:
  std::shared_ptr<config::ConfigWatcher> watcher_;
};

}  // namespace

std::shared_ptr<PluginSettingsStore> config_settings_store(
    std::shared_ptr<config::ConfigWatcher> watcher) {
  return std::make_shared<ConfigSettingsStore>(std::move(watcher));
}

}  // namespace korvel::plugins
