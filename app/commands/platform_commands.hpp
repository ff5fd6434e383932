// The page commands of the platform layer: the screen-reservation status (whether the
// window manager honours the bar's struts) and the bar's input shape.
#pragma once

#include "app/commands/arguments.hpp"
#include "app/commands/decode.hpp"
#include "app/commands/frame.hpp"

namespace korvel::commands::page {

Answer get_reservation_status(const NoArguments&, const CallContext& call);
Answer request_reservation_access(const NoArguments&, const CallContext& call);
Answer set_input_shape(const args::InputShape& shape, const CallContext& call);

}  // namespace korvel::commands::page
