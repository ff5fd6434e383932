// The page commands of the desktop services: bar_reply (a page's answer to a capture
// request), get_managed_popups and popup_event_report (the notifications page's side of the
// popup queue).
#pragma once

#include "app/commands/arguments.hpp"
#include "app/commands/decode.hpp"
#include "app/commands/frame.hpp"

namespace korvel::commands::page {

Answer bar_reply(const args::BarReply& request, const CallContext& call);
Answer get_managed_popups(const NoArguments&, const CallContext& call);
boost::asio::awaitable<Answer> popup_event_report(args::PopupEvent event, CallContext call);

}  // namespace korvel::commands::page
