// A plugin's runner: the long-lived task that announces the plugin, opens its log once and
// runs it one run at a time, restarting it after failures with back-off (1, 2, 4, 8 s) and
// giving up after the fifth failure in a row. It owns the receiving end of the plugin's
// control queue for its whole life.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "core/plugins/session/context.hpp"

namespace korvel::plugins {

inline constexpr std::uint32_t kMaxConsecutiveFailures = 5;

// The runner task's body; ends when the plugin is stopped or the runner gives up. The
// back-off and the run length that resets the failure count are measured on the context's
// timings clock.
boost::asio::awaitable<void> supervise_plugin(PluginRunContext context, ControlReceiver control);

// The status texts after failure `failures` (1-based) with `reason`.
std::string restart_status_text(const std::string& reason, std::uint32_t failures);
std::string give_up_status_text(const std::string& reason, std::uint32_t failures);

}  // namespace korvel::plugins
