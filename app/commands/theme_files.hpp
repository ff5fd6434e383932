// Theme documents across the border of the data root: a copy in a file the user chose, the
// import of such a file as a drop-in theme, and the export of a theme into an export folder.
// Every path text comes from a page (a file dialog or the `themeExportDir` setting) and is
// checked here. A copy never lands inside the data root (outside `themes/export`), so a page
// cannot overwrite korvel's own files through it.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/theme_activation.hpp"

namespace korvel::commands {

// The path unchanged when it is absolute and its file name has the extension `json` in any
// letter case (".json" alone has none), else "Choose an absolute filename ending in .json".
[[nodiscard]] std::expected<std::string, CommandError> ensure_json_extension(std::string_view path);

// Refuses a copy path whose folder (links resolved as far as it exists) lies inside the data
// root, except its `themes/export`: "Choose a file outside korvel's data folder".
[[nodiscard]] std::expected<void, CommandError> ensure_outside_data_root(
    const std::filesystem::path& data_root, const std::filesystem::path& path);

// Writes a theme document, as received, to a copy path after checking it strictly.
[[nodiscard]] std::expected<void, CommandError> write_theme_copy_file(
    const std::filesystem::path& data_root, std::string_view path, std::string_view document);

// A user location text: trimmed; "~" and a leading "~/" stand for the home folder (the data
// root's parent); then it must be absolute. The file system is not consulted.
[[nodiscard]] std::expected<std::filesystem::path, CommandError> validate_export_dir(
    const std::filesystem::path& data_root, std::string_view text);
// The export folder for a source text: the data root's `themes/export` for an empty or
// all-space text, else the location, its error prefixed by "themeExportDir: ".
[[nodiscard]] std::expected<std::filesystem::path, CommandError> theme_export_dir(
    const std::filesystem::path& data_root, std::string_view text);

// save_theme_copy {name, overwrite, path}: ThemeCopyResult as JSON text.
[[nodiscard]] std::expected<std::string, CommandError> save_theme_copy(const ThemeContext& ctx,
                                                                       std::string_view name,
                                                                       bool overwrite,
                                                                       std::string_view path);
// import_theme {path, overwrite}: the theme list.
[[nodiscard]] std::expected<std::string, CommandError> import_theme(const ThemeContext& ctx,
                                                                    std::string_view path,
                                                                    bool overwrite);
// export_theme {name, directory?}: the written file's path. The file is created exclusively
// ("<name>.json", "<name>-2.json", …): nothing that exists, not even a dangling link, is
// replaced.
[[nodiscard]] std::expected<std::string, CommandError> export_theme(
    const ThemeContext& ctx, std::string_view name, const std::optional<std::string>& directory);
// get_theme_export_dir: ThemeExportDirView {configured, effective, error} as JSON text.
std::string theme_export_dir_view(const std::filesystem::path& data_root,
                                  const std::string& configured);

// Called between creating an export file and writing it, so a test can make the write fail.
// Not for production code.
using ExportWriteHook = bool (*)(int fd);
void set_export_write_hook_for_testing(ExportWriteHook hook);

}  // namespace korvel::commands
