/*
 * Turns page sizes in CSS pixels into physical window frames, and hiding into a shift of the
 * window's y. A frame comes from bootstrap_bar_frame or bar_frame_for; hidden_offset derives from
 * it how far the bar moves when hidden, slide_offset interpolates between two offsets, and
 * offset_window_y turns an offset into the window's y, which band_on_screen can then take. Nothing
 * here keeps state. Positions are summed in 64 bits and narrowed last, so extreme monitor origins
 * saturate instead of wrapping.
 */
#include "app/surfaces/bar_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvel::surfaces {
namespace {

constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kMaxSurfaceSide = 16384;
constexpr double kBootstrapHeight = 256;

std::int32_t to_i32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp(v, kI32Min, kI32Max));
}
std::uint32_t to_u32(std::int64_t v) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, kU32Max));
}

}  // namespace

std::uint32_t physical_length(double css, double scale) {
  double v = std::round(css * scale);
  // The negated test catches NaN because every ordered comparison with it is false. Both bounds
  // come before the cast, which is undefined for a double out of range.
  if (!(v >= 1)) return 1;  // also NaN
  if (v >= static_cast<double>(kU32Max)) return static_cast<std::uint32_t>(kU32Max);
  return static_cast<std::uint32_t>(v);
}

std::int32_t physical_coordinate(double css, double scale) {
  double v = std::round(css * scale);
  // std::clamp would let NaN through, and casting NaN to an integer is undefined.
  if (std::isnan(v)) return 0;
  return static_cast<std::int32_t>(
      std::clamp(v, static_cast<double>(kI32Min), static_cast<double>(kI32Max)));
}

Rect bootstrap_bar_frame(const Rect& area, double scale, config::BarPosition edge) {
  std::int64_t h = physical_length(kBootstrapHeight, scale);
  h = std::min<std::int64_t>(h, area.height);
  // An area of height 0 still gets h = 1; the max below then keeps a bottom bar from starting
  // above the area.
  h = std::max<std::int64_t>(h, 1);
  std::int64_t y = area.y;
  if (edge == config::BarPosition::kBottom)
    y += std::max<std::int64_t>(0, std::int64_t{area.height} - h);
  return Rect{area.x, to_i32(std::min(y, kI32Max)), area.width, static_cast<std::uint32_t>(h)};
}

std::expected<Rect, SurfaceError> bar_frame_for(const Rect& area, double scale,
                                                config::BarPosition edge, SurfaceSize surface) {
  if (surface.width < 1 || surface.width > kMaxSurfaceSide || surface.height < 1 ||
      surface.height > kMaxSurfaceSide) {
    return std::unexpected(SurfaceError{SurfaceError::Kind::kBadSurfaceSize, {}});
  }
  // Must stay ahead of the clamps below: std::clamp is undefined when its lower bound, 1, exceeds
  // an upper bound of 0.
  if (area.width == 0 || area.height == 0) {
    return std::unexpected(SurfaceError{SurfaceError::Kind::kEmptyWorkArea, {}});
  }
  std::int64_t w = std::clamp<std::int64_t>(physical_length(surface.width, scale), 1, area.width);
  std::int64_t h = std::clamp<std::int64_t>(physical_length(surface.height, scale), 1, area.height);
  // An odd leftover pixel goes to the right: (1440 - 1) / 2 = 719.
  std::int64_t x = std::int64_t{area.x} + (std::int64_t{area.width} - w) / 2;
  std::int64_t y = edge == config::BarPosition::kTop
                       ? std::int64_t{area.y}
                       : std::int64_t{area.y} + std::int64_t{area.height} - h;
  return Rect{to_i32(x), to_i32(y), static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

std::uint32_t hidden_offset(const Rect& monitor, const Rect& frame, config::BarPosition edge,
                            std::uint32_t visible_height, double scale) {
  std::int64_t visible = physical_length(visible_height, scale);
  // Measured from the bar's inner side to the display's edge, so any gap between bar and display
  // edge is part of the distance.
  std::int64_t extent = edge == config::BarPosition::kBottom
                            ? std::int64_t{monitor.y} + monitor.height - frame.y
                            : std::int64_t{frame.y} + frame.height - monitor.y;
  // A bar 5 pixels high with 8 to keep visible gives -3, which becomes 0: no move.
  return to_u32(extent - visible);
}

std::int32_t offset_window_y(const Rect& frame, config::BarPosition edge, std::uint32_t offset) {
  std::int64_t y = edge == config::BarPosition::kBottom ? std::int64_t{frame.y} + offset
                                                        : std::int64_t{frame.y} - offset;
  return to_i32(y);
}

std::optional<Rect> band_on_screen(const Rect& frame, std::int32_t window_y, const BandRect& band,
                                   double scale) {
  if (band.w == 0 || band.h == 0) return std::nullopt;
  auto scaled = [scale](double v) { return static_cast<std::int64_t>(std::round(v * scale)); };
  return Rect{to_i32(std::int64_t{frame.x} + scaled(band.x)),
              to_i32(std::int64_t{window_y} + scaled(band.y)), physical_length(band.w, scale),
              physical_length(band.h, scale)};
}

std::uint32_t slide_offset(std::uint32_t from, std::uint32_t to, std::uint64_t elapsed_ms,
                           std::uint32_t duration_ms) {
  // Also keeps a duration of 0 away from the division below.
  if (elapsed_ms >= duration_ms) return to;
  double p = static_cast<double>(elapsed_ms) / duration_ms;
  double eased = 1 - std::pow(1 - p, 3);
  // Subtracting as doubles allows a negative difference, so the bar can slide back: 100 to 0 at
  // half time gives 12.5, rounded to 13.
  double v = std::round(from + (static_cast<double>(to) - from) * eased);
  return to_u32(static_cast<std::int64_t>(std::clamp(v, 0.0, static_cast<double>(kU32Max))));
}

}  // namespace korvel::surfaces
