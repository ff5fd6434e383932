/*
 * Computes where flyouts, context menus and tooltips go on the screen, and shows them all in one
 * overlay window. The layout functions are pure: they turn CSS measures into physical rectangles
 * inside the monitor's work area. map_trigger_to_screen supplies the trigger rectangle in the same
 * physical coordinates. present_overlay takes a snapshot of the layouts held by the manager, moves
 * the window to the rectangle enclosing them, stores that frame and sends the page positions
 * relative to it. surface_position reads the stored frame back, so it must be kept in step with
 * the window.
 */
#include "app/surfaces/overlay.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "app/platform/input_shape.hpp"
#include "app/platform/window_ops.hpp"
#include "app/webshell/shell.hpp"
#include "core/base/error.hpp"
#include "core/base/log.hpp"
#include "core/base/main_thread.hpp"
#include "core/json/value.hpp"

// Last: its X11 macros would clash with the headers above.
#include <gdk/gdkx.h>

namespace korvel::surfaces {
namespace {

constexpr std::string_view kOverlayTarget = "korvel::surfaces::overlay";
constexpr std::string_view kPresentationTarget = "korvel::surfaces::presentation";
constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// Saturates instead of wrapping, so a position beyond the 32 bit range ends at its limit.
std::int32_t to_i32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp(v, kI32Min, kI32Max));
}

// Clamps like std::clamp, but takes the lower bound when the bounds cross.
std::int64_t clamp_low(std::int64_t v, std::int64_t lo, std::int64_t hi) {
  // With bounds 20 and 10 the answer is 20. std::clamp has undefined behaviour for crossed bounds,
  // which occur here when a range leaves no room.
  return std::max(lo, std::min(v, hi));
}

double scale_of(const MonitorDescriptor& monitor) {
  return monitor.scale_factor > 0 ? monitor.scale_factor : 1.0;
}

// The width, margin and horizontal range all three layouts start from.
struct Horizontal {
  // Physical pixels: the capped size, the side margin, and the lowest and highest left edge that
  // keep this margin.
  std::int64_t w, h, mx, xmin, xmax;
};

Horizontal horizontal(std::uint32_t width, std::uint32_t height, std::uint32_t inset,
                      const MonitorDescriptor& monitor) {
  const Rect& wa = monitor.work_area;
  double s = scale_of(monitor);
  Horizontal out{};
  out.w = std::min<std::int64_t>(physical_length(width, s), wa.width);
  out.h = std::min<std::int64_t>(physical_length(height, s), wa.height);
  std::int64_t i = physical_length(inset, s);
  // The margin shrinks when the surface nearly fills the work area. With 1920 available, a width
  // of 1900 and an inset of 16, it is 10 and not 16, so xmin and xmax meet and the surface is
  // centred.
  out.mx = std::min((static_cast<std::int64_t>(wa.width) - out.w) / 2, i);
  out.xmin = wa.x + out.mx;
  out.xmax = wa.x + static_cast<std::int64_t>(wa.width) - out.mx - out.w;
  return out;
}

double relative(std::int64_t value, std::int64_t origin, double scale) {
  return static_cast<double>(value - origin) / scale;
}

// JSON has no number for infinity or NaN.
nlohmann::json finite_or_null(double v) { return std::isfinite(v) ? nlohmann::json(v) : nullptr; }

}  // namespace

// Centres the flyout on the trigger and opens it away from the bar. Example at scale 1 with work
// area {0, 0, 1920, 1080}, a bottom bar, a trigger {1800, 1040, 40, 40}, size 300x200, inset 12,
// gap 8 and reserve 10: y is 1040 - 8 - 200 + 10 = 842. The centre 1820 asks for x 1670, which is
// limited to 1608, so the pointer moves to 212 to stay on the trigger's centre.
FlyoutLayout compute_flyout_layout(const OverlayMeasure& m, config::BarPosition edge,
                                   const ScreenRect& t, const MonitorDescriptor& monitor) {
  const Rect& wa = monitor.work_area;
  double s = scale_of(monitor);
  Horizontal hz = horizontal(m.width, m.height, m.inset, monitor);
  std::int64_t g = physical_length(m.gap, s), r = physical_length(m.pointer_reserve, s);
  std::int64_t y;
  FlyoutDirection direction;
  if (edge == config::BarPosition::kTop) {
    // The reserve moves the rectangle back towards the trigger, so its near edge lies g - r away
    // from it.
    y = static_cast<std::int64_t>(t.y) + t.height + g - r;
    direction = FlyoutDirection::kDown;
  } else {
    y = static_cast<std::int64_t>(t.y) - g - hz.h + r;
    direction = FlyoutDirection::kUp;
  }
  std::int64_t c = static_cast<std::int64_t>(t.x) + t.width / 2;
  std::int64_t x = clamp_low(c - hz.w / 2, hz.xmin, hz.xmax);
  // Vertically the whole work area may be used; the inset applies to the sides only. The direction
  // stays as chosen above even when y is moved here.
  y = clamp_low(y, wa.y, static_cast<std::int64_t>(wa.y) + wa.height - hz.h);
  // Keeps the pointer at least the reserve away from both ends. Half the width is the upper limit,
  // so the bounds cannot cross on a narrow flyout.
  std::int64_t pm = std::min(r, hz.w / 2);
  std::int64_t pointer = clamp_low(c - x, pm, hz.w - pm);
  return FlyoutLayout{
      .rect = {to_i32(x), to_i32(y), static_cast<std::uint32_t>(hz.w),
               static_cast<std::uint32_t>(hz.h)},
      .pointer_x = static_cast<std::uint32_t>(std::clamp<std::int64_t>(pointer, 0, kU32Max)),
      .direction = direction};
}

// Places the tooltip like a flyout but without a pointer reserve. The side says where the tooltip
// lies as seen from the trigger, so a bar at the top gives kBottom.
TooltipLayout compute_tooltip_layout(const TooltipMeasure& m, config::BarPosition edge,
                                     const ScreenRect& t, const MonitorDescriptor& monitor) {
  const Rect& wa = monitor.work_area;
  Horizontal hz = horizontal(m.width, m.height, m.inset, monitor);
  std::int64_t g = physical_length(m.gap, scale_of(monitor));
  std::int64_t y;
  TooltipSide side;
  if (edge == config::BarPosition::kTop) {
    y = static_cast<std::int64_t>(t.y) + t.height + g;
    side = TooltipSide::kBottom;
  } else {
    y = static_cast<std::int64_t>(t.y) - hz.h - g;
    side = TooltipSide::kTop;
  }
  std::int64_t x =
      clamp_low(static_cast<std::int64_t>(t.x) - hz.w / 2 + t.width / 2, hz.xmin, hz.xmax);
  // Keeps the tooltip on the work area even if it then covers part of the trigger; the side is not
  // changed.
  y = clamp_low(y, wa.y, static_cast<std::int64_t>(wa.y) + wa.height - hz.h);
  return TooltipLayout{.rect = {to_i32(x), to_i32(y), static_cast<std::uint32_t>(hz.w),
                                static_cast<std::uint32_t>(hz.h)},
                       .side = side};
}

// Opens the menu to the right of and below the anchor where there is room, and otherwise flips it
// to the other side, separately for each axis. Afterwards it is moved off the bar if that is
// possible.
ScreenRect compute_menu_layout(const MenuMeasure& m, const ScreenPoint& a,
                               const MonitorDescriptor& monitor, const std::optional<Rect>& bar) {
  const Rect& wa = monitor.work_area;
  double s = scale_of(monitor);
  std::int64_t mw = physical_length(m.width, s), mh = physical_length(m.height, s);
  std::int64_t i = physical_length(m.inset, s);
  // The rectangle is twice the measured width plus an inset on both sides: a width of 200 with
  // inset 8 takes 416.
  std::int64_t w = std::min<std::int64_t>(std::min(2 * mw + 2 * i, kU32Max), wa.width);
  std::int64_t h = std::min<std::int64_t>(std::min(mh + 2 * i, kU32Max), wa.height);
  std::int64_t mx = std::min((static_cast<std::int64_t>(wa.width) - w) / 2, i);
  std::int64_t my = std::min((static_cast<std::int64_t>(wa.height) - h) / 2, i);
  std::int64_t right = static_cast<std::int64_t>(wa.x) + wa.width;
  std::int64_t bottom = static_cast<std::int64_t>(wa.y) + wa.height;
  // Flipping puts the right edge on the anchor: with w 416, margin 8 and a right limit of 1920, an
  // anchor at 1800 does not fit and gives x 1384.
  std::int64_t x = a.x + mx + w <= right ? a.x : a.x - w;
  std::int64_t y = a.y + my + h <= bottom ? a.y : a.y - h;
  // A flipped rectangle can pass the left or top limit, so both axes are still clamped.
  x = clamp_low(x, wa.x + mx, right - mx - w);
  y = clamp_low(y, wa.y + my, bottom - my - h);
  if (bar && bar->width > 0 && bar->height > 0) {
    const std::int64_t bar_top = bar->y, bar_bottom = std::int64_t{bar->y} + bar->height;
    // Only the vertical ranges are compared; a rectangle that merely touches the bar is left
    // alone.
    if (y < bar_bottom && y + h > bar_top) {
      // The side of the bar that faces the middle of the monitor.
      const bool sized = monitor.height > 0;
      // Measured against the whole monitor, as the bar may lie outside the work area. A monitor
      // without a height falls back to the work area.
      const std::int64_t screen_top = sized ? monitor.y : wa.y;
      const std::int64_t screen_bottom = screen_top + (sized ? monitor.height : wa.height);
      // Compares doubled centres, which avoids rounding: a bar from 1040 to 1080 on a monitor from
      // 0 to 1080 gives 2120 > 1080, so it is below and the menu must end at 1040.
      const bool bar_below = bar_top + bar_bottom > screen_top + screen_bottom;
      const std::int64_t clear = bar_below ? bar_top - h : bar_bottom;
      // Moves only when the menu fits on that side; otherwise it keeps its place and overlaps the
      // bar.
      if (clear >= screen_top && clear + h <= screen_bottom) y = clear;
    }
  }
  return ScreenRect{to_i32(x), to_i32(y), static_cast<std::uint32_t>(w),
                    static_cast<std::uint32_t>(h)};
}

std::expected<ScreenPoint, SurfaceError> surface_position(SurfaceManager& manager,
                                                          webshell::Shell& shell,
                                                          std::string_view label) {
  auto no_position = [] {
    return SurfaceError::failed("surface has no managed or native position");
  };
  // The stored frame is preferred for the overlay and is already physical. Without one, the
  // overlay is treated like the other windows below.
  if (label == "overlay") {
    auto state = KORVEL_TRY(manager.lock());
    if (state->overlay_frame) return ScreenPoint{state->overlay_frame->x, state->overlay_frame->y};
  }
  webshell::Window* w = shell.window(label);
  if (!w || !w->gtk_window()) return std::unexpected(no_position());
  auto position = w->position();
  if (!position) return std::unexpected(no_position());
  // The window's own position is converted with GTK's scale factor for this widget, not with the
  // monitor descriptor's scale.
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w->gtk_window()));
  return ScreenPoint{physical_coordinate(position->first, scale),
                     physical_coordinate(position->second, scale)};
}

// Adds the page rectangle, converted to physical pixels, to the surface's origin on the screen.
// The result is what the flyout and tooltip layouts expect as their trigger.
std::expected<ScreenRect, SurfaceError> map_trigger_to_screen(SurfaceManager& manager,
                                                              webshell::Shell& shell,
                                                              std::string_view label,
                                                              const PageRect& rect) {
  auto monitor = KORVEL_TRY(effective_monitor(manager));
  double scale = scale_of(monitor);
  auto origin = KORVEL_TRY(surface_position(manager, shell, label));
  log::debug(kOverlayTarget, "mapping surface trigger to screen",
             {{"surface", label},
              {"rect", nlohmann::json{rect.x, rect.y, rect.w, rect.h}.dump()},
              {"origin", nlohmann::json{origin.x, origin.y}.dump()},
              {"scale", scale}});
  return ScreenRect{
      to_i32(static_cast<std::int64_t>(origin.x) + physical_coordinate(rect.x, scale)),
      to_i32(static_cast<std::int64_t>(origin.y) + physical_coordinate(rect.y, scale)),
      physical_length(rect.w, scale), physical_length(rect.h, scale)};
}

// A null `content` leaves the key out altogether, whereas a missing text inside it is written as
// null, so a reader can tell the two apart.
std::string flyout_record_json(const FlyoutState& flyout, const FlyoutContent* content) {
  nlohmann::ordered_json out;
  out["generation"] = flyout.generation;
  out["tileId"] = flyout.tile_id;
  out["mode"] = flyout.mode == FlyoutMode::kPinned ? "pinned" : "peek";
  out["preserveContent"] = flyout.preserve_content;
  if (content) {
    auto html = [](const std::optional<std::string>& h) {
      return h ? nlohmann::ordered_json(*h) : nlohmann::ordered_json(nullptr);
    };
    out["content"] = {{"hover", html(content->hover)}, {"flyout", html(content->flyout)}};
  }
  return json::dump_ordered_tree(out);
}

// Gives the overlay the keyboard focus and may be called from any thread. The shell is captured by
// reference, so it must outlive a posted call; the window is looked up when the call runs, since
// it may be gone by then.
void focus_overlay(webshell::Shell& shell) {
  auto focus = [&shell] {
    webshell::Window* w = shell.window("overlay");
    if (!w || !w->gtk_window()) return;
    GtkWindow* gtk = w->gtk_window();
    // While this is off, the window manager is told that the window does not want the keyboard
    // focus.
    gtk_window_set_accept_focus(gtk, TRUE);
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(gtk));
    guint32 time = GDK_CURRENT_TIME;
    // The window manager hands the focus to a request stamped with the user's last input;
    // one without a time it may treat as focus stealing.
    if (display && GDK_IS_X11_DISPLAY(display)) time = gdk_x11_display_get_user_time(display);
    gtk_window_present_with_time(gtk, time);
  };
  if (shell.main_thread().is_main_thread())
    focus();
  else
    shell.main_thread().post(focus);
}

boost::asio::awaitable<std::expected<void, SurfaceError>> present_overlay(SurfaceManager& manager,
                                                                          webshell::Shell& shell) {
  using Result = std::expected<void, SurfaceError>;
  // Only a look-up: a window that goes away meanwhile fails the window tasks below.
  // Named, not a temporary of the co_await: g++ 12 destroys those twice.
  auto lookup = [&shell] { return shell.window("overlay") != nullptr; };
  auto exists =
      co_await base::call_on_main(shell.main_thread(), std::move(lookup), std::chrono::seconds(5));
  // A look-up that fails or times out is treated like a missing window: there is nothing to
  // present and no error.
  if (!exists || !*exists) co_return Result{};
  std::optional<FlyoutState> flyout;
  std::optional<FlyoutLayout> flyout_layout;
  std::optional<ContextMenuState> menu;
  std::optional<ScreenRect> menu_layout;
  std::optional<TooltipState> tooltip;
  std::optional<TooltipLayout> tooltip_layout;
  {
    // Everything is copied under one lock, so the layouts and their generations belong together.
    // The lock is released before the next suspension.
    auto state = KORVEL_CO_TRY(manager.lock());
    flyout = state->flyout;
    flyout_layout = state->flyout_layout;
    menu = state->context_menu;
    menu_layout = state->menu_layout;
    tooltip = state->tooltip;
    tooltip_layout = state->tooltip_layout;
  }
  std::vector<ScreenRect> placed;
  if (flyout_layout) placed.push_back(flyout_layout->rect);
  if (menu_layout) placed.push_back(*menu_layout);
  if (tooltip_layout) placed.push_back(tooltip_layout->rect);
  platform::SurfaceWindow overlay{&shell, "overlay"};
  if (placed.empty()) {
    {
      auto state = KORVEL_CO_TRY(manager.lock());
      // The frame is dropped before the window is concealed, so surface_position stops answering
      // with it at once.
      state->overlay_frame.reset();
    }
    auto hidden = co_await platform::conceal_transient_surface(overlay);
    if (!hidden) co_return std::unexpected(SurfaceError::failed(hidden.error().message()));
    co_return Result{};
  }
  // The smallest rectangle around all parts: a flyout {100, 200, 300, 400} and a tooltip {350,
  // 150, 100, 30} give the frame {100, 150, 350, 450}.
  std::int64_t left = placed[0].x, top = placed[0].y, right = left, bottom = top;
  for (const auto& r : placed) {
    left = std::min<std::int64_t>(left, r.x);
    top = std::min<std::int64_t>(top, r.y);
  }
  for (const auto& r : placed) {
    right = std::max<std::int64_t>(right, static_cast<std::int64_t>(r.x) + r.width);
    bottom = std::max<std::int64_t>(bottom, static_cast<std::int64_t>(r.y) + r.height);
  }
  ScreenRect frame{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                   static_cast<std::uint32_t>(std::min(right - left, kU32Max)),
                   static_cast<std::uint32_t>(std::min(bottom - top, kU32Max))};
  auto monitor = KORVEL_CO_TRY(effective_monitor(manager));
  double scale = scale_of(monitor);
  if (log::enabled(log::Level::kDebug, kPresentationTarget)) {
    std::uint64_t generation = 0;
    // Needed for the log line only, so a failed lock leaves the generation at 0 and the placing
    // goes on.
    if (auto state = manager.lock(); state) generation = (*state)->overlay_generation;
    log::debug(kPresentationTarget, "placing overlay surface",
               {{"generation", generation},
                {"frame", nlohmann::json{frame.x, frame.y, frame.width, frame.height}.dump()},
                {"scale", scale}});
  }
  platform::PhysicalRect physical{frame.x, frame.y, frame.width, frame.height};
  std::string kind_label = "overlay";
  auto placed_done = co_await platform::place_surface(overlay, kind_label, physical);
  if (!placed_done) co_return std::unexpected(SurfaceError::failed(placed_done.error().message()));
  {
    auto state = KORVEL_CO_TRY(manager.lock());
    // Stored only after the window has been placed; if placing fails, the earlier frame stays.
    state->overlay_frame = frame;
  }
  if (flyout && flyout_layout) {
    nlohmann::ordered_json p;
    p["generation"] = flyout->generation;
    p["direction"] = flyout_layout->direction == FlyoutDirection::kUp ? "up" : "down";
    // Already counted from the flyout's own left edge, so it is divided by the scale but not
    // shifted by the frame.
    p["pointerX"] = finite_or_null(flyout_layout->pointer_x / scale);
    p["x"] = finite_or_null(relative(flyout_layout->rect.x, frame.x, scale));
    p["y"] = finite_or_null(relative(flyout_layout->rect.y, frame.y, scale));
    shell.emit_to("overlay", "overlay-placement", p.dump());
  }
  if (menu && menu_layout) {
    nlohmann::ordered_json p;
    p["generation"] = menu->generation;
    // The page gets the anchor, not the menu's corner. For a menu flipped to the left, the anchor
    // lies on its right edge: anchor 1800 in a frame at 1384 gives 416 at scale 1.
    p["anchorX"] = finite_or_null(relative(menu->anchor.x, frame.x, scale));
    p["anchorY"] = finite_or_null(relative(menu->anchor.y, frame.y, scale));
    shell.emit_to("overlay", "menu-placement", p.dump());
  }
  if (tooltip && tooltip_layout) {
    nlohmann::ordered_json p;
    p["generation"] = tooltip->generation;
    p["side"] = tooltip_layout->side == TooltipSide::kTop ? "top" : "bottom";
    p["x"] = finite_or_null(relative(tooltip_layout->rect.x, frame.x, scale));
    p["y"] = finite_or_null(relative(tooltip_layout->rect.y, frame.y, scale));
    shell.emit_to("overlay", "tooltip-placement", p.dump());
  }
  // Comes after the placement events, so they are sent before the window is asked to appear.
  if (auto shown = platform::present_transient_without_focus(overlay); !shown)
    co_return std::unexpected(
        SurfaceError::failed("failed to present overlay: " + shown.error().message()));
  // Clicks and hovering pass through a tooltip shown alone.
  platform::set_ignore_pointer(overlay, !flyout && !menu);
  // A menu and a pinned flyout take the keyboard focus; a peeking flyout or a tooltip leaves it
  // where it is.
  if (menu || (flyout && flyout->mode == FlyoutMode::kPinned)) focus_overlay(shell);
  co_return Result{};
}

}  // namespace korvel::surfaces
