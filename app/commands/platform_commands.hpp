// The page commands of the platform layer: the screen-reservation status (whether the
// window manager honours the bar's struts) and the bar's input shape.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/platform/input_shape.hpp"

namespace korvel::webshell {
class Shell;
}

namespace korvel::commands {

// Registers get_reservation_status, request_reservation_access and set_input_shape.
void register_platform_commands(webshell::Shell& shell);

// The `rects` argument of set_input_shape: each a Rect, {x, y, w, h} or [x, y, w, h], of
// whole numbers (x and y signed 32-bit, w and h unsigned 32-bit). A missing, mistyped,
// fractional or out-of-range value fails with "invalid arguments for set_input_shape: ...".
[[nodiscard]] std::expected<std::vector<platform::PageRect>, std::string> parse_input_shape(
    const nlohmann::json& args);

}  // namespace korvel::commands
