// `update_config`: the one way pages write a setting, by dotted path, through the settings
// service so that no other change interleaves. The section events that follow a change come
// from the settings listener, not from here.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/commands/error.hpp"

namespace korvel::config {
class ConfigWatcher;
}

namespace korvel::commands {

// Decodes {path, value} and writes `value` at `path`. An unchanged value writes nothing.
// Fails with kMissingKey or kPathNotString for the arguments, or kFailed with the path
// error's or the settings error's text; the settings and config.json then stay as they were.
[[nodiscard]] std::expected<void, CommandError> update_config(config::ConfigWatcher& settings,
                                                              const nlohmann::json& args);

}  // namespace korvel::commands
