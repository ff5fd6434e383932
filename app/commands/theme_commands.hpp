// The theme commands of the settings window that read theme files: `theme_file_document`
// answers a theme's complete document as its canonical text, read under the theme-file lock
// so that it never mixes two versions of a drop-in file.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/commands/error.hpp"

namespace korvel::webshell {
class Shell;
}

namespace korvel::app {
struct Services;
}

namespace korvel::commands {

// theme_file_document {name}: the theme's document text, or the theme error's sentence.
[[nodiscard]] std::expected<std::string, CommandError> theme_file_document(
    const std::filesystem::path& data_root, const nlohmann::json& args);

// Registers the commands with the shell; they run on the runtime.
void register_theme_commands(webshell::Shell& shell, app::Services& services);

}  // namespace korvel::commands
