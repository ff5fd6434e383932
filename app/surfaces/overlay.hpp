// The overlay window and what it shows: flyouts, context menus and tooltips. The pages send
// rectangles and sizes in CSS pixels; here they become physical screen pixels on the
// effective monitor, each piece gets its rectangle from its trigger or anchor, and the
// overlay window is placed over every placed piece (present_overlay).
//
// The layout functions are pure. present_overlay runs on the runtime and waits for the main
// thread; it holds the surface lifecycle lock only to copy state and to record the frame.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/surfaces/bar_geometry.hpp"
#include "app/surfaces/surface_manager.hpp"
#include "core/config/sections.hpp"

namespace korvel::surfaces {

struct OverlayMeasure {
  std::uint64_t generation = 0;
  std::uint32_t width = 0, height = 0, inset = 0, gap = 0, pointer_reserve = 0;
};
struct TooltipMeasure {
  std::uint64_t generation = 0;
  std::uint32_t width = 0, height = 0, inset = 0, gap = 0;
};
struct MenuMeasure {
  std::uint64_t generation = 0;
  std::uint32_t width = 0, height = 0, inset = 0;
};

// Below the trigger for a bar at the top, above it for one at the bottom, centred on it and
// kept inside the work area with at most `inset` of margin at the sides.
FlyoutLayout compute_flyout_layout(const OverlayMeasure& measure, config::BarPosition edge,
                                   const ScreenRect& trigger, const MonitorDescriptor& monitor);
TooltipLayout compute_tooltip_layout(const TooltipMeasure& measure, config::BarPosition edge,
                                     const ScreenRect& trigger, const MonitorDescriptor& monitor);
// The region the menu and a submenu beside it may use: twice the menu's width, opening to
// the right of and below the anchor where there is room, else to the left or above. A region
// that would cover `bar` (the bar's band on screen, physical) moves beside it, toward the
// middle of the screen, where there is room: a menu opened on the bar is not drawn under it.
ScreenRect compute_menu_layout(const MenuMeasure& measure, const ScreenPoint& anchor,
                               const MonitorDescriptor& monitor,
                               const std::optional<Rect>& bar = std::nullopt);

// The screen origin of a surface's page in physical pixels: the bar's managed position, the
// overlay's frame, otherwise the window's own position. "surface has no managed or native
// position". Main thread for windows other than the overlay.
[[nodiscard]] std::expected<ScreenPoint, SurfaceError> surface_position(SurfaceManager& manager,
                                                                        webshell::Shell& shell,
                                                                        std::string_view label);

// A rectangle of the page in window `label` on the screen.
[[nodiscard]] std::expected<ScreenRect, SurfaceError> map_trigger_to_screen(SurfaceManager& manager,
                                                                            webshell::Shell& shell,
                                                                            std::string_view label,
                                                                            const PageRect& rect);

// Places the overlay window over the placed flyout, menu and tooltip, tells the page where
// each sits (`overlay-placement`, `menu-placement`, `tooltip-placement`) and shows it without
// taking the focus; hides it when nothing is placed. The window takes the pointer unless only
// a tooltip shows, and the keyboard focus while a menu or a pinned flyout is pending.
[[nodiscard]] boost::asio::awaitable<std::expected<void, SurfaceError>> present_overlay(
    SurfaceManager& manager, webshell::Shell& shell);

// Gives the overlay window the keyboard focus with the time of the user's last input event,
// which the window manager honours where it refuses a request without one. Main thread or
// queued there.
void focus_overlay(webshell::Shell& shell);

// What the overlay shows in a flyout: the tile's hover and flyout HTML, when kept.
struct FlyoutContent {
  std::optional<std::string> hover, flyout;
};

// {generation, tileId, mode, preserveContent}, and with `content` also
// content: {hover, flyout} (null where none is kept): the one writer of the flyout payload.
std::string flyout_record_json(const FlyoutState& flyout, const FlyoutContent* content = nullptr);

}  // namespace korvel::surfaces
