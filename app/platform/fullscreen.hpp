// Whether the bar should yield to a full-screen window: the active window of the desktop
// is full screen on the bar's monitor.
#pragma once

#include <functional>
#include <memory>

#include "app/platform/window_ops.hpp"

namespace korvel::platform {

// Watches while it lives. Lives on the main thread.
class FullscreenWatch {
 public:
  virtual ~FullscreenWatch() = default;
};

// Calls `on_change` on the main thread with the new answer whenever it changes (the answer
// starts false). Main thread.
std::unique_ptr<FullscreenWatch> watch_fullscreen(const SurfaceWindow& bar,
                                                  std::function<void(bool yielding)> on_change);

}  // namespace korvel::platform
