// The page commands of the platform layer: the screen-reservation status (whether the
// window manager honours the bar's struts) and the bar's input shape.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/platform/input_shape.hpp"
#include "app/services/forward.hpp"

namespace korvel::commands {

// Registers get_reservation_status, request_reservation_access and set_input_shape.
void register_platform_commands(webshell::Shell& shell);

}  // namespace korvel::commands
