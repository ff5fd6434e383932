/*
 * Puts the bar window where its page's reports ask for it, reserves the matching screen band, and
 * serves the bar's reveal requests and the notifications page's measure and staged update. A page
 * report first goes through the manager's resize pace, which lets it pass now or holds it for a
 * waiter; both ways end in the same placing coroutine. That one places the window before it deals
 * with the reservation, and hides and shows the bar around an edge move. Work that runs late reads
 * the manager's locked state or the settings again instead of relying on values from the time of
 * the report.
 */
#include "app/commands/bar_commands.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "app/commands/dispatch.hpp"
#include "app/commands/error.hpp"
#include "app/platform/window_ops.hpp"
#include "app/services/services.hpp"
#include "app/surfaces/bar_edge.hpp"
#include "app/surfaces/main_thread_calls.hpp"
#include "app/surfaces/notifications_placement.hpp"
#include "app/surfaces/surface_manager.hpp"
#include "app/webshell/shell.hpp"
#include "core/base/error.hpp"
#include "core/base/log.hpp"
#include "core/base/runtime.hpp"
#include "core/config/watcher.hpp"

namespace korvel::commands {
namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;
using Result = std::expected<void, CommandError>;

constexpr std::string_view kBarCommandsTarget = "korvel::commands::bar";
// Waited twice in an edge move that hid the bar, once after hiding and once after placing, so such
// a move takes at least 40 ms longer.
constexpr auto kMoveSettle = std::chrono::milliseconds(20);

std::string_view edge_name(config::BarPosition p) {
  return p == config::BarPosition::kTop ? "top" : "bottom";
}

// A failed argument in the one form of every page command; an empty reason means the key is
// missing.
CommandError argument_error(std::string_view command, std::string_view key, std::string reason) {
  return reason.empty() ? CommandError::missing_key(command, key)
                        : CommandError::invalid_argument(command, key, std::move(reason));
}
// Another part's failure as the command's.
template <class E>
std::unexpected<CommandError> failed(const E& error) {
  return std::unexpected(CommandError::failed(error.message()));
}

// An integer JSON number within [lo, hi].
template <class T>
std::optional<T> whole(const Json& v) {
  // The test is on the JSON type, not the value: 48.0 is a floating-point number and is refused,
  // as is a string.
  if (!v.is_number_integer() && !v.is_number_unsigned()) return std::nullopt;
  // The unsigned case comes first because a value above the signed 64-bit maximum would not
  // survive the read as int64_t below. For a 32-bit signed T, 3000000000 exceeds 2147483647 and
  // gives nothing.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(u);
  }
  auto i = v.get<std::int64_t>();
  // The lower bound is what refuses negative sizes: -1 for an unsigned T is below its minimum of
  // 0.
  if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
      i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
    return std::nullopt;
  return static_cast<T>(i);
}

// {x, y, w, h} or [x, y, w, h].
std::optional<surfaces::BandRect> band_from(const Json& v) {
  // An array must have exactly four entries, while an object may carry further keys. The const
  // `[]` must not be used on a missing key, so each key is checked before it is read. x and y may
  // be negative, w and h may not; a single bad number refuses the whole band.
  const Json *x = nullptr, *y = nullptr, *w = nullptr, *h = nullptr;
  if (v.is_array() && v.size() == 4) {
    x = &v[0], y = &v[1], w = &v[2], h = &v[3];
  } else if (v.is_object() && v.contains("x") && v.contains("y") && v.contains("w") &&
             v.contains("h")) {
    x = &v["x"], y = &v["y"], w = &v["w"], h = &v["h"];
  } else {
    return std::nullopt;
  }
  auto xi = whole<std::int32_t>(*x), yi = whole<std::int32_t>(*y);
  auto wi = whole<std::uint32_t>(*w), hi = whole<std::uint32_t>(*h);
  if (!xi || !yi || !wi || !hi) return std::nullopt;
  return surfaces::BandRect{*xi, *yi, *wi, *hi};
}

// {width, height} or [width, height].
std::optional<surfaces::SurfaceSize> size_from(const Json& v) {
  const Json *w = nullptr, *h = nullptr;
  if (v.is_array() && v.size() == 2) {
    w = &v[0], h = &v[1];
  } else if (v.is_object() && v.contains("width") && v.contains("height")) {
    w = &v["width"], h = &v["height"];
  } else {
    return std::nullopt;
  }
  // Zero passes here, as only the type and the 32-bit range are checked. Callers that need a
  // usable size apply their own limits.
  auto wi = whole<std::uint32_t>(*w), hi = whole<std::uint32_t>(*h);
  if (!wi || !hi) return std::nullopt;
  return surfaces::SurfaceSize{*wi, *hi};
}

// Steps 5 to 10: the frame, the placement state and the window requests.
boost::asio::awaitable<Result> place_for_report(surfaces::SurfaceManager& manager,
                                                webshell::Shell& shell,
                                                const config::KorvelConfig& settings,
                                                config::BarPosition edge,
                                                const BarGeometryReport& report) {
  // Starts from the monitor's work area, but one stored in the manager's state takes precedence.
  // The inner scope lets go of that state before the manager is called again and before the
  // coroutine suspends.
  auto monitor = surfaces::effective_monitor(manager);
  if (!monitor) co_return failed(monitor.error());
  surfaces::Rect area = monitor->work_area;
  {
    auto state = manager.lock();
    if (!state) co_return failed(state.error());
    if ((*state)->work_area) area = *(*state)->work_area;
  }
  // A zero or negative scale factor counts as 1, so the frame is never computed with it.
  const double scale = monitor->scale_factor > 0 ? monitor->scale_factor : 1.0;
  auto frame = surfaces::bar_frame_for(area, scale, edge, report.surface);
  if (!frame) co_return failed(frame.error());
  const surfaces::Rect display{monitor->x, monitor->y, monitor->width, monitor->height};

  const bool autohide = settings.layout.behavior == config::LayoutBehavior::kAutohide;
  auto placement = manager.place_bar(edge, report.rect, *frame, scale, display, autohide);
  if (!placement) co_return failed(placement.error());
  // An unchanged placement is a success without window requests. The caller still goes on to the
  // reservation, since the band or the behaviour may need applying even if the window stays.
  if (!placement->changed) co_return Result{};
  const std::uint32_t offset = placement->offset;
  platform::SurfaceWindow bar{&shell, "bar"};
  std::string label = "bar";
  platform::PhysicalRect physical{frame->x, frame->y, frame->width, frame->height};
  // The window first gets its full frame without the auto-hide offset; a non-zero offset is
  // applied by the separate move below, which also needs the edge to know which way to shift.
  auto placed = co_await platform::place_surface(bar, std::move(label), physical);
  if (!placed) {
    // Whether the move or the resize failed shows only in the wording of the platform's message,
    // so this prefix has to match it. A message that starts in another way is reported as a sizing
    // failure.
    std::string head = placed.error().message().starts_with("failed to position")
                           ? "failed to move bar surface: "
                           : "failed to size bar surface: ";
    co_return std::unexpected(CommandError::failed(head + placed.error().message()));
  }
  if (offset != 0) {
    if (auto moved = platform::move_bar_surface(bar, frame->x, frame->y,
                                                edge == config::BarPosition::kBottom, offset);
        !moved) {
      co_return failed(moved.error());
    }
  }
  log::info("korvel::surfaces::bar", "bar surface resized to content",
            {{"frame", surfaces::rect_text(*frame)}, {"scale", scale}});
  co_return Result{};
}

// Shows the bar after a move and places it once more, in one step on the main thread. A
// window mapped again can come back where it was hidden, whatever move it was given
// meanwhile (GTK drops that move when a configure of the window is still under way), so it
// is moved to the frame placed last, read at that moment: a report placed while this move
// ran is not undone by an older frame.
boost::asio::awaitable<Result> show_at_newest_frame(surfaces::SurfaceManager& manager,
                                                    webshell::Shell& shell,
                                                    config::BarPosition edge) {
  surfaces::SurfaceManager* m = &manager;
  webshell::Shell* sh = &shell;
  std::function<std::expected<void, surfaces::SurfaceError>()> show =
      [m, sh, edge]() -> std::expected<void, surfaces::SurfaceError> {
    platform::SurfaceWindow bar{sh, "bar"};
    if (auto shown = platform::set_bar_concealed(bar, false); !shown)
      return std::unexpected(surfaces::SurfaceError::failed(shown.error().message()));
    std::optional<surfaces::Rect> frame;
    std::uint32_t offset = 0;
    {
      // The guard ends with this block, so the state is not held during the window calls below.
      // Frame and offset are read under the same lock and therefore belong together.
      auto state = m->lock();
      if (state && (*state)->bar.frame) {
        frame = *(*state)->bar.frame;
        offset = (*state)->bar.offset;
      }
    }
    // Without a readable state or a placed frame the bar stays shown where it is, and that counts
    // as success.
    if (!frame) return {};
    // The size as well: a resize given while hidden can be lost in the same way.
    if (webshell::Window* w = sh->window("bar")) {
      // The frame is in physical pixels and GTK sizes windows in scaled ones: a frame 1600 wide at
      // scale factor 2 asks for 800. The lower limit of 1 matters because GTK does not accept a
      // window size of 0, which a small frame could give after the truncating division.
      const int s = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w->gtk_window())));
      w->resize(std::max<int>(1, static_cast<int>(frame->width) / s),
                std::max<int>(1, static_cast<int>(frame->height) / s));
    }
    auto moved = platform::move_bar_surface(bar, frame->x, frame->y,
                                            edge == config::BarPosition::kBottom, offset);
    if (!moved) return std::unexpected(surfaces::SurfaceError::failed(moved.error().message()));
    return {};
  };
  // Waiting for the call keeps the manager and shell references valid while the main thread uses
  // the pointers taken from them.
  auto done = co_await surfaces::run_on_main(shell, std::move(show));
  if (!done) co_return failed(done.error());
  co_return Result{};
}

// The layout behaviour of the settings now.
config::LayoutBehavior current_behavior(surfaces::SurfaceManager& manager) {
  // Without a settings watcher the default settings decide.
  return (manager.config() ? manager.config()->current() : config::default_config())
      .layout.behavior;
}

// The reservation for the newest accepted report and the settings now, read when it is
// applied.
platform::ReservationRequest newest_request(surfaces::SurfaceManager& manager) {
  const config::LayoutBehavior behavior = current_behavior(manager);
  auto state = manager.lock();
  // An unreadable state, or one with no reported edge or band yet, gives a default-constructed
  // request.
  if (!state || !(*state)->bar.reported_edge || !(*state)->bar.reported_rect) return {};
  return surfaces::bar_reservation_request(behavior, *(*state)->bar.reported_edge,
                                           *(*state)->bar.reported_rect);
}

}  // namespace

std::expected<BarGeometryReport, CommandError> parse_bar_geometry(const Json& args) {
  constexpr std::string_view kCommand = "set_bar_geometry";
  if (!args.is_object()) return std::unexpected(argument_error(kCommand, "position", ""));
  auto position = args.find("position");
  // Fields are checked in the order position, rect, surface, and the first bad one is reported. A
  // position that is not a string reads as missing, but any string passes: "left" is refused only
  // in `set_bar_geometry`.
  if (position == args.end() || !position->is_string())
    return std::unexpected(argument_error(kCommand, "position", ""));
  auto rect = args.find("rect");
  if (rect == args.end()) return std::unexpected(argument_error(kCommand, "rect", ""));
  auto band = band_from(*rect);
  if (!band)
    return std::unexpected(
        argument_error(kCommand, "rect", "expected {x, y, w, h} of whole pixels"));
  auto surface = args.find("surface");
  if (surface == args.end()) return std::unexpected(argument_error(kCommand, "surface", ""));
  auto size = size_from(*surface);
  if (!size)
    return std::unexpected(
        argument_error(kCommand, "surface", "expected {width, height} of whole pixels"));
  return BarGeometryReport{position->get<std::string>(), *band, *size};
}

// Failures up to the start of the relocation return at once; those of placing, reserving and
// finishing are kept in `main_error`, so that the later steps can tell whether to run. The
// settings are copied once, so the edge check and the placement use the same ones even if they
// change during a wait.
boost::asio::awaitable<std::expected<void, CommandError>> set_bar_geometry(
    app::Services& services, webshell::Shell& shell, BarGeometryReport report,
    std::chrono::milliseconds settle) {
  config::BarPosition edge;
  if (report.position == "top")
    edge = config::BarPosition::kTop;
  else if (report.position == "bottom")
    edge = config::BarPosition::kBottom;
  else
    co_return std::unexpected(
        CommandError::of(CommandError::Code::kUnknownBarPosition, std::move(report.position)));
  if (!services.surfaces)
    co_return std::unexpected(CommandError::of(CommandError::Code::kNoSurfaces));
  surfaces::SurfaceManager& manager = *services.surfaces;
  const config::KorvelConfig settings = current_config(services);
  // After an edge change the page may still send a report laid out for the old edge. With the
  // settings on top, a report for the bottom succeeds here before any placement state is touched.
  if (settings.layout.position != edge) {
    log::debug(kBarCommandsTarget, "ignored stale bar geometry after edge change",
               {{"reported", edge_name(edge)}, {"current", edge_name(settings.layout.position)}});
    co_return Result{};
  }

  auto begun = manager.begin_bar_relocation(edge);
  if (!begun) co_return failed(begun.error());
  // A value means that a move to this edge is pending and this report carries it out; no value
  // means an ordinary report. The 0 below is only a filler, as the number is read only when `move`
  // is true.
  const bool move = begun->has_value();
  const std::uint64_t relocation = begun->value_or(0);
  platform::SurfaceWindow bar{&shell, "bar"};
  bool hidden = false;
  if (move) {
    // Failing to hide the bar does not stop the move. `hidden` then stays false, which skips both
    // waits and the showing step, as the window never left the screen.
    if (auto concealed = platform::set_bar_concealed(bar, true); !concealed) {
      log::warn(kBarCommandsTarget, "failed to conceal bar before moving edge",
                {{"error", concealed.error().message()}});
    } else {
      hidden = true;
      co_await base::sleep_for(kMoveSettle);
    }
  }

  std::optional<std::string> main_error;
  auto placed = co_await place_for_report(manager, shell, settings, edge, report);
  if (!placed) {
    main_error = placed.error().message();
  } else {
    // Each placed report takes a new generation, which outdates the settled reservations still
    // waiting from earlier ones. With a settle time of 150 ms, reports at 0 and 100 ms lead to one
    // reservation, at about 250 ms. A move takes a generation too, so that an earlier report's
    // band does not replace the one applied next.
    auto generation = surfaces::bump_bar_geometry_generation(manager);
    if (!generation) {
      main_error = generation.error().message();
    } else if (move) {
      platform::ReservationRequest request =
          surfaces::bar_reservation_request(settings.layout.behavior, edge, report.rect);
      // For a move the reservation is awaited, so its failure reaches the caller and keeps the
      // relocation from being finished.
      auto applied = co_await surfaces::apply_bar_reservation(manager, shell, request);
      if (!applied) main_error = applied.error().message();
    } else {
      // The task runs on after this coroutine has returned, so the band and generation are copied
      // into it. Manager and shell are held as plain pointers and must outlive it. Its outcome is
      // not part of this command's answer.
      surfaces::SurfaceManager* m = &manager;
      webshell::Shell* sh = &shell;
      std::uint64_t mine = *generation;
      const auto rect = report.rect;
      base::spawn(
          shell.runtime(), "settled bar reservation",
          [m, sh, mine, edge, rect, settle]() -> boost::asio::awaitable<void> {
            // This report's band with the layout behaviour of the moment it is applied: a
            // switch between reserving and floating within the settle time has applied its
            // own reservation already, which one taken at the report would undo.
            surfaces::ApplyReservation apply = [m, sh, edge, rect] {
              return surfaces::apply_bar_reservation(
                  *m, *sh, surfaces::bar_reservation_request(current_behavior(*m), edge, rect));
            };
            co_await surfaces::settle_bar_reservation(*m, mine, settle, std::move(apply));
          },
          "korvel::surfaces::bar");
    }
  }
  if (hidden) co_await base::sleep_for(kMoveSettle);

  std::optional<std::string> show_error;
  // A relocation is finished only after both the placement and its reservation went through.
  if (move && !main_error) {
    bool complete = false;
    if (auto finished = manager.finish_bar_relocation(edge, relocation); !finished) {
      main_error = "failed to finish bar relocation: " + finished.error().message();
    } else {
      // Any other outcome is no error, but then this call does not show the bar.
      complete = *finished == surfaces::RelocationFinished::kFinished;
    }
    if (complete && hidden) {
      auto shown = co_await show_at_newest_frame(manager, shell, edge);
      if (!shown) {
        // The relocation was already marked finished, so it is made pending again when the bar
        // could not be shown; a later report for this edge can then carry out the move anew. If
        // that fails as well, the answer carries both messages.
        if (auto restored = manager.restore_bar_relocation(edge); !restored) {
          co_return std::unexpected(CommandError::failed(
              shown.error(),
              "; failed to restore pending relocation: " + restored.error().message()));
        }
        show_error = "failed to restore bar visibility: " + shown.error().message();
      } else if (auto generation = surfaces::bump_bar_geometry_generation(manager); generation) {
        // The X11 strut is taken from where the mapped window stands, which a hidden window
        // does not report: the band is reserved once more after the bar is back on screen,
        // for the newest report (a later one may have come while this move ran).
        surfaces::SurfaceManager* m = &manager;
        webshell::Shell* sh = &shell;
        std::uint64_t mine = *generation;
        std::chrono::milliseconds delay = settle;
        // Unlike the task for an ordinary report, this one captures no band, because the band of
        // this report may be outdated by the time it runs.
        base::spawn(
            shell.runtime(), "settled bar reservation",
            [m, sh, mine, delay]() -> boost::asio::awaitable<void> {
              surfaces::ApplyReservation apply = [m, sh] {
                return surfaces::apply_bar_reservation(*m, *sh, newest_request(*m));
              };
              co_await surfaces::settle_bar_reservation(*m, mine, delay, std::move(apply));
            },
            "korvel::surfaces::bar");
      }
    }
  }
  if (!main_error && !show_error) co_return Result{};
  std::string text = main_error.value_or("");
  if (show_error) text += (text.empty() ? "" : "; ") + *show_error;
  co_return std::unexpected(CommandError::failed(std::move(text)));
}

std::expected<BarGeometryReport, CommandError> bar_geometry_report(
    const args::BarGeometry& request) {
  // Position and band arrive already decoded; only the surface is still a JSON tree, so it is the
  // only field that can fail here. The edge goes back to its text form because `set_bar_geometry`
  // takes the same report from both parsers.
  auto size = size_from(request.surface.tree());
  if (!size)
    return std::unexpected(
        argument_error("set_bar_geometry", "surface", "expected {width, height} of whole pixels"));
  const platform::PageRect& r = request.rect;
  return BarGeometryReport{request.position == BarEdge::kTop ? "top" : "bottom",
                           surfaces::BandRect{r.x, r.y, r.w, r.h}, *size};
}

namespace {

// Applies what the bar's resize pace holds whenever it has credit, until nothing is held.
boost::asio::awaitable<void> apply_paced(app::Services* s, webshell::Shell* sh,
                                         std::shared_ptr<surfaces::SurfaceManager> manager) {
  // The coroutine owns a share of the manager, which keeps this reference valid across its waits.
  surfaces::ResizePace& pace = manager->resize_pace();
  // A cancelled waiter (the shell going) lets the next held report start another.
  struct Gone {
    surfaces::ResizePace& pace;
    bool ended = false;
    // Runs also when the coroutine is destroyed while suspended or left by an exception. Only the
    // regular end, with nothing left to take, sets `ended` and skips the call.
    ~Gone() {
      if (!ended) pace.waiter_gone();
    }
  } gone{pace};
  for (;;) {
    if (const auto wait = pace.until_credit(); wait > base::Clock::duration::zero())
      co_await pace.clock().sleep_for(wait);
    // Taken after the wait, so what gets applied is the report held once there is credit, not the
    // one that started the waiter.
    auto report = pace.take_waiting();
    if (!report) {
      gone.ended = true;
      co_return;
    }
    // The page got its answer when the report was held, so a failure can only be logged, and the
    // loop goes on with the next report.
    auto done = co_await set_bar_geometry(*s, *sh, std::move(*report));
    if (!done)
      log::debug(kBarCommandsTarget, "paced bar geometry report failed",
                 {{"error", done.error().message()}});
  }
}

}  // namespace

namespace page {

boost::asio::awaitable<Answer> set_bar_geometry(args::BarGeometry request, CallContext call) {
  auto report = bar_geometry_report(request);
  if (!report) co_return std::unexpected(std::move(report).error());
  auto found = surface_manager(call);
  if (!found) co_return std::unexpected(std::move(found).error());
  // The lookup above supplies the error answer when there is no manager. The shared pointer is
  // copied as well because the waiter can outlive this call.
  std::shared_ptr<surfaces::SurfaceManager> manager = call.services().surfaces;
  auto admitted = found->get().resize_pace().admit(std::move(*report));
  // Starting a waiter and placing now are separate decisions of the pace, so both are looked at.
  if (admitted.start_waiter) {
    app::Services* s = &call.services();
    webshell::Shell* sh = &call.shell();
    base::spawn(
        sh->runtime(), "paced bar geometry",
        [s, sh, manager]() { return apply_paced(s, sh, manager); }, "korvel::surfaces::bar");
  }
  // A held report is answered with success at once, before it has been placed.
  if (!admitted.now) co_return null_reply();
  // The qualifier is needed: inside `page` the bare name finds this handler, not the coroutine
  // that places the bar.
  auto done =
      co_await commands::set_bar_geometry(call.services(), call.shell(), std::move(*admitted.now));
  co_return null_or_error(done);
}

boost::asio::awaitable<Answer> set_bar_revealed(args::BarRevealed request, CallContext call) {
  surfaces::RevealRequest reveal{request.revealed, request.duration_ms, request.visible_height};
  // Ranges are not checked here but in the called function: a duration of 2001 ms, or a visible
  // height of 0 or 65 pixels, comes back as its error.
  auto done =
      co_await surfaces::set_bar_revealed(call.surfaces(), call.shell(), call.window_label, reveal);
  if (!done) co_return failure(done.error());
  co_return null_reply();
}

boost::asio::awaitable<Answer> set_notification_measure(args::Measure request, CallContext call) {
  constexpr std::string_view kCommand = "set_notification_measure";
  const Json& m = request.measure.tree();
  if (!m.is_object()) co_return std::unexpected(argument_error(kCommand, "measure", ""));
  // Filled completely from the request and stored only after every check, so a refused request
  // leaves the manager's measure as it was.
  surfaces::NotificationMeasure measure;
  for (auto [key, slot] :
       {std::pair{"popup", &measure.popup}, std::pair{"notice", &measure.notice}}) {
    auto field = m.find(key);
    // Popup and notice are both optional: a missing or null one leaves its slot as constructed,
    // while any other value has to be a size.
    if (field == m.end() || field->is_null()) continue;
    auto size = size_from(*field);
    if (!size)
      co_return std::unexpected(
          argument_error(kCommand, "measure", std::string("`") + key + "` must be a surface size"));
    // Both limits are inclusive and hold for each dimension: 16384 passes, 0 and 16385 do not.
    if (size->width == 0 || size->width > 16384 || size->height == 0 || size->height > 16384)
      co_return std::unexpected(
          CommandError::failed("surface size must be between 1 and 16384 CSS pixels"));
    *slot = std::pair<double, double>(size->width, size->height);
  }
  auto inset_field = m.find("edgeInset");
  auto gap_field = m.find("gap");
  // The two spacings are required, unlike the sizes. A negative, fractional or non-numeric value
  // ends in the same message as a missing one, while 0 is accepted.
  auto inset = inset_field != m.end() ? whole<std::uint32_t>(*inset_field) : std::nullopt;
  auto gap = gap_field != m.end() ? whole<std::uint32_t>(*gap_field) : std::nullopt;
  if (!inset || !gap)
    co_return std::unexpected(
        argument_error(kCommand, "measure", "missing field `edgeInset` or `gap`"));
  if (*inset > 512 || *gap > 512)
    co_return std::unexpected(
        CommandError::failed("notification spacing must not exceed 512 CSS pixels"));
  measure.edge_inset = *inset;
  measure.gap = *gap;
  auto manager = surface_manager(call);
  if (!manager) co_return std::unexpected(std::move(manager).error());
  // Stored before presenting, because `present_notifications` is given only the manager and the
  // shell and has no other way to the new measure. If presenting fails, the command fails but does
  // not take the measure back.
  if (auto stored = manager->get().set_notification_measure(measure); !stored)
    co_return failure(stored.error());
  auto presented = co_await surfaces::present_notifications(manager->get(), call.shell());
  if (!presented) co_return failure(presented.error());
  co_return null_reply();
}

boost::asio::awaitable<Answer> stage_notification_update(NoArguments, CallContext call) {
  // The window hidden below is always the notifications one, whoever calls, so other pages are
  // refused.
  if (call.window_label != "notifications")
    co_return std::unexpected(CommandError::failed(
        "notification updates can only originate from the notifications surface"));
  platform::SurfaceWindow notifications{&call.shell(), "notifications"};
  // The answer waits for the hiding, so a page that swaps its content after the reply does so out
  // of sight. This command does not show the window again.
  auto concealed = co_await platform::conceal_transient_surface(std::move(notifications));
  if (!concealed) co_return failure(concealed.error());
  log::debug("korvel::surfaces::notifications",
             "notifications surface concealed for a staged update");
  co_return null_reply();
}

}  // namespace page

}  // namespace korvel::commands
