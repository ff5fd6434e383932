// The wall clock as Unix milliseconds, for the times that travel in events and replies.
#pragma once

#include <cstdint>

namespace korvel::base {

// Unix time in milliseconds by the wall clock: 0 before the epoch.
std::uint64_t wall_clock_ms();

}  // namespace korvel::base
