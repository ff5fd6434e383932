/*
 * Hands one path and value to the themes layer's setting writer and turns whichever error type
 * comes back into a failed command with its text.
 */
#include "app/commands/settings_write.hpp"

#include <variant>

#include <nlohmann/json.hpp>

#include "core/themes/setting_write.hpp"

namespace korvel::commands {

std::expected<void, CommandError> update_config(config::ConfigWatcher& settings,
                                                const args::UpdateConfig& args) {
  // A theme's skipped settings were logged; the page only needs the outcome.
  auto written = themes::write_setting(settings, args.path, args.value.tree());
  if (written) return {};
  // The error is a variant: a path error gets its text from a free function, the other
  // alternatives from their own `message()`.
  const std::string text = std::visit(
      [](const auto& error) -> std::string {
        if constexpr (std::is_same_v<std::decay_t<decltype(error)>, config::ConfigPathError>)
          return config::config_path_error_message(error);
        else
          return error.message();
      },
      written.error());
  return std::unexpected(CommandError::failed(text));
}

}  // namespace korvel::commands
