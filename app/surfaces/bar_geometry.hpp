// Where the bar window goes and how it hides: the bar's frame from the size its page asks
// for, the first placement before the page has measured itself, the offset that slides a
// hidden bar off its screen edge, and the bar's placement state that the manager keeps
// under its lifecycle lock. Pure computations; the commands that use them live with the
// page commands.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "app/surfaces/monitor.hpp"
#include "core/config/sections.hpp"

namespace korvel::surfaces {

// A length in CSS pixels on a monitor of `scale`: to the nearest pixel (halves away from
// zero), at least 1, at most the unsigned 32-bit range.
std::uint32_t physical_length(double css, double scale);
// A coordinate in CSS pixels: to the nearest pixel, within the signed 32-bit range; a value
// that is not a number gives 0.
std::int32_t physical_coordinate(double css, double scale);

// The bar band inside the bar window, in the page's CSS pixels.
struct BandRect {
  std::int32_t x = 0, y = 0;
  std::uint32_t w = 0, h = 0;
  friend bool operator==(const BandRect&, const BandRect&) = default;
};

// What the manager knows about the bar's placement.
struct BarPlacement {
  // The edge a settings change moves the bar to, until the page's report for it arrives.
  std::optional<config::BarPosition> pending_edge;
  // Raised when a move starts or is restored: an older report cannot finish a newer move.
  std::uint64_t relocation_generation = 0;
  // Raised by every accepted geometry report: only the newest settles the reservation.
  std::uint64_t geometry_generation = 0;
  // The edge and band of the last accepted report; none after an edge move.
  std::optional<config::BarPosition> reported_edge;
  std::optional<BandRect> reported_rect;
  // The window's frame as last placed (physical), and a counter raised when it changes.
  std::optional<Rect> frame;
  std::uint64_t frame_counter = 0;
  // The scale the frame was placed at.
  double scale = 1.0;
  // Auto-hide: the page's wish, how much of a hidden bar stays visible (CSS pixels), the
  // slide's generation and how far the window is moved toward its edge now (physical).
  bool revealed = true;
  std::uint32_t visible_height = 8;
  std::uint64_t animation_generation = 0;
  bool sliding = false;
  std::uint32_t offset = 0;
  // The band on screen (physical) for pointer tracking and the notifications; none while
  // the band has no area or the bar is unplaced.
  std::optional<Rect> band_on_screen;
  // The edge the manager last placed the bar for.
  std::optional<config::BarPosition> edge;
};

// The page's wanted window size in CSS pixels.
struct SurfaceSize {
  std::uint32_t width = 0, height = 0;
};

// One geometry report of the bar page: the edge it is laid out for ("top" or "bottom"), its
// band inside the window and the window size it wants, in CSS pixels.
struct BarGeometryReport {
  std::string position;
  BandRect rect;
  SurfaceSize surface;
};

// Where the bar window goes before its page reports: along the configured edge of the work
// area `area` (physical), as wide as the area and 256 logical pixels high (at most the
// area's height).
Rect bootstrap_bar_frame(const Rect& area, double scale, config::BarPosition edge);

// The bar's frame for a report: `surface` (CSS pixels, each side 1 to 16384) at `scale`,
// held inside `area`, centred horizontally, on `edge`. Fails with "surface size must be
// between 1 and 16384 CSS pixels", or, for an area without width or height, "the effective
// monitor reports an empty work area; the bar was not placed".
[[nodiscard]] std::expected<Rect, SurfaceError> bar_frame_for(const Rect& area, double scale,
                                                              config::BarPosition edge,
                                                              SurfaceSize surface);

// How far a hidden bar moves toward its edge so that `visible_height` CSS pixels (at
// `scale`, at least one physical pixel) stay on the display `monitor`.
std::uint32_t hidden_offset(const Rect& monitor, const Rect& frame, config::BarPosition edge,
                            std::uint32_t visible_height, double scale);

// The window's y for a frame moved `offset` toward `edge`, held to the signed 32-bit range.
std::int32_t offset_window_y(const Rect& frame, config::BarPosition edge, std::uint32_t offset);

// The band on screen: none for a band without area; else the frame's x and the window's y
// plus the band's origin, sizes at least 1, all times `scale`.
std::optional<Rect> band_on_screen(const Rect& frame, std::int32_t window_y, const BandRect& band,
                                   double scale);

// The slide's offset `elapsed_ms` into a slide of `duration_ms` from `from` to `to`, eased
// out (cubic); `to` once the time is up.
std::uint32_t slide_offset(std::uint32_t from, std::uint32_t to, std::uint64_t elapsed_ms,
                           std::uint32_t duration_ms);

}  // namespace korvel::surfaces
