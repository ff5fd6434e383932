// Screen reservation for the bar: while the layout reserves its edge, other applications'
// windows stay out of the band the bar occupies. The bar window carries the X11 struts of
// that band (on an outer edge of the screen, where the window manager honours them), and a
// worker thread, `korvel-reservation`, moves and shortens other windows into the usable
// area where the window manager does not, and puts them back when the reservation ends.
//
// This header is the front half: the request callers pass, the computation of the usable
// area, and the worker's lifecycle behind one process-wide lock. The geometry is in the X
// server's pixels, origin at the top-left corner of the root window.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/gtk/platform_error.hpp"
#include "app/platform/input_shape.hpp"
#include "app/platform/window_ops.hpp"

namespace korvel::platform {

enum class BarEdge : std::uint8_t { kTop, kBottom };

struct ReservationRequest {
  // None releases the reservation.
  std::optional<BarEdge> edge;
  // The bar band inside the bar window, in the page's CSS pixels as the page measured it;
  // only its y (from the window's top edge, may be negative) and h are used.
  PageRect bar_rect;
  // The y of the bar window's top edge where korvel placed it, in physical pixels. The band
  // is measured from it rather than from where the window is seen so far, which right after
  // a move can still be the old place. None: from the window's current origin.
  std::optional<double> window_top;
};

struct Frame {
  double x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const Frame&, const Frame&) = default;
};

// The whole monitor the bar is on, and the part of it other windows may use.
struct Strut {
  Frame screen;
  Frame usable;
  friend bool operator==(const Strut&, const Strut&) = default;
};

struct ReservationCommand {
  enum class Kind : std::uint8_t { kRelease, kApply, kShutdown };
  Kind kind = Kind::kRelease;
  Strut strut;  // kApply only
};

// Whether the window manager honours struts: `ready` when it lists _NET_WM_STRUT_PARTIAL in
// _NET_SUPPORTED, else `permissionRequired` (no window manager, or one without struts).
enum class ReservationStatus : std::uint8_t { kReady, kPermissionRequired };
std::string_view reservation_status_name(ReservationStatus status);

// The usable area for a bar band: `visible` is the monitor less the struts of other docks
// (never the bar's own), `band_top` the top of the bar's band and `band_height` its height,
// physical. A bottom bar keeps everything above its band's top; a top bar everything below
// its band's bottom. NaN operands of min and max lose to the other. Fails with "bar leaves
// no usable screen area; reduce its height" when nothing usable is left or the inputs are
// not finite.
[[nodiscard]] std::expected<Strut, gtk::PlatformError> compute_strut(const Frame& screen,
                                                                     const Frame& visible,
                                                                     BarEdge edge, double band_top,
                                                                     double band_height);

// Queues the reservation step for `request` on the main thread and returns at once; what
// goes wrong there is logged at ERROR (target korvel::platform::x11::strut) and never
// reaches the caller. Fails only with "failed to schedule X11 screen reservation".
[[nodiscard]] std::expected<void, gtk::PlatformError> schedule_screen_reservation(
    const SurfaceWindow& bar, ReservationRequest request);

// The main-thread step: computes the strut, sets or deletes the bar's struts and hands
// Apply or Release to the worker (starting it on the first Apply). The failure's sentence;
// the caller logs it.
[[nodiscard]] std::expected<void, gtk::PlatformError> reserve_screen_space(
    const SurfaceWindow& bar, const ReservationRequest& request);

// The part of the monitor `screen` (physical pixels) that no other program's struts reserve,
// on the default display. korvel's own windows do not count, so that the bar's reservation
// never shrinks the area the bar is then placed in. None when the display is not X11.
// Main thread.
std::optional<Frame> unreserved_area(const Frame& screen);

// The window manager's support, read from the server now; no prompt exists on X11, so the
// request form re-reads as well. Main thread.
ReservationStatus get_reservation_status();
ReservationStatus request_reservation_access();
// The same for the display named `display_name`, on a connection of its own. Any thread.
ReservationStatus reservation_status_on(const std::string& display_name);

}  // namespace korvel::platform
