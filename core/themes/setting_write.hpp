// The one settings write by dotted path, shared by the pages' `update_config` and the agents'
// `settings_set`: the value goes through theme activation (so writing `theme` also applies
// the theme's one-shot settings) inside one settings update, so no other change interleaves.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/config/model.hpp"
#include "core/config/path.hpp"

namespace korvel::config {
class ConfigWatcher;
}

namespace korvel::themes {

// Why a setting was not written: the change itself was refused (the path error), or the
// settings service could not validate, serialise or save the result.
using SettingWriteError = std::variant<config::ConfigPathError, config::ConfigError>;

// Writes `value` at `path`. Answers the theme's skipped one-shot settings (empty for every
// other path). An unchanged value writes and broadcasts nothing. On failure the settings and
// config.json stay as they were. Blocks on the settings lock and the file write.
[[nodiscard]] std::expected<std::vector<std::string>, SettingWriteError> write_setting(
    config::ConfigWatcher& settings, std::string_view path, const nlohmann::json& value);

}  // namespace korvel::themes
