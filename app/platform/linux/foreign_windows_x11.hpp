// Other applications' windows on an X server, through a connection of the reservation
// worker's own (XCB, so that every request's error comes back with that request and no
// process-wide error handler is involved).
//
// Applications are the process ids (_NET_WM_PID) of the windows in _NET_CLIENT_LIST. A
// change of the root window's properties and every ConfigureNotify or DestroyNotify of a
// watched window marks work pending. Frames include the decorations (_NET_FRAME_EXTENTS);
// moves go through the window manager (_NET_MOVERESIZE_WINDOW). Lives on one thread.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "app/gtk/platform_error.hpp"
#include "app/platform/reservation_worker.hpp"

namespace korvel::platform::x11 {

struct ForeignWindowsOptions {
  std::string display;  // the X display name, as DISPLAY spells it
  AppId own_pid = 0;    // left out of the applications
};

// Connects to the display; fails with the reason when it cannot.
[[nodiscard]] std::expected<std::unique_ptr<ForeignWindows>, gtk::PlatformError>
connect_foreign_windows(ForeignWindowsOptions options);

// The window manager's support for struts on the display `display_name` (a connection of
// its own, closed again): kReady when _NET_SUPPORTED lists _NET_WM_STRUT_PARTIAL.
ReservationStatus read_reservation_status(const std::string& display_name);

}  // namespace korvel::platform::x11
