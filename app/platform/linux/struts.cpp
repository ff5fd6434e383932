/*
 * Converts between bands reserved along the edges of the X root window and the free part of one
 * monitor. One direction cuts other windows' struts off the monitor's rectangle; the other turns a
 * bar's computed usable area back into a strut. Depths count from the root window's edge, not the
 * monitor's.
 */
#include "app/platform/linux/struts.hpp"

#include <algorithm>
#include <cmath>

namespace korvel::platform::x11 {

StrutValues partial_from_legacy(long left, long right, long top, long bottom, long root_width,
                                long root_height) {
  return {left, right,           top, bottom,         0, root_height - 1,
          0,    root_height - 1, 0,   root_width - 1, 0, root_width - 1};
}

Frame visible_frame(const Frame& screen, long root_width, long root_height,
                    const std::vector<StrutValues>& struts) {
  double left = screen.x, right = screen.x + screen.w;
  double top = screen.y, bottom = screen.y + screen.h;
  // A strut's range is inclusive, in pixels along the edge.
  auto overlaps = [](long start, long end, double from, double to) {
    // A strut from 0 to 1279 misses a monitor from 1280 to 2560, as 1279 >= 1280 fails.
    return start < to && end >= from;
  };
  for (const StrutValues& s : struts) {
    if (s[2] > 0 && overlaps(s[8], s[9], screen.x, screen.x + screen.w))
      top = std::max(top, static_cast<double>(s[2]));
    if (s[3] > 0 && overlaps(s[10], s[11], screen.x, screen.x + screen.w))
      bottom = std::min(bottom, static_cast<double>(root_height - s[3]));
    if (s[0] > 0 && overlaps(s[4], s[5], screen.y, screen.y + screen.h))
      left = std::max(left, static_cast<double>(s[0]));
    if (s[1] > 0 && overlaps(s[6], s[7], screen.y, screen.y + screen.h))
      right = std::min(right, static_cast<double>(root_width - s[1]));
  }
  // Struts that meet or cross give a size of 0, never a negative one.
  return {left, top, std::max(0.0, right - left), std::max(0.0, bottom - top)};
}

std::optional<StrutValues> bar_strut(const Strut& strut, BarEdge edge, long root_width,
                                     long root_height) {
  (void)root_width;
  const Frame& s = strut.screen;
  const Frame& u = strut.usable;
  StrutValues v{};
  const long start_x = std::lround(s.x);
  // Inclusive, hence the 1 taken off: x 1280 and width 1280 end at 2559.
  const long end_x = std::lround(s.x + s.w) - 1;
  if (edge == BarEdge::kTop) {
    if (std::lround(s.y) != 0) return std::nullopt;
    v[2] = std::lround(u.y);
    v[8] = start_x;
    v[9] = end_x;
  } else {
    if (std::lround(s.y + s.h) != root_height) return std::nullopt;
    // A root height of 800 and a usable area from 0 to 740 give 60.
    v[3] = root_height - std::lround(u.y + u.h);
    v[10] = start_x;
    v[11] = end_x;
  }
  return v;
}

}  // namespace korvel::platform::x11
