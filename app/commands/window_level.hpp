// The bar's window level rule, shared by start-up, the settings listener and the watch on
// full-screen windows.
#pragma once

#include <expected>
#include <string>

#include "app/gtk/platform_error.hpp"
#include "app/services/forward.hpp"

namespace korvel::commands {

// Whether the bar stays above other windows: below only for zOrder bottom without
// auto-hide, or while it yields to a full-screen window (yieldToFullscreen with the
// reserve behaviour and `yielding` set).
bool bar_above(const config::KorvelConfig& settings, bool yielding);

// Applies the rule to the bar from the current settings and the services' yield flag. A
// missing bar window changes nothing. The window-level operation's error on failure.
[[nodiscard]] std::expected<void, gtk::PlatformError> apply_bar_window_level(
    app::Services& services, webshell::Shell& shell);

}  // namespace korvel::commands
