// The `theme-changed` page event: the resolved tokens of a theme, sent to every window
// after the theme setting changed or the active theme's file was rewritten.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "app/services/forward.hpp"

namespace korvel::commands {

// {"theme": token map, "themeName": name}, compact.
std::string theme_changed_payload(const std::filesystem::path& data_root, std::string_view name);

// Resolves `name` and emits `theme-changed` to every window. A failure to deliver is
// ignored: a page that misses it keeps its look until the next change or reload.
void emit_theme_changed(webshell::Shell& shell, const std::filesystem::path& data_root,
                        std::string_view name);

}  // namespace korvel::commands
