// The surface manager: owner of korvel's four windows (`bar`, `overlay`, `notifications`,
// `settings`), the monitor they live on, which of their pages have reported ready, and what
// is held back for a page until it has. Everything sits behind one lock, the surface
// lifecycle lock; a holder that failed poisons it and every later caller gets
// "surface lifecycle lock poisoned".
//
// Threads: the state may be read and changed from any thread. Window operations (create,
// show, hide, move, pointer samples) run on the GTK main thread; the functions below post
// them there and wait when called elsewhere. The shell and the manager must outlive every
// task started here.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/surfaces/bar_geometry.hpp"
#include "app/surfaces/error.hpp"
#include "app/surfaces/monitor.hpp"
#include "app/surfaces/resize_pace.hpp"
#include "core/base/guarded.hpp"
#include "core/base/queue.hpp"
#include "core/config/monitor.hpp"

namespace korvel::config {
class ConfigWatcher;
}
namespace korvel::webshell {
class Shell;
class Window;
}  // namespace korvel::webshell

namespace korvel::surfaces {

enum class SurfaceKind : std::uint8_t { kBar, kOverlay, kSettings, kNotifications };

// "bar", "overlay", "settings", "notifications".
std::string_view surface_label(SurfaceKind kind);
// The kind whose label is exactly `label` (case counts), or none.
std::optional<SurfaceKind> parse_surface_label(std::string_view label);

// A rectangle in the calling page's CSS pixels.
struct PageRect {
  double x = 0, y = 0, w = 0, h = 0;
};

// A rectangle on the screen in physical pixels.
using ScreenRect = Rect;

struct ScreenPoint {
  std::int32_t x = 0, y = 0;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

enum class FlyoutMode : std::uint8_t { kPeek, kPinned };

struct FlyoutState {
  std::string tile_id;  // "plugin:<pluginId>:<tileId>"
  std::uint64_t generation = 0;
  FlyoutMode mode = FlyoutMode::kPeek;
  bool preserve_content = false;
  ScreenRect trigger;  // the tile on the screen, fixed when the flyout opened
};

enum class FlyoutDirection : std::uint8_t { kUp, kDown };

// Where the flyout sits. pointer_x is the offset from the rectangle's left edge of the point
// the flyout's pointer aims at.
struct FlyoutLayout {
  ScreenRect rect;
  std::uint32_t pointer_x = 0;
  FlyoutDirection direction = FlyoutDirection::kDown;
  friend bool operator==(const FlyoutLayout&, const FlyoutLayout&) = default;
};

struct ContextMenuState {
  std::string items_json;  // the menu items as compact JSON
  std::uint64_t generation = 0;
  ScreenPoint anchor;
};

struct TooltipState {
  std::string text;
  std::uint64_t generation = 0;
  ScreenRect trigger;
};

enum class TooltipSide : std::uint8_t { kTop, kBottom };

struct TooltipLayout {
  ScreenRect rect;
  TooltipSide side = TooltipSide::kBottom;
  friend bool operator==(const TooltipLayout&, const TooltipLayout&) = default;
};

struct NotificationMeasure {
  std::optional<std::pair<double, double>> popup;   // width, height
  std::optional<std::pair<double, double>> notice;  // width, height
  double edge_inset = 0, gap = 0;
};

// Everything behind the surface lifecycle lock.
struct SurfaceState {
  std::vector<MonitorDescriptor> monitors;  // connected, in sorted order
  std::optional<std::string> effective_monitor_id;
  std::optional<Rect> work_area;
  std::set<SurfaceKind> ready;  // pages that reported ready since their window was made
  // Set once the bar and the overlay have both been ready: start-up's heap is handed back.
  bool startup_heap_released = false;
  // Present while the settings window is open: the group it shows.
  std::optional<std::string> settings_group;
  // A group asked for while the settings page was still loading; sent on its ready.
  std::optional<std::string> requested_settings_group;
  // The overlay's content. Every opening of a flyout, menu or tooltip for another element
  // takes the next overlay_generation; a layout belongs to the pending item of its kind and
  // is cleared whenever that item is replaced or removed.
  std::optional<FlyoutState> flyout;
  std::optional<FlyoutLayout> flyout_layout;
  std::optional<ContextMenuState> context_menu;
  std::optional<ScreenRect> menu_layout;  // the region the menu and its submenus may use
  std::optional<TooltipState> tooltip;
  std::optional<TooltipLayout> tooltip_layout;
  // Where present_overlay last put the overlay window; none while it shows nothing.
  std::optional<ScreenRect> overlay_frame;
  std::uint64_t overlay_generation = 0;
  std::uint64_t focused_generation = 0;
  bool overlay_focused = false;
  std::optional<NotificationMeasure> notification_measure;
  // Held for the notifications page until it is ready: popup payloads (JSON text) in
  // order, then the latest shell notice ({key, ttlMs} JSON text).
  std::vector<std::string> buffered_popups;
  std::optional<std::string> buffered_notice;

  // The bar's placement, its reservation and auto-hide (bar_geometry.hpp, bar_edge.hpp).
  BarPlacement bar;

  // Drops the overlay's flyout, menu and tooltip with their layouts, and its frame.
  void forget_overlay();
};

enum class LayoutTaken : unsigned char { kStale, kUnchanged, kTaken };

// Whether a bar move was the one to finish the pending edge, or a newer move began meanwhile.
enum class RelocationFinished : unsigned char { kSuperseded, kFinished };

// What opening a flyout, tooltip or menu took from the overlay.
struct FlyoutOpened {
  std::uint64_t generation = 0;
  bool tooltip_dropped = false;
};
struct TooltipOpened {
  std::uint64_t generation = 0;
  bool fresh = false;  // another element than the tooltip shown: its place is measured anew
};
struct MenuOpened {
  ContextMenuState menu;
  std::optional<FlyoutState> flyout_dropped;
  bool tooltip_dropped = false;
};
struct MenuClosed {
  bool flyout_open = false;
};

// What the overlay's focus loss, after its grace, did to the overlay.
struct FocusLossDismissal {
  enum class Outcome : unsigned char {
    kRefocused,  // the focus came back within the grace: nothing changes
    kNotHeld,    // neither a menu nor a pinned flyout is open (they alone take the focus)
    kStale,      // an item opened after the focus was gained: the loss is not its own
    kDismissed,  // the menu and flyout are gone
  };
  Outcome outcome = Outcome::kRefocused;
  std::uint64_t newest = 0;      // the newest generation of the menu and flyout
  std::uint64_t focused_at = 0;  // the generation the focus was gained at
  bool menu_closed = false;
  std::optional<FlyoutState> flyout_closed;
};

// What a bar geometry report placed: whether the frame changed, and how far the window is
// moved toward its edge.
struct BarPlaced {
  bool changed = false;
  std::uint32_t offset = 0;
};

// What the pointer watchdog shares with the events that wake it from sleep.
struct PointerWatch {
  PointerWatch() : PointerWatch(base::make_queue<char>(1)) {}

  base::QueueSender<char> wake;  // holds one wake-up at most; any thread
  base::QueueReceiver<char> woken;
  // For tests: whether the watchdog waits for a wake-up (no timer armed), and how many
  // samples it has taken.
  std::atomic<bool> asleep{false};
  std::atomic<std::uint64_t> samples{0};

 private:
  explicit PointerWatch(std::pair<base::QueueSender<char>, base::QueueReceiver<char>> q)
      : wake(std::move(q.first)), woken(std::move(q.second)) {}
};

class SurfaceManager {
 public:
  using Locked = base::Guarded<SurfaceState>::Locked;

  // `settings_title` is the settings window's title ("Settings – korvel"); `embed_root`
  // the media embed server's root URL when it runs. `config` supplies the settings the
  // windows are sized from (settingsWindow, layout); null uses the defaults.
  SurfaceManager(std::string settings_title, std::optional<std::string> embed_root,
                 std::shared_ptr<config::ConfigWatcher> config = nullptr);

  // The state under the surface lifecycle lock, or the poisoned-lock error.
  [[nodiscard]] std::expected<Locked, SurfaceError> lock();

  const std::string& settings_title() const { return settings_title_; }
  void set_settings_title(std::string title) { settings_title_ = std::move(title); }
  const std::optional<std::string>& embed_root() const { return embed_root_; }
  const std::shared_ptr<config::ConfigWatcher>& config() const { return config_; }
  PointerWatch& pointer_watch() { return pointer_watch_; }
  // The pace of the bar's resizes (see resize_pace.hpp).
  ResizePace& resize_pace() { return resize_pace_; }

  // The window of `kind` is gone: its page no longer counts as ready, and what it showed
  // goes with it (the overlay's content and frame, the settings group asked for or shown,
  // the notifications page's measure). What is held for a page stays for its next window.
  [[nodiscard]] std::expected<void, SurfaceError> forget_window(SurfaceKind kind);
  // The overlay gained or lost the keyboard focus. A gain makes the current overlay
  // generation the focused one, which it answers; a loss answers 0.
  [[nodiscard]] std::expected<std::uint64_t, SurfaceError> note_overlay_focus(bool gained);
  // The work area of the effective monitor, which the bar is laid out in.
  [[nodiscard]] std::expected<void, SurfaceError> set_work_area(Rect area);
  // The latest shell notice ({key, ttlMs} JSON text), held for the notifications page until
  // it reports ready; it replaces one held before.
  [[nodiscard]] std::expected<void, SurfaceError> hold_notice(std::string notice);
  // What the notifications page measured: its popup and notice sizes and spacing.
  [[nodiscard]] std::expected<void, SurfaceError> set_notification_measure(
      NotificationMeasure measure);
  // A popup (JSON text) for the notifications page: `send` gets it, under the lock, when no
  // popup is held and the page is ready; otherwise `hold` files it behind the held ones, so
  // that popups keep their order.
  using HoldPopup = std::function<void(std::vector<std::string>& held, std::string popup)>;
  [[nodiscard]] std::expected<void, SurfaceError> send_or_hold_popup(
      std::string popup, const std::function<void(std::string)>& send, const HoldPopup& hold);
  // A layout measured for the overlay's flyout, tooltip or menu of `generation`: taken when
  // that item is still the pending one (kTaken), refused when it was replaced or removed
  // meanwhile (kStale), and for the flyout left alone when it equals the layout in use
  // (kUnchanged).
  [[nodiscard]] std::expected<LayoutTaken, SurfaceError> place_flyout(std::uint64_t generation,
                                                                      const FlyoutLayout& layout);
  [[nodiscard]] std::expected<LayoutTaken, SurfaceError> place_tooltip(std::uint64_t generation,
                                                                       const TooltipLayout& layout);
  [[nodiscard]] std::expected<LayoutTaken, SurfaceError> place_menu(std::uint64_t generation,
                                                                    const ScreenRect& region);

  // The overlay's items. A close without a generation closes whatever is open.
  // A flyout for `tile` takes the next overlay generation and drops the tooltip.
  [[nodiscard]] std::expected<FlyoutOpened, SurfaceError> open_flyout(std::string tile,
                                                                      FlyoutMode mode,
                                                                      const ScreenRect& trigger);
  // Pins the pending peek flyout of `generation`. Its content stays when the page keeps it
  // (`replace_content` false) and it was already placed; otherwise its layout goes. Answers
  // the pinned flyout, or none when that flyout is no longer pending or already pinned.
  [[nodiscard]] std::expected<std::optional<FlyoutState>, SurfaceError> pin_flyout(
      std::uint64_t generation, bool replace_content);
  // Removes the flyout of `generation` and raises the overlay generation; answers it, or
  // none when another (or none) is pending.
  [[nodiscard]] std::expected<std::optional<FlyoutState>, SurfaceError> close_flyout(
      std::optional<std::uint64_t> generation);
  // A tooltip with `text` for `trigger`; refused (none) while a flyout or menu is open. The
  // same trigger keeps its generation and place; another takes the next generation.
  [[nodiscard]] std::expected<std::optional<TooltipOpened>, SurfaceError> open_tooltip(
      std::string text, const ScreenRect& trigger);
  [[nodiscard]] std::expected<std::optional<TooltipState>, SurfaceError> close_tooltip(
      std::optional<std::uint64_t> generation);
  // A menu at `anchor` with the next generation; it drops the tooltip, and the flyout
  // unless `keep_flyout`.
  [[nodiscard]] std::expected<MenuOpened, SurfaceError> open_menu(std::string items_json,
                                                                  ScreenPoint anchor,
                                                                  bool keep_flyout);
  [[nodiscard]] std::expected<std::optional<MenuClosed>, SurfaceError> close_menu(
      std::optional<std::uint64_t> generation);

  // The overlay lost the focus a grace ago: a menu or pinned flyout the focus was gained for
  // closes, and the overlay generation is raised.
  [[nodiscard]] std::expected<FocusLossDismissal, SurfaceError> dismiss_after_focus_loss();

  // The bar. A geometry report for `edge` with the page's band `band`: the frame, scale and
  // band on screen it gives. A new frame (or scale) starts at offset 0, or hidden toward the
  // edge of `display` when `autohide` is on, the page has not asked to reveal it, no slide
  // runs and settings are closed.
  [[nodiscard]] std::expected<BarPlaced, SurfaceError> place_bar(config::BarPosition edge,
                                                                 const BandRect& band,
                                                                 const Rect& frame, double scale,
                                                                 const Rect& display,
                                                                 bool autohide);
  // A move to `edge` starts when it is the pending edge: answers the move's relocation
  // generation, or none.
  [[nodiscard]] std::expected<std::optional<std::uint64_t>, SurfaceError> begin_bar_relocation(
      config::BarPosition edge);
  // The move of `relocation` to `edge` is done when no newer one began: the pending edge goes.
  // Answers whether it was this move's to finish.
  [[nodiscard]] std::expected<RelocationFinished, SurfaceError> finish_bar_relocation(
      config::BarPosition edge, std::uint64_t relocation);
  // The bar could not be shown at `edge`: the move is pending again, for the next report.
  [[nodiscard]] std::expected<void, SurfaceError> restore_bar_relocation(config::BarPosition edge);

 private:
  base::Guarded<SurfaceState> state_;
  PointerWatch pointer_watch_;
  ResizePace resize_pace_;
  std::string settings_title_;
  std::optional<std::string> embed_root_;
  std::shared_ptr<config::ConfigWatcher> config_;
};

// --- monitors ------------------------------------------------------------------------

// Every connected display as the window system reports it, described and sorted. Main
// thread.
std::vector<MonitorDescriptor> connected_monitors();

// Chooses the effective monitor among `monitors` for `preferred` and stores the list, the
// effective id and its work area under the lock; logs "monitor selection initialized".
// Fails with "no connected monitor is available" or the poisoned-lock error.
[[nodiscard]] std::expected<void, SurfaceError> initialize_monitor_selection(
    SurfaceManager& manager, std::vector<MonitorDescriptor> monitors,
    const std::optional<config::MonitorPreference>& preferred);

// A copy of the connected descriptor whose id is the effective monitor id.
[[nodiscard]] std::expected<MonitorDescriptor, SurfaceError> effective_monitor(
    SurfaceManager& manager);

// --- windows -------------------------------------------------------------------------

// The window of `kind`, created (hidden, except that the bar is placed and shown on the
// effective monitor) when it does not exist yet. A window whose creation failed part way is
// destroyed again, so the next call builds a complete one. Main thread only: elsewhere it
// fails with "surface creation must be awaited off the main thread" and builds nothing.
[[nodiscard]] std::expected<webshell::Window*, SurfaceError> ensure_surface(SurfaceManager& manager,
                                                                            webshell::Shell& shell,
                                                                            SurfaceKind kind);
// The same for a task on the runtime: the creation is posted to the main thread and awaited,
// without blocking the runtime thread. "failed to dispatch surface creation to the main
// thread"; "surface creation on the main thread did not report back".
[[nodiscard]] boost::asio::awaitable<std::expected<webshell::Window*, SurfaceError>> await_surface(
    SurfaceManager& manager, webshell::Shell& shell, SurfaceKind kind);
// await_surface for the notifications window.
[[nodiscard]] boost::asio::awaitable<std::expected<webshell::Window*, SurfaceError>>
ensure_notifications_surface(SurfaceManager& manager, webshell::Shell& shell);
// ensure_surface for the overlay, without the window.
[[nodiscard]] std::expected<void, SurfaceError> ensure_overlay_surface(SurfaceManager& manager,
                                                                       webshell::Shell& shell);

// Opens the settings window at `group`, creating it when needed, sized from settingsWindow.
// The three operations below are main-thread operations; called elsewhere they fail with
// "<operation> must run on the main thread" and do nothing (a task awaits them there).
[[nodiscard]] std::expected<void, SurfaceError> show_settings_group(SurfaceManager& manager,
                                                                    webshell::Shell& shell,
                                                                    std::string_view group);
// Stores the visible settings window's size and position in settingsWindow; logs its own
// failure.
void save_settings_geometry(SurfaceManager& manager, webshell::Shell& shell);
// Hides the settings window (saving its geometry, telling the bar), destroys overlay and
// notifications windows, refuses the bar.
[[nodiscard]] std::expected<void, SurfaceError> dismiss_surface(SurfaceManager& manager,
                                                                webshell::Shell& shell,
                                                                SurfaceKind kind);
enum class SettingsState : unsigned char { kClosed, kOpen };
[[nodiscard]] std::expected<SettingsState, SurfaceError> settings_state(SurfaceManager& manager);

// --- page protocol -------------------------------------------------------------------

// The answer of get_surface_context for the window `label`:
// {role, workAreaWidth, workAreaHeight, settingsOpen} (work area in CSS pixels).
struct SurfaceContext {
  SurfaceKind role;
  double work_area_width = 0, work_area_height = 0;
  bool settings_open = false;
};
[[nodiscard]] std::expected<SurfaceContext, SurfaceError> surface_context(SurfaceManager& manager,
                                                                          std::string_view label);

// Sends the pending flyout's content to the overlay page again (the flyout delivery, which
// reads the plugin UI registry, lives with the page commands).
using FlyoutReplay = std::function<std::expected<void, SurfaceError>(const FlyoutState&)>;

// surface_ready from the window `label`: records it as ready and delivers what was held for
// it when its window exists: popups in order and the notice for notifications; the flyout
// (through `replay_flyout`), `surface-menu` and `surface-tooltip` for the overlay, copied so
// a second ready sends them again. Main thread.
[[nodiscard]] std::expected<void, SurfaceError> mark_surface_ready(
    SurfaceManager& manager, webshell::Shell& shell, std::string_view label,
    const FlyoutReplay& replay_flyout = {});
// {generation, items} and {generation, text}, as the overlay page takes them.
std::string menu_payload_json(const ContextMenuState& menu);
std::string tooltip_payload_json(const TooltipState& tooltip);
// Whether the page of `kind` has reported ready since its window was made.
enum class PageReadiness : unsigned char { kNotReady, kReady };
[[nodiscard]] std::expected<PageReadiness, SurfaceError> page_readiness(SurfaceManager& manager,
                                                                        SurfaceKind kind);

// A plugin popup (its page item, plugins::page_item_json) for the notifications page: sent at once
// when the page is ready, else held (and the window created) until it reports ready.
// Any thread; off the main thread the work is queued there, in call order, and not waited
// for (its failure is logged).
[[nodiscard]] std::expected<void, SurfaceError> deliver_popup(SurfaceManager& manager,
                                                              webshell::Shell& shell,
                                                              std::string item_json);

// --- pointer -------------------------------------------------------------------------

// Samples the pointer over the bar once, soon, and sends "bar-pointer-sample"; wakes the
// watchdog.
void schedule_bar_pointer_resample(SurfaceManager& manager, webshell::Shell& shell);
// Every 150 ms samples the pointer over the bar and sends "bar-pointer-sample" when the
// sample differs from the last one sent (a failed sample counts as none). Once the bar page
// was told the pointer is off the bar and the pointer is over neither the bar nor the
// overlay, it sleeps without a timer until woken (wake_pointer_watchdog), and reports its
// first sample after that in any case. Ends once the bar window is gone.
boost::asio::awaitable<void> run_pointer_watchdog(SurfaceManager& manager, webshell::Shell& shell);
// Wakes a sleeping watchdog: the pointer entered a window of ours, a page reported the
// pointer over it, or a surface changed. Any thread; never waits.
void wake_pointer_watchdog(SurfaceManager& manager);
// Wakes the watchdog whenever the pointer enters or moves over the window's view. Main
// thread.
void wake_pointer_watchdog_on_entry(SurfaceManager& manager, webshell::Window& window);

}  // namespace korvel::surfaces
