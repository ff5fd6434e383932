#include "app/commands/platform_commands.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "app/commands/arguments.hpp"
#include "app/commands/command_table.hpp"
#include "app/platform/reservation.hpp"
#include "app/webshell/shell.hpp"

namespace korvel::commands {

namespace {

using Json = nlohmann::json;
using webshell::CallContext;
using webshell::CommandResult;

CommandResult status_reply(platform::ReservationStatus status) {
  return nlohmann::ordered_json(std::string(platform::reservation_status_name(status)));
}

}  // namespace

void register_platform_commands(webshell::Shell& shell) {
  webshell::Shell* sh = &shell;
  bind(shell, "get_reservation_status", [](const Json&, const CallContext&) -> CommandResult {
    return status_reply(platform::get_reservation_status());
  });
  bind(shell, "request_reservation_access", [](const Json&, const CallContext&) -> CommandResult {
    return status_reply(platform::request_reservation_access());
  });
  bind<args::InputShape>(
      shell, "set_input_shape",
      [sh](const args::InputShape& args, const CallContext& call) -> CommandResult {
        platform::set_input_shape({sh, call.window_label}, args.rects);
        return nlohmann::ordered_json(nullptr);
      });
}

}  // namespace korvel::commands
