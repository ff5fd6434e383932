// The struts of docks as EWMH describes them (_NET_WM_STRUT_PARTIAL, or the older
// _NET_WM_STRUT): the room a window reserves along each edge of the root window. Pure
// arithmetic, in the X server's pixels.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "app/platform/reservation.hpp"

namespace korvel::platform::x11 {

// left, right, top, bottom, left_start_y, left_end_y, right_start_y, right_end_y,
// top_start_x, top_end_x, bottom_start_x, bottom_end_x.
using StrutValues = std::array<long, 12>;

// A strut read from a window: the twelve values, or the four of the older property with
// the ranges spanning the whole root window.
StrutValues partial_from_legacy(long left, long right, long top, long bottom, long root_width,
                                long root_height);

// The monitor `screen` less what other windows' `struts` reserve on it, on a root window of
// `root_width` x `root_height`.
Frame visible_frame(const Frame& screen, long root_width, long root_height,
                    const std::vector<StrutValues>& struts);

// The bar's own strut for `strut` on `edge`: the band from the root window's edge to the
// usable area, across the monitor's width. None when the monitor's edge is not the root
// window's (an edge between two monitors, which window managers cannot reserve).
std::optional<StrutValues> bar_strut(const Strut& strut, BarEdge edge, long root_width,
                                     long root_height);

}  // namespace korvel::platform::x11
