// The page commands about a page's own window: what it is (get_surface_context), that its
// page is ready (surface_ready), closing it (close_surface), focusing the bar (focus_bar) and
// a short notice in the notifications window (show_notice). Main thread.
#pragma once

#include "app/commands/arguments.hpp"
#include "app/commands/decode.hpp"
#include "app/commands/frame.hpp"

namespace korvel::commands::page {

Answer get_surface_context(const NoArguments&, const CallContext& call);
Answer surface_ready(const args::SurfaceReady&, const CallContext& call);
Done show_notice(const args::Notice& notice, const CallContext& call);
// Closes the calling window: settings hides (the bar is told), notifications goes; the bar
// and the overlay stay whatever their pages ask.
Answer close_surface(const NoArguments&, const CallContext& call);
Answer focus_bar(const NoArguments&, const CallContext& call);

}  // namespace korvel::commands::page
