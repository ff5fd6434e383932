/*
 * Works on a private copy of the settings, so a failed write leaves the caller's value as it was.
 * A write to `theme` takes the longer route: set the name, check that it is installed, fetch the
 * merged block from theme_settings and apply it. Refused entries do not fail the activation; they
 * are logged and returned beside the new settings.
 */
#include "core/themes/activation.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "core/base/log.hpp"
#include "core/themes/bundled.hpp"

namespace korvel::themes {

bool theme_installed(const std::filesystem::path& data_root, std::string_view name) {
  if (find_bundled(name)) return true;
  // The name is checked before it becomes part of a path, because drop_in_path does not check it.
  if (!is_theme_name(name)) return false;
  std::error_code ec;
  // With `ec` passed, a missing file or a failed status call gives false instead of throwing.
  return std::filesystem::is_regular_file(drop_in_path(data_root, name), ec);
}

std::expected<std::pair<config::KorvelConfig, std::vector<std::string>>, config::ConfigPathError>
apply_activation_settings(const std::filesystem::path& data_root,
                          const config::KorvelConfig& current, std::string_view path,
                          const nlohmann::json& value) {
  config::KorvelConfig start = current;
  const bool activating = path == "theme";
  if (activating) start.appearance.tokens.clear();
  auto changed = config::set_config_path(start, path, value);
  if (!changed) return std::unexpected(std::move(changed).error());
  if (!activating) return std::pair{std::move(*changed), std::vector<std::string>{}};

  const std::string name = changed->theme;
  if (!theme_installed(data_root, name)) {
    config::ConfigPathError error;
    error.kind = config::ConfigPathError::Kind::kThemeNotInstalled;
    error.path = std::string(path);
    error.name = name;
    return std::unexpected(std::move(error));
  }
  auto block = theme_settings(data_root, name);
  changed->appearance.tokens.clear();
  auto [applied, refusals] = settings::apply_theme_settings(*changed, block);
  for (const auto& message : refusals) {
    log::warn("korvel_core::themes::settings", "skipped invalid theme setting on activation",
              {{"theme", name}, {"error", message}});
  }
  return std::pair{std::move(applied), std::move(refusals)};
}

}  // namespace korvel::themes
