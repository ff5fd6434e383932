#include "app/commands/settings_write.hpp"

#include <optional>

#include <nlohmann/json.hpp>

#include "core/config/path.hpp"
#include "core/config/watcher.hpp"
#include "core/themes/activation.hpp"

namespace korvel::commands {

std::expected<void, CommandError> update_config(config::ConfigWatcher& settings,
                                                const args::UpdateConfig& args) {
  std::optional<config::ConfigPathError> refused;
  auto written = settings.update([&](config::KorvelConfig& next) {
    // A theme's refused settings were logged; the page only needs the outcome.
    auto changed =
        themes::apply_activation_settings(settings.data_root(), next, args.path, args.value.tree());
    if (!changed) {
      refused = std::move(changed).error();
      return;
    }
    next = std::move(changed->first);
  });
  if (refused)
    return std::unexpected(CommandError::failed(config::config_path_error_message(*refused)));
  if (!written) return std::unexpected(CommandError::failed(written.error().message()));
  return {};
}

}  // namespace korvel::commands
