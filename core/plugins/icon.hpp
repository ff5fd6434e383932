// The icon of a plugin folder: the first usable of icon.png, icon.jpg, icon.jpeg, icon.ico
// and icon.webp, normalised to a 128 x 128 PNG data URL. A file that cannot be used adds a
// warning to the plugin's list and the next one is tried.
#pragma once

#include <filesystem>

#include "core/plugins/loaded.hpp"

namespace korvel::plugins {

inline constexpr std::uintmax_t kIconFileLimit = 524'288;

// Sets `loaded.icon` (or leaves it empty) and appends a warning per unusable file.
void load_plugin_icon(const std::filesystem::path& folder, LoadedPlugin& loaded);

}  // namespace korvel::plugins
