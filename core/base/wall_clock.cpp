/*
 * Reads the system clock in whole milliseconds, clamping negative counts, which would wrap in the
 * unsigned result.
 */
#include "core/base/wall_clock.hpp"

#include <chrono>

namespace korvel::base {

std::uint64_t wall_clock_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  if (ms < 0) return 0;
  return static_cast<std::uint64_t>(ms);
}

}  // namespace korvel::base
