/*
 * Runs theme activation inside the watcher's update and folds the two ways it can fail into one
 * error type.
 */
#include "core/themes/setting_write.hpp"

#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/config/watcher.hpp"
#include "core/themes/activation.hpp"

namespace korvel::themes {

std::expected<std::vector<std::string>, SettingWriteError> write_setting(
    config::ConfigWatcher& settings, std::string_view path, const nlohmann::json& value) {
  // Carries the path error out of the callback, whose return type has room for skipped settings
  // but not for an error.
  std::optional<config::ConfigPathError> refused;
  auto written = settings.update([&](config::KorvelConfig& next) -> std::vector<std::string> {
    auto changed = apply_activation_settings(settings.data_root(), next, path, value);
    if (!changed) {
      // Leaving `next` as it was makes the update write nothing.
      refused = std::move(changed).error();
      return {};
    }
    next = std::move(changed->first);
    return std::move(changed->second);
  });
  // Checked first, because a refused change also returns an empty list from the callback, which
  // could otherwise pass for a successful write.
  if (refused) return std::unexpected(SettingWriteError(std::move(*refused)));
  if (!written) return std::unexpected(SettingWriteError(std::move(written).error()));
  return std::move(*written);
}

}  // namespace korvel::themes
