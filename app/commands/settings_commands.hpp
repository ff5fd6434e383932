// The page commands of the settings window: opening, toggling and closing it (on the main
// thread, which alone may create or show a window), and the settings readers
// get_audio_settings and get_monitor_state.
#pragma once

#include "app/commands/arguments.hpp"
#include "app/commands/decode.hpp"
#include "app/commands/frame.hpp"

namespace korvel::commands::page {

Answer open_settings(const args::Group& request, const CallContext& call);
Answer toggle_settings(const NoArguments&, const CallContext& call);
Answer close_settings(const NoArguments&, const CallContext& call);
Answer get_audio_settings(const NoArguments&, const CallContext& call);
// The connected monitors, the one the bar is on and whether the chosen one is connected.
Answer get_monitor_state(const NoArguments&, const CallContext& call);

}  // namespace korvel::commands::page
