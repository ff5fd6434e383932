#include "app/commands/desktop_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/commands/command_table.hpp"
#include "app/commands/dispatch.hpp"
#include "app/desktop/capture.hpp"
#include "app/desktop/desktop_services.hpp"
#include "app/services/services.hpp"
#include "app/webshell/shell.hpp"

namespace korvel::commands {
namespace {

using webshell::CallContext;
using webshell::CommandResult;
using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// A failed argument in the one form of every page command; an empty reason means the key is
// missing.
CommandResult bad_arguments(std::string_view command, std::string_view key, std::string reason) {
  return page_error(reason.empty() ? CommandError::missing_key(command, key)
                                   : CommandError::invalid_argument(command, key, reason));
}

}  // namespace

void register_desktop_commands(webshell::Shell& shell, app::Services& services) {
  app::Services* s = &services;

  bind(shell, "bar_reply", [s](const Json& args, const CallContext& call) -> CommandResult {
    auto it = args.is_object() ? args.find("reply") : args.end();
    if (it == args.end()) return bad_arguments("bar_reply", "reply", "");
    auto reply = app::read_bar_reply(*it);
    if (!reply) return bad_arguments("bar_reply", "reply", reply.error());
    if (s->capture) app::deliver_bar_reply(*s->capture, call.window_label, std::move(*reply));
    return Ordered(nullptr);
  });

  bind(shell, "get_managed_popups", [s](const Json&, const CallContext&) -> CommandResult {
    if (!s->desktop) return Ordered::array();
    auto popups = app::get_managed_popups(*s->desktop);
    if (!popups) return std::unexpected(popups.error().message());
    return std::move(*popups);
  });

  bind_task(shell, "popup_event_report",
            [s](Json args, CallContext call) -> boost::asio::awaitable<CommandResult> {
              auto instance = args.is_object() ? args.find("instanceId") : args.end();
              auto state = args.is_object() ? args.find("state") : args.end();
              if (instance == args.end() || !instance->is_number_unsigned())
                co_return bad_arguments("popup_event_report", "instanceId", "expected u64");
              if (state == args.end() || !state->is_string())
                co_return bad_arguments("popup_event_report", "state", "expected a string");
              auto desktop = s->desktop;
              if (!desktop) co_return Ordered(nullptr);
              auto done = co_await app::popup_event_report(*desktop, call.window_label,
                                                           instance->get<std::uint64_t>(),
                                                           state->get<std::string>());
              if (!done) co_return std::unexpected(done.error().message());
              co_return Ordered(nullptr);
            });
}

}  // namespace korvel::commands
