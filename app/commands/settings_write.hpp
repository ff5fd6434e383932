// `update_config`: the one way pages write a setting, by dotted path, through the settings
// service so that no other change interleaves. The section events that follow a change come
// from the settings listener, not from here.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/commands/arguments.hpp"
#include "app/commands/error.hpp"

namespace korvel::config {
class ConfigWatcher;
}

namespace korvel::commands {

// Writes `value` at `path`. An unchanged value writes nothing. Fails with kFailed and the
// path error's or the settings error's text; the settings and config.json then stay as they
// were.
[[nodiscard]] std::expected<void, CommandError> update_config(config::ConfigWatcher& settings,
                                                              const args::UpdateConfig& args);

}  // namespace korvel::commands
