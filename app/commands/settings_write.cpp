#include "app/commands/settings_write.hpp"

#include <optional>

#include <nlohmann/json.hpp>

#include "core/config/path.hpp"
#include "core/config/watcher.hpp"
#include "core/themes/activation.hpp"

namespace korvel::commands {

namespace {

std::string argument_failure(std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) +
         "` for command `update_config`: " + std::string(reason);
}

std::string missing(std::string_view key) {
  return argument_failure(key, "command update_config missing required key " + std::string(key));
}

}  // namespace

std::expected<void, std::string> update_config(config::ConfigWatcher& settings,
                                               const nlohmann::json& args) {
  if (!args.is_object()) return std::unexpected(missing("path"));
  auto path = args.find("path");
  if (path == args.end()) return std::unexpected(missing("path"));
  if (!path->is_string()) {
    return std::unexpected(argument_failure(
        "path", std::string("invalid type: ") + path->type_name() + ", expected a string"));
  }
  auto value = args.find("value");
  if (value == args.end()) return std::unexpected(missing("value"));

  std::optional<config::ConfigPathError> refused;
  auto written = settings.update([&](config::KorvelConfig& next) {
    // A theme's refused settings were logged; the page only needs the outcome.
    auto changed = themes::apply_activation_settings(settings.data_root(), next,
                                                     path->get_ref<const std::string&>(), *value);
    if (!changed) {
      refused = std::move(changed).error();
      return;
    }
    next = std::move(changed->first);
  });
  if (refused) return std::unexpected(config::config_path_error_message(*refused));
  if (!written) return std::unexpected(written.error().message());
  return {};
}

}  // namespace korvel::commands
