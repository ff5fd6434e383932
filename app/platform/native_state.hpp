// The platform state korvel must give back before it ends: the screen reservation worker
// and the room it took from other windows.
#pragma once

#include <expected>
#include <string>

#include "app/gtk/platform_error.hpp"

namespace korvel::platform {

// Stops the screen-reservation worker, when one runs, and waits for its thread. Nothing to
// do (success) when none runs; otherwise an error naming the failure. Any thread.
[[nodiscard]] std::expected<void, gtk::PlatformError> release_native_state();

}  // namespace korvel::platform
