// The bar between its page's reports and the platform: its first placement, the counter
// that lets the screen reservation wait until the bar's geometry has settled, applying a
// reservation (and re-placing the notifications after it), clearing the overlay's
// transient content before the bar moves to another edge or monitor, and the native half
// of auto-hide, which slides the bar window off its edge and back.
//
// Log target: korvel::surfaces::bar. The lifecycle lock is never held across a sleep, an
// emission or a window operation.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/platform/reservation.hpp"
#include "app/surfaces/surface_manager.hpp"

namespace korvel::webshell {
class Shell;
class Window;
}  // namespace korvel::webshell

namespace korvel::surfaces {

// Places a just-built bar window by bootstrap_bar_frame on `monitor`'s work area `area` and
// logs "bar bootstrap surface placed" (INFO, korvel::platform). Main thread. "failed to
// position bar window" / "failed to size bar window".
[[nodiscard]] std::expected<void, SurfaceError> place_bootstrap_bar(
    webshell::Window& bar, const MonitorDescriptor& monitor, const Rect& area,
    config::BarPosition edge);

// Raises the bar geometry generation and answers the new value.
[[nodiscard]] std::expected<std::uint64_t, SurfaceError> bump_bar_geometry_generation(
    SurfaceManager& manager);

// The reservation for a report on `edge` with band `rect`: reserve while `behavior` is
// reserve, else release.
platform::ReservationRequest bar_reservation_request(config::LayoutBehavior behavior,
                                                     config::BarPosition edge,
                                                     const BandRect& rect);

// Schedules the screen reservation for `request`, then presents the notifications with the
// current settings. The first failure's sentence.
[[nodiscard]] boost::asio::awaitable<std::expected<void, SurfaceError>> apply_bar_reservation(
    SurfaceManager& manager, webshell::Shell& shell, platform::ReservationRequest request);

// The settled reservation: after `delay`, applies `apply` only when `generation` is still
// the newest bar geometry generation. A poisoned lock and a failed application are logged
// at ERROR. Answers whether it applied.
using ApplyReservation = std::function<boost::asio::awaitable<std::expected<void, SurfaceError>>()>;
boost::asio::awaitable<bool> settle_bar_reservation(SurfaceManager& manager,
                                                    std::uint64_t generation,
                                                    std::chrono::milliseconds delay,
                                                    ApplyReservation apply);
inline constexpr std::chrono::milliseconds kReservationSettleDelay{150};

// Presents the overlay again now that its transient content was cleared, which hides it
// when nothing is left open.
[[nodiscard]] boost::asio::awaitable<std::expected<void, SurfaceError>> present_cleared_overlay(
    SurfaceManager& manager, webshell::Shell& shell);

// Before the bar moves to `new_edge` (or another monitor): takes out the open flyout,
// context menu and tooltip, forgets the bar's placement, records `new_edge` as the pending
// relocation edge, stops a running slide, hides the overlay and tells the pages what was
// closed. The first failure's sentence.
[[nodiscard]] boost::asio::awaitable<std::expected<void, SurfaceError>>
clear_transients_for_edge_move(SurfaceManager& manager, webshell::Shell& shell,
                               config::BarPosition new_edge);

// set_bar_revealed from the window `caller`: stores the page's wish and slides (or moves)
// the bar to the offset it asks for. The sentences of the command.
struct RevealRequest {
  bool revealed = true;
  std::uint32_t duration_ms = 0;
  std::uint32_t visible_height = 8;
};
[[nodiscard]] boost::asio::awaitable<std::expected<void, SurfaceError>> set_bar_revealed(
    SurfaceManager& manager, webshell::Shell& shell, std::string_view caller,
    RevealRequest request);

// The slide from the current offset to `to` over `duration_ms`, one step every 16 ms, for
// animation generation `generation`; ends quietly once a newer generation exists.
boost::asio::awaitable<void> run_bar_slide(SurfaceManager& manager, webshell::Shell& shell,
                                           std::uint64_t generation, Rect frame,
                                           config::BarPosition edge, std::uint32_t from,
                                           std::uint32_t to, std::uint32_t duration_ms);

}  // namespace korvel::surfaces
