// The bar's window level: above or below the other windows.
#pragma once

#include <expected>
#include <string>

#include "app/gtk/platform_error.hpp"
#include "app/platform/window_ops.hpp"

namespace korvel::platform {

// Clears keep-above, then keep-below, then sets keep-above when `above`, keep-below
// otherwise: three window messages, the first failing one stops it with "failed to clear
// always-on-top", "failed to clear always-on-bottom", "failed to set always-on-top" or
// "failed to set always-on-bottom".
[[nodiscard]] std::expected<void, gtk::PlatformError> apply_z_order(const SurfaceWindow& bar,
                                                                    bool above);

}  // namespace korvel::platform
