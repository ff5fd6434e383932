// The monitor inventory and the choice of the bar's monitor, from what the window system
// reports about each display. Pure logic; the GDK side fills in RawDisplay.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/surfaces/error.hpp"

namespace korvel::surfaces {

struct Rect {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// "x,y widthxheight", as the log lines give a frame.
std::string rect_text(const Rect& r);

// One display as the window system reports it.
struct RawDisplay {
  std::optional<std::string> name;
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  Rect work_area;
  double scale_factor = 1.0;
};

struct MonitorDescriptor {
  std::string id;     // "other:" + SHA-256 hex of "{name}|{w}x{h}|{scale}|{x},{y}"
  std::string label;  // the name, or "{w}×{h}" when the display has none
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  Rect work_area;
  double scale_factor = 1.0;
  bool primary = false;
};

// Describes every display, marks the one equal to `main` (name, size and origin) as
// primary, and sorts by y, then x, then name (stable). Without a main display none is
// primary.
std::vector<MonitorDescriptor> describe_monitors(const std::optional<RawDisplay>& main,
                                                 const std::vector<RawDisplay>& displays);

struct MonitorChoice {
  std::size_t index;                 // into the descriptor list
  std::string_view fallback_reason;  // "none", "primary-unavailable-first", …
};

// The preferred display when connected, else the primary, else the first. Fails with
// "no connected monitor is available" when the list is empty.
[[nodiscard]] std::expected<MonitorChoice, SurfaceError> choose_monitor(
    const std::vector<MonitorDescriptor>& monitors, const std::optional<std::string>& preferred_id);

}  // namespace korvel::surfaces
