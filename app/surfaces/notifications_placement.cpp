/*
 * Works out where the popup stack and the shell notice go on the effective monitor, then moves one
 * window over both and shows it. present_notifications copies the last measure and the bar's band
 * under the lock, converts CSS lengths to physical pixels and calls place_layer for each layer
 * present. The window becomes the smallest rectangle around the layers, and the page receives
 * their offsets inside it in CSS pixels. With neither layer measured, the window is hidden
 * instead.
 */
#include "app/surfaces/notifications_placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "app/platform/window_ops.hpp"
#include "app/surfaces/main_thread_calls.hpp"
#include "app/surfaces/surface_manager.hpp"
#include "app/webshell/shell.hpp"
#include "core/base/error.hpp"
#include "core/base/log.hpp"
#include "core/config/watcher.hpp"

namespace korvel::surfaces {
namespace {

constexpr std::string_view kNotificationsTarget = "korvel::surfaces::notifications";

std::int32_t clamp_i32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// CSS to physical, halves away from zero, at least 1.
std::uint32_t physical(double css, double scale) {
  double v = std::round(css * scale);
  // Written as a negation so that NaN, which fails every comparison, also gives 1.
  if (!(v >= 1)) return 1;
  return static_cast<std::uint32_t>(std::min(v, 4294967295.0));
}

}  // namespace

// All sums are done in 64 bits, so unsigned sizes and negative coordinates mix without wrapping.
// Example: a 400x100 layer at the bottom right of {0, 30, 2560, 1410} with inset 16 starts at x
// 2144 and y 1324. A band starting at y 1390 with gap 8 lifts it to y 1282.
Rect place_layer(const Rect& area, std::uint32_t width, std::uint32_t height, LayerAlign align,
                 LayerSide side, std::uint32_t inset, const std::optional<Rect>& band,
                 std::uint32_t gap) {
  const std::int64_t ax = area.x, ay = area.y, aw = area.width, ah = area.height;
  const std::int64_t w = std::min<std::int64_t>(width, aw), h = std::min<std::int64_t>(height, ah);
  std::int64_t x = align == LayerAlign::kLeft     ? ax + inset
                   : align == LayerAlign::kCentre ? ax + (aw - w) / 2
                                                  : ax + aw - w - inset;
  // A large inset could push the layer out of the area, so x is brought back inside. The width was
  // capped above, so the layer fits.
  x = std::clamp(x, ax, std::max(ax, ax + aw - w));
  // Both ranges exclude their right end, so a layer that only touches the band's side does not
  // count as overlapping.
  const bool overlaps = band && x < std::int64_t{band->x} + band->width && x + w > band->x;
  std::int64_t y = 0;
  if (side == LayerSide::kBottom) {
    y = ay + ah - inset - h;
    // The smaller y wins: the band can push the layer further from the edge, but never closer than
    // the inset puts it.
    if (overlaps) y = std::min<std::int64_t>(y, std::int64_t{band->y} - gap - h);
  } else {
    y = ay + inset;
    if (overlaps) y = std::max<std::int64_t>(y, std::int64_t{band->y} + band->height + gap);
  }
  // Runs last, so staying in the work area takes precedence over the gap: a layer too tall for the
  // room beside the band overlaps it.
  y = std::clamp(y, ay, std::max(ay, ay + ah - h));
  return Rect{clamp_i32(x), clamp_i32(y), static_cast<std::uint32_t>(w),
              static_cast<std::uint32_t>(h)};
}

std::pair<LayerAlign, LayerSide> popup_layer_place(config::PopupPosition position) {
  using P = config::PopupPosition;
  switch (position) {
    case P::kTopLeft: return {LayerAlign::kLeft, LayerSide::kTop};
    case P::kTopCenter: return {LayerAlign::kCentre, LayerSide::kTop};
    case P::kTopRight: return {LayerAlign::kRight, LayerSide::kTop};
    case P::kBottomLeft: return {LayerAlign::kLeft, LayerSide::kBottom};
    case P::kBottomCenter: return {LayerAlign::kCentre, LayerSide::kBottom};
    case P::kBottomRight: break;
  }
  // Reached for the bottom right, and for a value outside the enumeration.
  return {LayerAlign::kRight, LayerSide::kBottom};
}

boost::asio::awaitable<std::expected<void, SurfaceError>> present_notifications(
    SurfaceManager& manager, webshell::Shell& shell) {
  using Result = std::expected<void, SurfaceError>;
  auto exists_answer = co_await window_exists(shell, "notifications");
  auto exists = KORVEL_CO_TRY(std::move(exists_answer));
  if (exists == Presence::kAbsent) co_return Result{};
  std::optional<NotificationMeasure> measure;
  std::optional<Rect> band;
  {
    // The lock is held for this block only, so it is released before the window operations that
    // suspend the coroutine.
    auto state = KORVEL_CO_TRY(manager.lock());
    measure = state->notification_measure;
    band = state->bar.band_on_screen;
  }
  if (!measure) co_return Result{};
  auto monitor = KORVEL_CO_TRY(effective_monitor(manager));
  const Rect area = monitor.work_area;
  // A scale of zero or less would spoil the conversions and the divisions below, so it counts as
  // 1.
  const double s = monitor.scale_factor > 0 ? monitor.scale_factor : 1.0;
  config::KorvelConfig settings =
      manager.config() ? manager.config()->current() : config::default_config();
  const std::uint32_t inset = physical(measure->edge_inset, s), gap = physical(measure->gap, s);
  const LayerSide bar_side =
      settings.layout.position == config::BarPosition::kTop ? LayerSide::kTop : LayerSide::kBottom;
  std::optional<Rect> popup, notice;
  if (measure->popup) {
    // The popup has to keep clear of the band only when it sits on the bar's side; on the opposite
    // side no band is passed.
    auto [align, side] = popup_layer_place(settings.popups.position);
    popup =
        place_layer(area, physical(measure->popup->first, s), physical(measure->popup->second, s),
                    align, side, inset, side == bar_side ? band : std::nullopt, gap);
  }
  if (measure->notice) {
    notice =
        place_layer(area, physical(measure->notice->first, s), physical(measure->notice->second, s),
                    LayerAlign::kCentre, bar_side, inset, band, gap);
  }
  if (!popup && !notice) {
    if (auto hidden = platform::hide_surface({&shell, "notifications"}); !hidden)
      co_return std::unexpected(SurfaceError::failed(
          "failed to hide empty notifications surface: " + hidden.error().message()));
    log::debug(kNotificationsTarget, "notifications surface hidden with nothing to show");
    co_return Result{};
  }
  Rect window = popup ? *popup : *notice;
  if (popup && notice) {
    // The union of both layers: a popup {2144, 46, 400, 300} and a notice {1080, 1282, 400, 100}
    // give the window {1080, 46, 1464, 1336}.
    std::int64_t x0 = std::min(popup->x, notice->x), y0 = std::min(popup->y, notice->y);
    std::int64_t x1 = std::max<std::int64_t>(std::int64_t{popup->x} + popup->width,
                                             std::int64_t{notice->x} + notice->width);
    std::int64_t y1 = std::max<std::int64_t>(std::int64_t{popup->y} + popup->height,
                                             std::int64_t{notice->y} + notice->height);
    window = Rect{clamp_i32(x0), clamp_i32(y0), static_cast<std::uint32_t>(x1 - x0),
                  static_cast<std::uint32_t>(y1 - y0)};
  }
  platform::SurfaceWindow target{&shell, "notifications"};
  // Conceal, place, send the offsets, present: if concealing or placing fails, the page is not
  // told of a layout the window does not have.
  auto concealed = co_await platform::conceal_transient_surface(target);
  if (!concealed) co_return std::unexpected(SurfaceError::failed(concealed.error().message()));
  std::string label = "notifications";
  platform::PhysicalRect frame{window.x, window.y, window.width, window.height};
  auto placed = co_await platform::place_surface(target, std::move(label), frame);
  if (!placed) co_return std::unexpected(SurfaceError::failed(placed.error().message()));
  // Turns a layer's position into CSS pixels from the window's corner: x 2144 in a window at 2000
  // with scale 1.5 gives 96. An absent layer becomes null, so both keys are in the payload
  // whatever was measured.
  auto offset = [&](const std::optional<Rect>& layer) -> nlohmann::ordered_json {
    if (!layer) return nullptr;
    return {{"x", (static_cast<double>(layer->x) - window.x) / s},
            {"y", (static_cast<double>(layer->y) - window.y) / s}};
  };
  nlohmann::ordered_json payload;
  payload["popup"] = offset(popup);
  payload["notice"] = offset(notice);
  shell.emit_to("notifications", "notification-placement", payload.dump());
  if (auto shown = platform::present_transient_without_focus(target); !shown)
    co_return std::unexpected(
        SurfaceError::failed("failed to present notifications: " + shown.error().message()));
  log::debug(
      kNotificationsTarget, "notifications surface presented",
      {{"frame", rect_text(window)}, {"popup", popup.has_value()}, {"notice", notice.has_value()}});
  co_return Result{};
}

}  // namespace korvel::surfaces
