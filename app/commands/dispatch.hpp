// The page commands: registers the native handler of every page command korvel answers so
// far with the web-view shell (which checks the command key and the window's grant before
// a handler runs), and the delivery of channel messages to a page.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/commands/error.hpp"
#include "app/services/forward.hpp"

namespace korvel::commands {

// The failed result of a page command: the page's call fails with the error's message. Every
// command handler's error goes to the page through here.
std::unexpected<std::string> page_error(const CommandError& error);

// The settings of the moment, or the defaults in a process whose settings did not start.
config::KorvelConfig current_config(const app::Services& services);

// The bar's and overlay's report of a committed render (the render timing log): a shell
// operation beside the page commands, {key, stamp, delivered?}.
inline constexpr std::string_view kRenderCommitOperation = "app.report_render_commit";
void register_render_timing_operation(webshell::Shell& shell);

// Registers every page command with `shell`. `services` is shared by the handlers and
// must stay filled in for as long as pages can call.
void register_page_commands(webshell::Shell& shell, app::Services& services);

// A channel message: raw bytes or JSON text.
using ChannelBody = std::variant<std::vector<std::uint8_t>, std::string>;

enum class ChannelDelivery : std::uint8_t { kHandled, kFailed };

// The script that hands {message, index} to the page's channel callback `callback_id`
// (raw bytes become an ArrayBuffer). It throws in the page when no such callback exists.
std::string channel_message_script(std::uint32_t callback_id, std::uint64_t index,
                                   const ChannelBody& body);

// Evaluates that script in the page of the window `label`. `done` learns whether the
// message was handled; a failed evaluation (no window, no callback, a script error) is
// logged at ERROR (target "korvel::frame_ipc") and reported as kFailed. Main thread.
void deliver_channel_message(webshell::Shell& shell, const std::string& label,
                             std::uint32_t callback_id, std::uint64_t index,
                             const ChannelBody& body,
                             std::function<void(ChannelDelivery)> done = nullptr);

}  // namespace korvel::commands
