// The page commands of the desktop services: bar_reply (a page's answer to a capture
// request), get_managed_popups and popup_event_report (the notifications page's side of the
// popup queue).
#pragma once

#include "app/services/forward.hpp"

namespace korvel::commands {

void register_desktop_commands(webshell::Shell& shell, app::Services& services);

}  // namespace korvel::commands
