#pragma once

// The web engine's allocator, in korvel's own process and in each web process.

#include <dlfcn.h>

namespace korvel::webshell {

// The engine's allocator returns freed pages to the system from a thread that wakes every
// 100 ms while it holds any, which after each repaint of the bar (in korvel) and each tile
// render (in the web process) is most of the time: about five wake-ups a second while the bar
// sits idle. Once a second returns them just as well here. The setting is the allocator's
// exported variable, a double holding 100 by default; an engine without it, or whose variable
// holds anything else (another type or meaning), keeps its own period.
inline void slow_down_engine_scavenger() {
  constexpr double kDefaultPeriodMs = 100, kPeriodMs = 1000;
  auto* period = static_cast<double*>(dlsym(RTLD_DEFAULT, "pas_scavenger_period_in_milliseconds"));
  if (period && *period == kDefaultPeriodMs) *period = kPeriodMs;
}

}  // namespace korvel::webshell
