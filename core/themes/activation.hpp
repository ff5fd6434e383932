// Activation: writing `theme` is special. It clears the user's per-token overrides, refuses
// a theme that is not installed and applies the theme's settings block once. Every settings
// write by dotted path goes through here; other paths are only set.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/config/model.hpp"
#include "core/config/path.hpp"

namespace korvel::themes {

// Whether `name` is a compiled-in theme or has a regular drop-in file (links followed).
bool theme_installed(const std::filesystem::path& data_root, std::string_view name);

// The new settings and the refusals of the theme's block (logged at WARN), or the settings'
// own error; `current` is not changed. The caller saves and broadcasts the result.
[[nodiscard]] std::expected<std::pair<config::KorvelConfig, std::vector<std::string>>,
                            config::ConfigPathError>
apply_activation_settings(const std::filesystem::path& data_root,
                          const config::KorvelConfig& current, std::string_view path,
                          const nlohmann::json& value);

}  // namespace korvel::themes
