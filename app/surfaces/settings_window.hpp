// Opening, toggling and closing the settings window at a settings group; a hidden window is
// placed at its saved spot when that spot is still reachable on the effective monitor,
// centred otherwise.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/surfaces/surface_manager.hpp"

namespace korvel::surfaces {

// The group a request opens: the known groups as asked (exact case), `info` → `system`,
// `tiles` → `plugins`, a plugin's page when its id is lowercase letters, digits and `-`,
// and `bar` for anything else.
std::string normalize_settings_group(std::string_view requested);

// The settings window's title in the page language of `locale` (its `settings.title`, or
// "Settings" when it has none), followed by " – korvel".
std::string settings_title(const nlohmann::json& locale);

// Opens the settings window at the normalised `group`, creating it hidden when needed and
// placing a hidden window on the effective monitor first. Main thread.
[[nodiscard]] std::expected<void, SurfaceError> open_settings(SurfaceManager& manager,
                                                              webshell::Shell& shell,
                                                              std::string_view group);

// Closed: opens at `bar`. Open and focused: closes it (saving its geometry). Open behind
// other windows: brings it to the front at its group. Main thread.
[[nodiscard]] std::expected<void, SurfaceError> toggle_settings(SurfaceManager& manager,
                                                                webshell::Shell& shell);

}  // namespace korvel::surfaces
