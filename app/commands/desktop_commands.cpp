/*
 * Each handler takes one service from the call's services, passes it the request and turns the
 * outcome into a reply or a command error. A service that is absent is no failure here: the page
 * gets null, or an empty array where it asked for a list.
 */
#include "app/commands/desktop_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/desktop/capture.hpp"
#include "app/desktop/desktop_services.hpp"
#include "app/services/services.hpp"
#include "app/webshell/shell.hpp"

namespace korvel::commands::page {

Answer bar_reply(const args::BarReply& request, const CallContext& call) {
  // The reply is parsed before the capture service is looked up, so a malformed one is refused
  // even when nothing would receive it.
  auto reply = app::read_bar_reply(request.reply.tree());
  if (!reply)
    return std::unexpected(CommandError::invalid_argument("bar_reply", "reply", reply.error()));
  if (const auto& capture = call.services().capture)
    app::deliver_bar_reply(*capture, call.window_label, std::move(*reply));
  return null_reply();
}

Answer get_managed_popups(const NoArguments&, const CallContext& call) {
  const auto& desktop = call.services().desktop;
  if (!desktop) return Reply(nlohmann::ordered_json::array());
  auto popups = app::get_managed_popups(*desktop);
  if (!popups) return failure(popups.error());
  return Reply(std::move(*popups));
}

boost::asio::awaitable<Answer> popup_event_report(args::PopupEvent event, CallContext call) {
  // The coroutine keeps its own copy of the handle, as it does of its parameters, because it still
  // uses them after a suspension.
  auto desktop = call.services().desktop;
  if (!desktop) co_return null_reply();
  auto done =
      co_await app::popup_event_report(*desktop, call.window_label, event.instance_id, event.state);
  if (!done) co_return failure(done.error());
  co_return null_reply();
}

}  // namespace korvel::commands::page
