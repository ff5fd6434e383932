#include "app/commands/settings_write.hpp"

#include <optional>

#include <nlohmann/json.hpp>

#include "core/config/path.hpp"
#include "core/config/watcher.hpp"

namespace korvel::commands {

namespace {

std::unexpected<CommandError> missing(std::string key) {
  return std::unexpected(
      CommandError{CommandError::Code::kMissingKey, "update_config", std::move(key)});
}

}  // namespace

std::expected<void, CommandError> update_config(config::ConfigWatcher& settings,
                                                const nlohmann::json& args) {
  if (!args.is_object()) return missing("path");
  auto path = args.find("path");
  if (path == args.end()) return missing("path");
  if (!path->is_string()) {
    return std::unexpected(
        CommandError{CommandError::Code::kPathNotString, {}, std::string(path->type_name())});
  }
  auto value = args.find("value");
  if (value == args.end()) return missing("value");

  std::optional<config::ConfigPathError> refused;
  auto written = settings.update([&](config::KorvelConfig& next) {
    auto changed = config::set_config_path(next, path->get_ref<const std::string&>(), *value);
    if (!changed) {
      refused = std::move(changed).error();
      return;
    }
    next = std::move(*changed);
  });
  if (refused)
    return std::unexpected(CommandError::failed(config::config_path_error_message(*refused)));
  if (!written) return std::unexpected(CommandError::failed(written.error().message()));
  return {};
}

}  // namespace korvel::commands
