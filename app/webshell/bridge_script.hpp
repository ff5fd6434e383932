// The page side of the bridge, injected into the top frame of korvel's own pages before
// any page script runs. It defines window.__KORVEL_INTERNALS__ = { label, invoke(cmd,
// args) → Promise, listen(event, callback, {target: "any" | "self"}) → unlisten,
// channel(callback) → {id, close} for messages native code streams to the page, and
// __emit / __channel for the native side }. The per-launch key lives only in its closure.
// It also routes the page's alert and confirm to the shell operation "dialog.message".
#pragma once

#include <string>
#include <string_view>

namespace korvel::webshell {

// The name of the script message handler the bridge posts to.
inline constexpr std::string_view kBridgeHandler = "korvel";

std::string bridge_script(std::string_view label, std::string_view key);

// The JavaScript that hands one event to a page's listeners.
std::string emit_script(std::string_view event, std::string_view payload_json,
                        std::string_view target_label);

}  // namespace korvel::webshell
