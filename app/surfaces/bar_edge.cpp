/*
 * Places the bar window, slides it in and out for autohide, and keeps the screen reservation and
 * the overlay in step with it. The shared state sits behind the manager's lock, which the
 * coroutines here take in short blocks and release before they wait. Work that runs later carries
 * a generation number and gives up once the counter has moved on, so newer requests win without
 * cancelling anything. set_bar_revealed chooses the target offset and run_bar_slide walks there,
 * while apply_bar_reservation uses the stored offset to tell the platform where the window is.
 */
#include "app/surfaces/bar_edge.hpp"

#include <chrono>
#include <cmath>

#include <nlohmann/json.hpp>

#include "app/platform/window_ops.hpp"
#include "app/surfaces/main_thread_calls.hpp"
#include "app/surfaces/notifications_placement.hpp"
#include "app/surfaces/overlay.hpp"
#include "app/webshell/shell.hpp"
#include "core/base/clock.hpp"
#include "core/base/error.hpp"
#include "core/base/log.hpp"
#include "core/base/runtime.hpp"
#include "core/config/watcher.hpp"

namespace korvel::surfaces {
namespace {

constexpr std::string_view kBarTarget = "korvel::surfaces::bar";
constexpr std::string_view kPlatformTarget = "korvel::platform";
// Pause between two slide steps, roughly 60 a second. The offset follows the elapsed time, so a
// late wake-up skips positions and does not lengthen the slide.
constexpr auto kSlideStep = std::chrono::milliseconds(16);

// Falls back to the default settings when the manager has no config watcher.
config::KorvelConfig current_settings(const SurfaceManager& manager) {
  return manager.config() ? manager.config()->current() : config::default_config();
}

// Physical to the window system's logical pixels, toward negative infinity.
int logical(std::int64_t physical, int scale) {
  // Integer division rounds toward zero, so negative values with a remainder are lowered by one:
  // -3 at scale 2 gives -1 and then -2, while 3 gives 1. Monitors left of or above the origin need
  // this.
  std::int64_t q = physical / scale;
  if (physical % scale != 0 && physical < 0) --q;
  return static_cast<int>(q);
}

}  // namespace

std::expected<void, SurfaceError> place_bootstrap_bar(webshell::Window& bar,
                                                      const MonitorDescriptor& monitor,
                                                      const Rect& area, config::BarPosition edge) {
  // A missing or invalid scale counts as 1, which also keeps the divisions below away from zero.
  double scale = monitor.scale_factor > 0 ? monitor.scale_factor : 1.0;
  Rect frame = bootstrap_bar_frame(area, scale, edge);
  // The frame is computed with the exact scale, but the conversion needs a whole number: 1.5
  // becomes 2, 1.25 becomes 1, and anything that rounds to 0 is raised to 1.
  int s = std::max(1, static_cast<int>(std::lround(scale)));
  bar.move(logical(frame.x, s), logical(frame.y, s));
  // A tiny frame could divide down to 0, so each side keeps at least one logical pixel.
  bar.resize(std::max(1, logical(frame.width, s)), std::max(1, logical(frame.height, s)));
  log::info(kPlatformTarget, "bar bootstrap surface placed",
            {{"frame", rect_text(frame)}, {"monitor", monitor.id}});
  return {};
}

// Returns the new number to hand to settle_bar_reservation. Each call makes all earlier pending
// settlements stale.
std::expected<std::uint64_t, SurfaceError> bump_bar_geometry_generation(SurfaceManager& manager) {
  auto state = KORVEL_TRY(manager.lock());
  return ++state->bar.geometry_generation;
}

platform::ReservationRequest bar_reservation_request(config::LayoutBehavior behavior,
                                                     config::BarPosition edge,
                                                     const BandRect& rect) {
  platform::ReservationRequest request;
  // Without kReserve the request stays empty. It has no edge, so apply_bar_reservation also leaves
  // out the window position.
  if (behavior != config::LayoutBehavior::kReserve) return request;
  request.edge =
      edge == config::BarPosition::kTop ? platform::BarEdge::kTop : platform::BarEdge::kBottom;
  request.bar_rect = platform::PageRect{rect.x, rect.y, rect.w, rect.h};
  return request;
}

boost::asio::awaitable<std::expected<void, SurfaceError>> apply_bar_reservation(
    SurfaceManager& manager, webshell::Shell& shell, platform::ReservationRequest request) {
  // A position given by the caller is kept. Otherwise it comes from the stored frame and the
  // current slide offset; if the lock or the frame is unavailable, it simply stays unset and the
  // request still goes out.
  if (request.edge && !request.window_top) {
    auto state = manager.lock();
    if (state && (*state)->bar.frame) {
      const auto edge = *request.edge == platform::BarEdge::kTop ? config::BarPosition::kTop
                                                                 : config::BarPosition::kBottom;
      request.window_top = offset_window_y(*(*state)->bar.frame, edge, (*state)->bar.offset);
    }
  }
  if (auto scheduled = platform::schedule_screen_reservation({&shell, "bar"}, request);
      !scheduled) {
    co_return std::unexpected(SurfaceError::failed(scheduled.error().message()));
  }
  // By now the reservation has been scheduled, so an error from here means that only the
  // notifications failed.
  auto presented = co_await present_notifications(manager, shell);
  co_return presented;
}

// Waits for the geometry to calm down and then applies the reservation once. The result tells
// whether `apply` ran, not whether it worked: true even after a failure, which is only logged, and
// false when a newer change took over or the state could not be locked.
boost::asio::awaitable<bool> settle_bar_reservation(SurfaceManager& manager,
                                                    std::uint64_t generation,
                                                    std::chrono::milliseconds delay,
                                                    ApplyReservation apply) {
  if (delay.count() > 0) co_await base::sleep_for(delay);
  {
    auto state = manager.lock();
    if (!state) {
      std::string error = state.error().message();
      log::error(kBarTarget,
                 "surface state unavailable; the settled bar reservation was not applied",
                 {{"error", error}});
      co_return false;
    }
    // Checked after the delay, because any bump during the wait means a later call will settle the
    // newer geometry. The block ends before apply(), which may need the same lock.
    if ((*state)->bar.geometry_generation != generation) co_return false;
  }
  auto applied = co_await apply();
  if (!applied) {
    log::error(kBarTarget,
               "failed to apply the settled bar reservation; resize the bar or switch the layout "
               "behavior to retry",
               {{"error", applied.error().message()}});
  } else {
    log::debug(kBarTarget, "settled bar reservation applied", {{"generation", generation}});
  }
  co_return true;
}

// Presents the overlay again and drops the value of a successful answer, passing on only an error.
boost::asio::awaitable<std::expected<void, SurfaceError>> present_cleared_overlay(
    SurfaceManager& manager, webshell::Shell& shell) {
  auto presented_answer = co_await present_overlay(manager, shell);
  (void)KORVEL_CO_TRY(std::move(presented_answer));
  co_return std::expected<void, SurfaceError>{};
}

boost::asio::awaitable<std::expected<void, SurfaceError>> clear_transients_for_edge_move(
    SurfaceManager& manager, webshell::Shell& shell, config::BarPosition new_edge) {
  std::optional<FlyoutState> flyout;
  bool menu = false, tooltip = false;
  {
    auto state = KORVEL_CO_TRY(manager.lock());
    SurfaceState& s = *state;
    // Taking and emptying happen under one lock, so nobody sees a half-cleared state. The flyout
    // itself is kept because its record goes into the closing events below.
    flyout = std::exchange(s.flyout, std::nullopt);
    menu = std::exchange(s.context_menu, std::nullopt).has_value();
    tooltip = std::exchange(s.tooltip, std::nullopt).has_value();
    s.flyout_layout.reset();
    s.menu_layout.reset();
    s.tooltip_layout.reset();
    ++s.overlay_generation;
    BarPlacement& bar = s.bar;
    bar.reported_edge.reset();
    bar.reported_rect.reset();
    // With no frame, set_bar_revealed only records its request and moves nothing until a new
    // placement is stored.
    bar.frame.reset();
    bar.band_on_screen.reset();
    bar.offset = 0;
    bar.sliding = false;
    bar.edge = new_edge;
    bar.pending_edge = new_edge;
    ++bar.relocation_generation;
    ++bar.frame_counter;
    // Stops a slide still running for the old edge: it compares this number before each step and
    // would otherwise write its offset over the reset one.
    ++bar.animation_generation;
  }
  // The overlay is redrawn before anyone is told. If that fails, the function returns without
  // sending the closing events, though the state is already cleared.
  if (flyout || menu || tooltip) {
    auto presented = co_await present_cleared_overlay(manager, shell);
    if (!presented) co_return presented;
  }
  auto overlay = co_await window_exists(shell, "overlay");
  // Events go only to a window known to exist; a failed lookup is treated like an absent one.
  if (overlay && *overlay == Presence::kPresent) {
    if (flyout) shell.emit_to("overlay", "flyout-closed", flyout_record_json(*flyout));
    if (menu) shell.emit_to("overlay", "menu-closed", "null");
    if (tooltip) shell.emit_to("overlay", "tooltip-closed", "null");
  }
  // The bar is told about a closed flyout as well, while menu and tooltip events go to the overlay
  // alone.
  if (flyout) {
    auto bar = co_await window_exists(shell, "bar");
    if (bar && *bar == Presence::kPresent)
      shell.emit_to("bar", "flyout-closed", flyout_record_json(*flyout));
  }
  co_return std::expected<void, SurfaceError>{};
}

boost::asio::awaitable<std::expected<void, SurfaceError>> set_bar_revealed(SurfaceManager& manager,
                                                                           webshell::Shell& shell,
                                                                           std::string_view caller,
                                                                           RevealRequest request) {
  using Result = std::expected<void, SurfaceError>;
  if (caller != "bar") co_return std::unexpected(SurfaceError{SurfaceError::Kind::kNotFromBar, {}});
  // The limits are inclusive: a slide of 2000 ms and visible heights of 1 and 64 are accepted.
  // Nothing in the state has changed when a request is refused here.
  if (request.duration_ms > 2000)
    co_return std::unexpected(SurfaceError{SurfaceError::Kind::kSlideTooLong, {}});
  if (request.visible_height < 1 || request.visible_height > 64)
    co_return std::unexpected(SurfaceError{SurfaceError::Kind::kBadVisibleHeight, {}});
  config::KorvelConfig settings = current_settings(manager);
  auto scale = co_await window_scale(shell, "bar");
  if (!scale)
    co_return std::unexpected(
        SurfaceError::failed("failed to read bar scale factor: ", scale.error()));
  const MonitorDescriptor monitor = KORVEL_CO_TRY(effective_monitor(manager));
  Rect display{monitor.x, monitor.y, monitor.width, monitor.height};

  std::uint64_t generation = 0;
  std::uint32_t from = 0, target = 0;
  Rect frame;
  config::BarPosition edge = settings.layout.position;
  {
    auto state = KORVEL_CO_TRY(manager.lock());
    SurfaceState& s = *state;
    BarPlacement& bar = s.bar;
    // Only autohide can hide the bar; under any other behavior a request to hide is stored as
    // revealed.
    bar.revealed =
        request.revealed || settings.layout.behavior != config::LayoutBehavior::kAutohide;
    bar.visible_height = request.visible_height;
    // Ends any slide under way. Its last stored offset becomes `from` below, so a reversal halfway
    // starts where the bar is and does not jump.
    generation = ++bar.animation_generation;
    bar.sliding = false;
    if (!bar.frame || !s.work_area) co_return Result{};
    frame = *bar.frame;
    // The edge the bar was placed on goes before the configured one, which may already have
    // changed.
    if (bar.edge) edge = *bar.edge;
    // An open settings group holds the bar fully in view, whatever was requested.
    target = (bar.revealed || s.settings_group)
                 ? 0
                 : hidden_offset(display, frame, edge, bar.visible_height, *scale);
    from = bar.offset;
    if (request.duration_ms > 0 && from != target) bar.sliding = true;
  }
  if (request.duration_ms > 0 && from != target) {
    // The task outlives this call, so it gets copies of the values and plain pointers to the
    // manager and shell, both of which must live until the slide ends. The caller gets success at
    // once, and later errors are only logged.
    webshell::Shell* sh = &shell;
    SurfaceManager* m = &manager;
    std::uint32_t duration = request.duration_ms;
    base::spawn(
        shell.runtime(), "bar autohide slide",
        [m, sh, generation, frame, edge, from, target, duration]() -> boost::asio::awaitable<void> {
          co_await run_bar_slide(*m, *sh, generation, frame, edge, from, target, duration);
        },
        std::string(kBarTarget));
    co_return Result{};
  }
  {
    auto state = KORVEL_CO_TRY(manager.lock());
    state->bar.offset = target;
  }
  auto moved = platform::move_bar_surface({&shell, "bar"}, frame.x, frame.y,
                                          edge == config::BarPosition::kBottom, target);
  if (!moved) co_return std::unexpected(SurfaceError::failed(moved.error().message()));
  co_return Result{};
}

boost::asio::awaitable<void> run_bar_slide(SurfaceManager& manager, webshell::Shell& shell,
                                           std::uint64_t generation, Rect frame,
                                           config::BarPosition edge, std::uint32_t from,
                                           std::uint32_t to, std::uint32_t duration_ms) {
  const base::Clock& clock = *base::real_clock();
  auto start = clock.now();
  for (;;) {
    auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
    // Capped at the duration so the last step lands on the target: a 200 ms slide that wakes at
    // 208 ms uses 200.
    std::uint64_t t = std::min<std::uint64_t>(static_cast<std::uint64_t>(elapsed), duration_ms);
    std::uint32_t offset = slide_offset(from, to, t, duration_ms);
    {
      auto state = manager.lock();
      if (!state) {
        log::error(kBarTarget,
                   "surface lifecycle lock poisoned; native autohide animation stopped");
        co_return;
      }
      BarPlacement& bar = (*state)->bar;
      // The check and the write share one lock, so an outdated slide cannot overwrite the offset
      // of a newer request.
      if (bar.animation_generation != generation) co_return;
      bar.offset = offset;
      if (t >= duration_ms) bar.sliding = false;
    }
    if (auto moved = platform::move_bar_surface({&shell, "bar"}, frame.x, frame.y,
                                                edge == config::BarPosition::kBottom, offset);
        !moved) {
      log::error(kBarTarget, "failed to move the native autohide surface; toggle autohide to retry",
                 {{"error", moved.error().message()}});
      co_return;
    }
    if (t >= duration_ms) co_return;
    co_await clock.sleep_for(kSlideStep);
  }
}

}  // namespace korvel::surfaces
