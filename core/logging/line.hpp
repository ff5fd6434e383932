// The application log's line format: one compact JSON object per event, keys in the order
// timestamp, level, fields (message first), target, ended by a line feed.
#pragma once

#include <chrono>
#include <string>

#include "core/base/log.hpp"

namespace korvel::logging {

// "YYYY-MM-DDTHH:MM:SS.ffffffZ" in UTC.
std::string format_timestamp(std::chrono::system_clock::time_point time);
// "YYYY-MM-DD", the UTC date of `time`.
std::string format_date(std::chrono::system_clock::time_point time);
// The complete line for `event`, with its trailing line feed.
std::string format_line(const log::Event& event);

}  // namespace korvel::logging
