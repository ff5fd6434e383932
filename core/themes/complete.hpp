// Complete theme documents, for showing a theme as a file and exporting it, and the capture
// of the current settings a theme may carry, for saving the current look as a theme.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/themes/document.hpp"

namespace korvel::themes {

// Every token of the theme resolved, the settings of `default` overlaid by the theme's own,
// and the drop-in's meta. The drop-in is read strictly here, so a file the display path
// accepts with warnings is refused. Callers hold theme_file_lock() until they are done.
[[nodiscard]] std::expected<ThemeDocument, ThemeError> theme_document(
    const std::filesystem::path& data_root, std::string_view name);

// The canonical text of theme_document(name), built and written out under theme_file_lock(),
// so the text never mixes two versions of the drop-in file. What the settings window shows
// as the theme's file.
[[nodiscard]] std::expected<std::string, ThemeError> theme_document_text(
    const std::filesystem::path& data_root, std::string_view name);

namespace settings {
// The allowed settings that have a value (null included) in `config_json`, the JSON form of
// the current settings; null gives an empty block.
ThemeSettings capture_settings(const nlohmann::json& config_json);
}  // namespace settings

}  // namespace korvel::themes
