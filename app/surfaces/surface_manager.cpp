/*
 * Keeps the shared state of the bar, overlay, settings and notification windows behind one lock.
 * Most methods make one short change under it and return what changed, so that the caller can move
 * windows and tell pages afterwards. Flyouts, menus and tooltips draw their numbers from one
 * rising counter, and a layout or close request that carries an outdated number is refused.
 * Monitor selection has to be initialised before the effective monitor or a page's context can be
 * asked for. Content that arrives before its page is ready waits in the state until the page
 * reports in.
 */
#include "app/surfaces/surface_manager.hpp"

#include <gtk/gtk.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <future>

#include <nlohmann/json.hpp>

#include "app/platform/reservation.hpp"
#include "app/surfaces/monitor_x11.hpp"
#include "app/webshell/shell.hpp"
#include "core/base/error.hpp"
#include "core/base/log.hpp"
#include "core/config/watcher.hpp"
#include "core/json/value.hpp"

namespace korvel::surfaces {
namespace {

constexpr std::string_view kMonitorTarget = "korvel::surfaces::monitor";
constexpr std::string_view kSurfaceManagerTarget = "korvel::surfaces";

// Read in both directions, so each kind and each label may appear once. The labels are also the
// names under which the shell looks up windows and addresses events.
constexpr std::pair<SurfaceKind, std::string_view> kLabels[] = {
    {SurfaceKind::kBar, "bar"},
    {SurfaceKind::kOverlay, "overlay"},
    {SurfaceKind::kSettings, "settings"},
    {SurfaceKind::kNotifications, "notifications"},
};

// Start-up allocates and frees a great deal (settings, plugin records, the pages' first
// answers); glibc keeps the freed pages resident, so a bar that then idles for days would
// hold them all along. A few seconds after the start-up surfaces are ready, once their first
// renders are in, the free pages go back to the system. Main thread.
void release_startup_heap_later() {
  constexpr guint kSettleSeconds = 5;
  // The callback captures nothing, so it may run after the surface manager is gone.
  g_timeout_add_seconds(
      kSettleSeconds,
      [](gpointer) -> gboolean {
        malloc_trim(0);
        // Ends the timer after one run; otherwise the heap would be trimmed every five seconds.
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

SurfaceError unknown_label(std::string_view label) {
  return {SurfaceError::Kind::kUnknownLabel, std::string(label)};
}

}  // namespace

// A kind without a row in the table is answered with the bar's label instead of failing.
std::string_view surface_label(SurfaceKind kind) {
  for (auto& [k, label] : kLabels)
    if (k == kind) return label;
  return "bar";
}

// Exact, case-sensitive match; callers turn an empty result into an unknown-label error.
std::optional<SurfaceKind> parse_surface_label(std::string_view label) {
  for (auto& [kind, name] : kLabels)
    if (name == label) return kind;
  return std::nullopt;
}

SurfaceManager::SurfaceManager(std::string settings_title, std::optional<std::string> embed_root,
                               std::shared_ptr<config::ConfigWatcher> config)
    : settings_title_(std::move(settings_title)),
      embed_root_(std::move(embed_root)),
      config_(std::move(config)) {}

// The caller holds the lock. Content goes together with its layout and the window's frame, so no
// rectangle outlives what it was computed for. The generation counter is left alone: were it set
// back, a late layout for old content could match something new.
void SurfaceState::forget_overlay() {
  flyout.reset();
  flyout_layout.reset();
  context_menu.reset();
  menu_layout.reset();
  tooltip.reset();
  tooltip_layout.reset();
  overlay_frame.reset();
}

std::expected<void, SurfaceError> SurfaceManager::forget_window(SurfaceKind kind) {
  auto state = KORVEL_TRY(lock());
  // From here on popups are held again, until a new notifications page reports ready.
  state->ready.erase(kind);
  switch (kind) {
    // The bar's placement stays, so a bar window created later still finds its edge and frame.
    case SurfaceKind::kBar: break;
    case SurfaceKind::kOverlay: state->forget_overlay(); break;
    case SurfaceKind::kSettings:
      // The group doubles as the sign that settings are open, so toggling, the pages' context and
      // the bar's auto-hide all see it as closed at once.
      state->settings_group.reset();
      state->requested_settings_group.reset();
      break;
    case SurfaceKind::kNotifications: state->notification_measure.reset(); break;
  }
  return {};
}

// Gaining the focus records the newest generation at that moment and returns it. Losing it returns
// 0 and keeps the recorded number, which dismiss_after_focus_loss needs to tell what was open
// while the overlay had the focus.
std::expected<std::uint64_t, SurfaceError> SurfaceManager::note_overlay_focus(bool gained) {
  auto state = KORVEL_TRY(lock());
  std::uint64_t generation = 0;
  if (gained) {
    state->focused_generation = state->overlay_generation;
    generation = state->focused_generation;
  }
  state->overlay_focused = gained;
  return generation;
}

std::expected<void, SurfaceError> SurfaceManager::set_work_area(Rect area) {
  auto state = KORVEL_TRY(lock());
  // Overrides the effective monitor's own work area in surface_context, until another call or a
  // new monitor selection replaces it.
  state->work_area = area;
  return {};
}

std::expected<void, SurfaceError> SurfaceManager::hold_notice(std::string notice) {
  auto state = KORVEL_TRY(lock());
  // There is one slot: a second notice before the page is ready replaces the first, while popups
  // queue up.
  state->buffered_notice = std::move(notice);
  return {};
}

std::expected<void, SurfaceError> SurfaceManager::set_notification_measure(
    NotificationMeasure measure) {
  auto state = KORVEL_TRY(lock());
  state->notification_measure = measure;
  return {};
}

std::expected<LayoutTaken, SurfaceError> SurfaceManager::place_flyout(std::uint64_t generation,
                                                                      const FlyoutLayout& layout) {
  auto state = KORVEL_TRY(lock());
  // The page measures asynchronously, so its answer may arrive after the flyout was closed or
  // replaced. A layout for generation 7 is dropped once generation 8 is open.
  if (!state->flyout || state->flyout->generation != generation) return LayoutTaken::kStale;
  // An empty layout equals no value, so the first one for a flyout is always reported as taken.
  if (state->flyout_layout == layout) return LayoutTaken::kUnchanged;
  state->flyout_layout = layout;
  return LayoutTaken::kTaken;
}

std::expected<LayoutTaken, SurfaceError> SurfaceManager::place_tooltip(
    std::uint64_t generation, const TooltipLayout& layout) {
  auto state = KORVEL_TRY(lock());
  // The same check by generation as for flyouts, but a repeated layout is stored and reported as
  // taken again.
  if (!state->tooltip || state->tooltip->generation != generation) return LayoutTaken::kStale;
  state->tooltip_layout = layout;
  return LayoutTaken::kTaken;
}

std::expected<LayoutTaken, SurfaceError> SurfaceManager::place_menu(std::uint64_t generation,
                                                                    const ScreenRect& region) {
  auto state = KORVEL_TRY(lock());
  // The region belongs to one menu; a late measurement of an earlier menu must not place the
  // current one.
  if (!state->context_menu || state->context_menu->generation != generation)
    return LayoutTaken::kStale;
  state->menu_layout = region;
  return LayoutTaken::kTaken;
}

std::expected<FlyoutOpened, SurfaceError> SurfaceManager::open_flyout(std::string tile,
                                                                      FlyoutMode mode,
                                                                      const ScreenRect& trigger) {
  auto state = KORVEL_TRY(lock());
  // Whether a tooltip was showing is noted here, before it is cleared below, so the caller can
  // tell the page to drop it. An open context menu is left as it is.
  FlyoutOpened opened{.generation = ++state->overlay_generation,
                      .tooltip_dropped = state->tooltip.has_value()};
  state->flyout = FlyoutState{.tile_id = std::move(tile),
                              .generation = opened.generation,
                              .mode = mode,
                              .preserve_content = false,
                              .trigger = trigger};
  // The old rectangle belonged to another trigger or tile. Until place_flyout supplies a new one,
  // the flyout is open but not placed.
  state->flyout_layout.reset();
  state->tooltip.reset();
  state->tooltip_layout.reset();
  return opened;
}

std::expected<std::optional<FlyoutState>, SurfaceError> SurfaceManager::pin_flyout(
    std::uint64_t generation, bool replace_content) {
  auto state = KORVEL_TRY(lock());
  auto& f = state->flyout;
  // Nothing happens when the flyout is gone, was replaced or is pinned already, so a repeated pin
  // request has no effect.
  if (!f || f->generation != generation || f->mode == FlyoutMode::kPinned) return std::nullopt;
  // Content can be kept only if it was already placed; a flyout still waiting for its first
  // measurement has nothing on screen to preserve.
  const bool preserve = !replace_content && state->flyout_layout.has_value();
  f->mode = FlyoutMode::kPinned;
  f->preserve_content = preserve;
  // The generation does not change here, so a measurement already on its way for this flyout is
  // still accepted after the pin.
  if (!preserve) state->flyout_layout.reset();
  return *f;
}

std::expected<std::optional<FlyoutState>, SurfaceError> SurfaceManager::close_flyout(
    std::optional<std::uint64_t> generation) {
  auto state = KORVEL_TRY(lock());
  // With a generation, only that flyout is closed, so a delayed close cannot hit its successor.
  // Without one, whatever is open goes.
  if (generation && (!state->flyout || state->flyout->generation != *generation))
    return std::nullopt;
  // The counter moves even when no flyout was open; numbers may therefore skip, and only their
  // order and equality mean anything.
  ++state->overlay_generation;
  state->flyout_layout.reset();
  return std::exchange(state->flyout, std::nullopt);
}

std::expected<std::optional<TooltipOpened>, SurfaceError> SurfaceManager::open_tooltip(
    std::string text, const ScreenRect& trigger) {
  auto state = KORVEL_TRY(lock());
  // A tooltip never opens over a flyout or a menu, and an empty result tells the caller so. In
  // turn, opening either of those clears the tooltip.
  if (state->flyout || state->context_menu) return std::nullopt;
  TooltipOpened opened;
  // Equal trigger rectangles count as the same element. If tooltip 7 is asked for again there, its
  // text changes but it stays 7 and keeps its layout; another rectangle makes it 8, marked fresh
  // and waiting to be placed.
  if (state->tooltip && state->tooltip->trigger == trigger) {
    opened.generation = state->tooltip->generation;  // the same element: its place stays
  } else {
    opened.generation = ++state->overlay_generation;
    opened.fresh = true;
    state->tooltip_layout.reset();
  }
  state->tooltip =
      TooltipState{.text = std::move(text), .generation = opened.generation, .trigger = trigger};
  return opened;
}

std::expected<std::optional<TooltipState>, SurfaceError> SurfaceManager::close_tooltip(
    std::optional<std::uint64_t> generation) {
  auto state = KORVEL_TRY(lock());
  // A close meant for one tooltip leaves a newer one alone. Unlike closing a flyout, closing a
  // tooltip does not move the counter.
  if (generation && (!state->tooltip || state->tooltip->generation != *generation))
    return std::nullopt;
  state->tooltip_layout.reset();
  return std::exchange(state->tooltip, std::nullopt);
}

std::expected<MenuOpened, SurfaceError> SurfaceManager::open_menu(std::string items_json,
                                                                  ScreenPoint anchor,
                                                                  bool keep_flyout) {
  auto state = KORVEL_TRY(lock());
  MenuOpened opened;
  // With `keep_flyout` both stay open together, and the menu then carries the higher generation.
  // Otherwise the flyout is handed back, so the caller can tell which one was closed.
  if (!keep_flyout) {
    opened.flyout_dropped = std::exchange(state->flyout, std::nullopt);
    state->flyout_layout.reset();
  }
  opened.menu = ContextMenuState{.items_json = std::move(items_json),
                                 .generation = ++state->overlay_generation,
                                 .anchor = anchor};
  // Copied, since the caller needs the same menu for the page after the lock is released.
  state->context_menu = opened.menu;
  state->menu_layout.reset();
  // Has to be read before the reset on the next line, or it would always be false.
  opened.tooltip_dropped = state->tooltip.has_value();
  state->tooltip.reset();
  state->tooltip_layout.reset();
  return opened;
}

std::expected<std::optional<MenuClosed>, SurfaceError> SurfaceManager::close_menu(
    std::optional<std::uint64_t> generation) {
  auto state = KORVEL_TRY(lock());
  // Only a generation that does not match gives an empty result. A call without one succeeds even
  // when no menu was open.
  if (generation && (!state->context_menu || state->context_menu->generation != *generation))
    return std::nullopt;
  state->context_menu.reset();
  state->menu_layout.reset();
  // Tells the caller whether a flyout is left for the overlay to show.
  return MenuClosed{.flyout_open = state->flyout.has_value()};
}

std::expected<FocusLossDismissal, SurfaceError> SurfaceManager::dismiss_after_focus_loss() {
  using Outcome = FocusLossDismissal::Outcome;
  auto state = KORVEL_TRY(lock());
  auto& s = *state;
  FocusLossDismissal d{.focused_at = s.focused_generation};
  // The focus has come back since the loss was noticed, so nothing is closed.
  if (s.overlay_focused) return d;
  // Only a menu or a pinned flyout holds the focus. A flyout that merely previews is not closed by
  // this path on its own.
  const bool pinned = s.flyout && s.flyout->mode == FlyoutMode::kPinned;
  if (!s.context_menu && !pinned) {
    d.outcome = Outcome::kNotHeld;
    return d;
  }
  if (s.flyout) d.newest = std::max(d.newest, s.flyout->generation);
  if (s.context_menu) d.newest = std::max(d.newest, s.context_menu->generation);
  // Something newer than the last focus gain was opened after it, so this loss says nothing about
  // it. If the focus came at 5 and a menu opened as 6, the menu stays; had the menu been 5, it
  // would be dismissed.
  if (d.newest > s.focused_generation) {
    d.outcome = Outcome::kStale;
    return d;
  }
  d.outcome = Outcome::kDismissed;
  d.menu_closed = s.context_menu.has_value();
  s.context_menu.reset();
  s.menu_layout.reset();
  // When a menu is dismissed, a flyout open beside it goes too, even if it is only a preview.
  d.flyout_closed = std::exchange(s.flyout, std::nullopt);
  s.flyout_layout.reset();
  // Moves the counter past everything just closed, so the next focus gain records a number above
  // theirs.
  ++s.overlay_generation;
  return d;
}

std::expected<BarPlaced, SurfaceError> SurfaceManager::place_bar(config::BarPosition edge,
                                                                 const BandRect& band,
                                                                 const Rect& frame, double scale,
                                                                 const Rect& display,
                                                                 bool autohide) {
  auto state = KORVEL_TRY(lock());
  BarPlacement& bar = state->bar;
  // The edge and band are stored on every report, even when the window itself need not move.
  bar.reported_edge = edge;
  bar.reported_rect = band;
  bar.edge = edge;
  BarPlaced placed;
  // Exact comparison: only a first placement, another frame or another scale counts as a change.
  // In the other cases the current slide offset is kept, so a repeated report does not disturb a
  // hidden bar.
  if (!bar.frame || *bar.frame != frame || bar.scale != scale) {
    placed.changed = true;
    bar.frame = frame;
    bar.scale = scale;
    ++bar.frame_counter;
    bar.offset = 0;
    // A changed frame starts fully shown, then goes straight to its hidden offset if the bar hides
    // itself and nothing keeps it out: it is not revealed, not in mid-slide, and settings are
    // closed.
    if (!bar.revealed && autohide && !bar.sliding && !state->settings_group)
      bar.offset = hidden_offset(display, frame, edge, bar.visible_height, scale);
  }
  placed.offset = bar.offset;
  // Recomputed on every call, because the band can change inside an unchanged window frame. It
  // follows the offset, so it lies where the bar is drawn now, not where it would be when
  // revealed.
  bar.band_on_screen = band_on_screen(frame, offset_window_y(frame, edge, bar.offset), band, scale);
  return placed;
}

std::expected<std::optional<std::uint64_t>, SurfaceError> SurfaceManager::begin_bar_relocation(
    config::BarPosition edge) {
  auto state = KORVEL_TRY(lock());
  // The edge must still be the one waiting; a later request for the other edge makes this call
  // return nothing.
  if (state->bar.pending_edge != edge) return std::nullopt;
  // Numbers this attempt. The caller hands the number back to finish_bar_relocation.
  return ++state->bar.relocation_generation;
}

std::expected<RelocationFinished, SurfaceError> SurfaceManager::finish_bar_relocation(
    config::BarPosition edge, std::uint64_t relocation) {
  auto state = KORVEL_TRY(lock());
  BarPlacement& bar = state->bar;
  // Both checks are needed: the same edge can be requested again while an older attempt is under
  // way. If attempt 4 is followed by attempt 5 for that edge, finishing 4 must not clear what 5
  // still has to do.
  if (bar.pending_edge != edge || bar.relocation_generation != relocation)
    return RelocationFinished::kSuperseded;
  bar.pending_edge.reset();
  return RelocationFinished::kFinished;
}

std::expected<void, SurfaceError> SurfaceManager::restore_bar_relocation(config::BarPosition edge) {
  auto state = KORVEL_TRY(lock());
  state->bar.pending_edge = edge;
  // Makes the request pending again and outdates any attempt in progress, whose finish then
  // reports that it was superseded.
  ++state->bar.relocation_generation;
  return {};
}

std::expected<void, SurfaceError> SurfaceManager::send_or_hold_popup(
    std::string popup, const std::function<void(std::string)>& send, const HoldPopup& hold) {
  auto state = KORVEL_TRY(lock());
  auto& held = state->buffered_popups;
  // A ready page is not enough: while older popups are held, a new one joins them, or it would
  // overtake them.
  if (held.empty() && state->ready.contains(SurfaceKind::kNotifications)) {
    // Both callbacks run under the lock, which keeps popups in order against a page becoming
    // ready. Neither may call a method here that takes the lock.
    send(std::move(popup));
  } else {
    hold(held, std::move(popup));
  }
  return {};
}

// The single way to the state; failure to get it comes back as an error for callers to pass on.
std::expected<SurfaceManager::Locked, SurfaceError> SurfaceManager::lock() {
  return state_.lock_or(SurfaceError::poisoned());
}

// --- monitors ----------------------------------------------------------------------------

std::vector<MonitorDescriptor> connected_monitors() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return {};
  auto raw = [](GdkMonitor* m) {
    RawDisplay d;
    // GDK may give no model name or an empty one; the name then keeps its default.
    if (const char* model = gdk_monitor_get_model(m); model && *model) d.name = model;
    GdkRectangle geometry, work;
    gdk_monitor_get_geometry(m, &geometry);
    gdk_monitor_get_workarea(m, &work);
    int scale = gdk_monitor_get_scale_factor(m);
    // GDK reports logical pixels; the descriptors hold physical ones.
    d.x = geometry.x * scale;
    d.y = geometry.y * scale;
    // Clamped before the cast, since a negative size would turn into a huge unsigned one. At scale
    // 2, a logical width of 1512 is stored as 3024.
    d.width = static_cast<std::uint32_t>(std::max(0, geometry.width * scale));
    d.height = static_cast<std::uint32_t>(std::max(0, geometry.height * scale));
    d.work_area = Rect{work.x * scale, work.y * scale,
                       static_cast<std::uint32_t>(std::max(0, work.width * scale)),
                       static_cast<std::uint32_t>(std::max(0, work.height * scale))};
    // The desktop's work area already leaves out what the bar itself reserves; a fresh
    // inventory (a monitor plugged or unplugged) would then place the bar above its own
    // reservation. The area is taken from the other programs' reservations instead.
    const platform::Frame screen{double(d.x), double(d.y), double(d.width), double(d.height)};
    // An unknown or empty area is ignored, and the work area GDK reported stands.
    if (auto free = platform::unreserved_area(screen); free && free->w > 0 && free->h > 0) {
      d.work_area = Rect{static_cast<std::int32_t>(std::lround(free->x)),
                         static_cast<std::int32_t>(std::lround(free->y)),
                         static_cast<std::uint32_t>(std::lround(free->w)),
                         static_cast<std::uint32_t>(std::lround(free->h))};
    }
    d.scale_factor = scale;
    return d;
  };
  std::vector<RawDisplay> displays;
  int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    // The lookup may return null for an index, so such an entry is skipped.
    if (GdkMonitor* m = gdk_display_get_monitor(display, i)) displays.push_back(raw(m));
  }
  // Stays empty unless the X server itself has a primary output; GDK's answer alone is not taken
  // as proof of one.
  std::optional<RawDisplay> main;
  if (GdkMonitor* primary = gdk_display_get_primary_monitor(display);
      primary && x11_has_primary_output(display)) {
    main = raw(primary);
  }
  return describe_monitors(main, displays);
}

std::expected<void, SurfaceError> initialize_monitor_selection(
    SurfaceManager& manager, std::vector<MonitorDescriptor> monitors,
    const std::optional<config::MonitorPreference>& preferred) {
  std::optional<std::string> preferred_id;
  if (preferred) preferred_id = preferred->id;
  // An error here returns before the state is touched, so an earlier selection survives.
  const MonitorChoice choice = KORVEL_TRY(choose_monitor(monitors, preferred_id));
  // The identifier and the count are copied now because the list is moved into the state below;
  // the work area is read just before that move for the same reason.
  std::string effective = monitors[choice.index].id;
  std::uint64_t connected = monitors.size();
  {
    auto state = KORVEL_TRY(manager.lock());
    state->work_area = monitors[choice.index].work_area;
    state->effective_monitor_id = effective;
    state->monitors = std::move(monitors);
  }
  // The preferred monitor is logged only when there is one, so its field is absent rather than
  // empty.
  if (preferred_id) {
    log::info(kMonitorTarget, "monitor selection initialized",
              {{"preferred", *preferred_id},
               {"effective", effective},
               {"fallback_reason", choice.fallback_reason},
               {"connected", connected}});
  } else {
    log::info(kMonitorTarget, "monitor selection initialized",
              {{"effective", effective},
               {"fallback_reason", choice.fallback_reason},
               {"connected", connected}});
  }
  return {};
}

std::expected<MonitorDescriptor, SurfaceError> effective_monitor(SurfaceManager& manager) {
  auto state = KORVEL_TRY(manager.lock());
  // No selection yet and a selected monitor that has since vanished are separate errors, so
  // callers can tell them apart.
  if (!state->effective_monitor_id)
    return std::unexpected(SurfaceError{SurfaceError::Kind::kMonitorUninitialized, {}});
  for (const auto& m : state->monitors) {
    // Returned as a copy, which stays valid after the lock is released and the list is replaced.
    if (m.id == *state->effective_monitor_id) return m;
  }
  return std::unexpected(SurfaceError{SurfaceError::Kind::kMonitorDisconnected, {}});
}

// --- page protocol -----------------------------------------------------------------------

std::expected<SurfaceContext, SurfaceError> surface_context(SurfaceManager& manager,
                                                            std::string_view label) {
  auto kind = parse_surface_label(label);
  if (!kind) return std::unexpected(unknown_label(label));
  // This call takes and releases the lock by itself, so it has to come before the lock below.
  auto monitor = KORVEL_TRY(effective_monitor(manager));
  auto state = KORVEL_TRY(manager.lock());
  Rect area = state->work_area.value_or(monitor.work_area);
  // Pages work in CSS pixels: a physical width of 3024 at scale 2 is reported as 1512. A scale of
  // zero or less counts as 1, which avoids the division by zero.
  double scale = monitor.scale_factor > 0 ? monitor.scale_factor : 1.0;
  return SurfaceContext{.role = *kind,
                        .work_area_width = area.width / scale,
                        .work_area_height = area.height / scale,
                        .settings_open = state->settings_group.has_value()};
}

std::expected<PageReadiness, SurfaceError> page_readiness(SurfaceManager& manager,
                                                          SurfaceKind kind) {
  auto state = KORVEL_TRY(manager.lock());
  return state->ready.contains(kind) ? PageReadiness::kReady : PageReadiness::kNotReady;
}

std::expected<void, SurfaceError> mark_surface_ready(SurfaceManager& manager,
                                                     webshell::Shell& shell, std::string_view label,
                                                     const FlyoutReplay& replay_flyout) {
  auto kind = parse_surface_label(label);
  if (!kind) return std::unexpected(unknown_label(label));
  std::string name(label);
  // Held content goes only to a page whose window is there; otherwise it waits, in order,
  // for the next ready.
  bool window_exists = shell.window(name) != nullptr;
  // Filled under the lock and sent after it is released, so emitting to the page does not hold up
  // other users of the state.
  std::vector<std::string> popups;
  std::optional<std::string> notice;
  std::optional<std::string> group;
  std::optional<FlyoutState> flyout;
  std::optional<ContextMenuState> menu;
  std::optional<TooltipState> tooltip;
  bool settings_open = false;
  {
    auto state = KORVEL_TRY(manager.lock());
    // A page counts as ready only while its window is there.
    if (window_exists) state->ready.insert(*kind);
    // Waits for both pages, whichever comes first; the flag keeps a page that reloads from
    // scheduling the trim again.
    if (!state->startup_heap_released && state->ready.contains(SurfaceKind::kBar) &&
        state->ready.contains(SurfaceKind::kOverlay)) {
      state->startup_heap_released = true;
      release_startup_heap_later();
    }
    if (*kind == SurfaceKind::kNotifications && window_exists) {
      // Taken out in the same locked step that marks the page ready, so each held popup is handed
      // over once.
      popups = std::exchange(state->buffered_popups, {});
      notice = std::exchange(state->buffered_notice, std::nullopt);
    }
    if (*kind == SurfaceKind::kSettings) {
      group = std::exchange(state->requested_settings_group, std::nullopt);
      // Read together with the request, so the choice between presenting and hiding below rests on
      // one moment.
      settings_open = state->settings_group.has_value();
    }
    if (*kind == SurfaceKind::kOverlay) {
      // Copied, not taken: they stay the overlay's current content.
      flyout = state->flyout;
      menu = state->context_menu;
      tooltip = state->tooltip;
    }
  }
  log::debug(kSurfaceManagerTarget, "surface ready", {{"surface", label}});
  switch (*kind) {
    case SurfaceKind::kBar: schedule_bar_pointer_resample(manager, shell); break;
    case SurfaceKind::kOverlay:
      if (!window_exists) break;
      // A failed replay ends the call with its error, and the menu and tooltip are then not sent.
      if (flyout && replay_flyout) KORVEL_TRY(replay_flyout(*flyout));
      if (menu) shell.emit_to(name, "surface-menu", menu_payload_json(*menu));
      if (tooltip) shell.emit_to(name, "surface-tooltip", tooltip_payload_json(*tooltip));
      break;
    case SurfaceKind::kNotifications:
      // Sent in the order they were held, with the notice last.
      for (auto& popup : popups) shell.emit_to(name, "plugin-ui", popup);
      if (notice) shell.emit_to(name, "surface-notice", *notice);
      break;
    case SurfaceKind::kSettings:
      // Settings that are open with no request pending, as after a page reload, get neither an
      // event nor a hide.
      if (group) {
        log::debug(kSurfaceManagerTarget, "presenting settings",
                   {{"surface", name}, {"group", *group}});
        shell.emit_to(name, "surface-settings", nlohmann::json{{"group", *group}}.dump());
      } else if (!settings_open) {
        // Prewarmed without a request: keep it out of sight until someone opens it.
        if (webshell::Window* w = shell.window(name)) w->hide();
      }
      break;
  }
  return {};
}

// The items are spliced in as they are, so they must already be valid JSON. Menu 7 with no items
// gives {"generation":7,"items":[]}.
std::string menu_payload_json(const ContextMenuState& menu) {
  return "{\"generation\":" + std::to_string(menu.generation) + ",\"items\":" + menu.items_json +
         "}";
}

std::string tooltip_payload_json(const TooltipState& tooltip) {
  // The ordered type writes the generation before the text. The text goes through the JSON
  // library, so quotes and line breaks in it are escaped.
  nlohmann::ordered_json out;
  out["generation"] = tooltip.generation;
  out["text"] = tooltip.text;
  return json::dump_ordered_tree(out);
}

}  // namespace korvel::surfaces
