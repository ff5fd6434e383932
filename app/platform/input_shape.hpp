// Input shaping: the parts of a window that take pointer input. Clicks elsewhere fall
// through to whatever lies below, so the transparent margins of the bar do not block the
// desktop. On X11 this is the window's SHAPE input region; a display without the SHAPE
// extension keeps whole-window input and says so once per process.
#pragma once

#include <cstdint>
#include <vector>

#include "app/platform/window_ops.hpp"

namespace korvel::platform {

// A rectangle in the CSS pixels of the window's page, from its top-left corner.
struct PageRect {
  std::int32_t x = 0, y = 0;
  std::uint32_t w = 0, h = 0;
  friend bool operator==(const PageRect&, const PageRect&) = default;
};

// Makes exactly `rects` take input (none: the window lets every click through). A window
// message; the rectangles are not kept. Without SHAPE the first request logs WARN "input
// shaping is not implemented on this platform; clicks outside the bar will not pass
// through" (field rect_count, target korvel::platform::fallback::input_shape); later ones
// log nothing.
void set_input_shape(const SurfaceWindow& window, std::vector<PageRect> rects);

// The window's switch for ignoring the pointer: on, it takes no pointer input at all (the
// empty input region); off, the whole window takes it again. A window message.
void set_ignore_pointer(const SurfaceWindow& window, bool ignore);

}  // namespace korvel::platform
