// The bar's window level: above or below the other windows.
#pragma once

#include <expected>
#include <string>

namespace korvel::webshell {
class Window;
}

namespace korvel::platform {

// Clears always-on-top, then always-on-bottom, then sets always-on-top for a non-zero
// `level` or always-on-bottom for 0. Main thread. The first failing call stops it with
// "failed to clear always-on-top", "failed to clear always-on-bottom", "failed to set
// always-on-top" or "failed to set always-on-bottom".
[[nodiscard]] std::expected<void, std::string> apply_z_order(webshell::Window& window, int level);

}  // namespace korvel::platform
