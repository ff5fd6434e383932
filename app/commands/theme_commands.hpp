// The theme commands of the settings window: the theme list, saving the current look,
// deleting, copies, import and export (theme_activation.hpp, theme_files.hpp), the file panel,
// and `theme_file_document`, which answers a theme's complete document as its canonical text,
// read under the theme-file lock so that it never mixes two versions of a drop-in file.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/commands/arguments.hpp"
#include "app/commands/error.hpp"
#include "app/services/forward.hpp"

namespace korvel::commands {

// theme_file_document {name}: the theme's document text, or the theme error's sentence.
[[nodiscard]] std::expected<std::string, CommandError> theme_file_document(
    const std::filesystem::path& data_root, const args::Name& args);

// Registers the commands through their rows of the command table.
void register_theme_commands(webshell::Shell& shell, app::Services& services);

}  // namespace korvel::commands
