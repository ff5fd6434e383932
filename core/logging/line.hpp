// The application log's line format: one compact JSON object per event, keys in the order
// timestamp, level, fields (message first), target, ended by a line feed.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/base/log.hpp"

namespace korvel::logging {

// "YYYY-MM-DDTHH:MM:SS.ffffffZ" in UTC.
std::string format_timestamp(std::chrono::system_clock::time_point time);
// "YYYY-MM-DD", the UTC date of `time`.
std::string format_date(std::chrono::system_clock::time_point time);
// What goes before the name of an event field whose key is already on the line: the
// message's `message`, or an earlier field of the same name.
inline constexpr std::string_view kRenamedFieldPrefix = "field.";

// The complete line for `event`, with its trailing line feed. No key appears twice.
std::string format_line(const log::Event& event);

}  // namespace korvel::logging
