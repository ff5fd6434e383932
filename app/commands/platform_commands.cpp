/*
 * Answers the pages' calls about screen reservation with a status name, and passes input shapes on
 * to the platform layer.
 */
#include "app/commands/platform_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/platform/reservation.hpp"
#include "app/webshell/shell.hpp"

namespace korvel::commands::page {

namespace {

Answer status_reply(platform::ReservationStatus status) {
  return Reply(nlohmann::ordered_json(std::string(platform::reservation_status_name(status))));
}

}  // namespace

Answer get_reservation_status(const NoArguments&, const CallContext&) {
  return status_reply(platform::get_reservation_status());
}

Answer request_reservation_access(const NoArguments&, const CallContext&) {
  return status_reply(platform::request_reservation_access());
}

Answer set_input_shape(const args::InputShape& shape, const CallContext& call) {
  // The shape goes to the window that sent the call, whatever its label, and the page gets null
  // back.
  platform::set_input_shape({&call.shell(), call.window_label}, shape.rects);
  return null_reply();
}

}  // namespace korvel::commands::page
