#include "app/commands/bar_commands.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "app/commands/command_table.hpp"
#include "app/commands/dispatch.hpp"
#include "app/commands/error.hpp"
#include "app/platform/window_ops.hpp"
#include "app/services/services.hpp"
#include "app/surfaces/bar_edge.hpp"
#include "app/surfaces/main_thread_calls.hpp"
#include "app/surfaces/notifications_placement.hpp"
#include "app/surfaces/settings_window.hpp"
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
// The same as the page's answer.
std::unexpected<std::string> bad(std::string_view command, std::string_view key,
                                 std::string reason) {
  return std::unexpected(argument_error(command, key, std::move(reason)).message());
}

// Another part's failure as the command's.
template <class E>
std::unexpected<CommandError> failed(const E& error) {
  return std::unexpected(CommandError::failed(error.message()));
}

// An integer JSON number within [lo, hi].
template <class T>
std::optional<T> whole(const Json& v) {
  if (!v.is_number_integer() && !v.is_number_unsigned()) return std::nullopt;
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(u);
  }
  auto i = v.get<std::int64_t>();
  if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
      i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
    return std::nullopt;
  return static_cast<T>(i);
}

// {x, y, w, h} or [x, y, w, h].
std::optional<surfaces::BandRect> band_from(const Json& v) {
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
  auto monitor = surfaces::effective_monitor(manager);
  if (!monitor) co_return failed(monitor.error());
  surfaces::Rect area = monitor->work_area;
  {
    auto state = manager.lock();
    if (!state) co_return failed(state.error());
    if ((*state)->work_area) area = *(*state)->work_area;
  }
  const double scale = monitor->scale_factor > 0 ? monitor->scale_factor : 1.0;
  auto frame = surfaces::bar_frame_for(area, scale, edge, report.surface);
  if (!frame) co_return failed(frame.error());
  const surfaces::Rect display{monitor->x, monitor->y, monitor->width, monitor->height};

  const bool autohide = settings.layout.behavior == config::LayoutBehavior::kAutohide;
  auto placement = manager.place_bar(edge, report.rect, *frame, scale, display, autohide);
  if (!placement) co_return failed(placement.error());
  if (!placement->changed) co_return Result{};
  const std::uint32_t offset = placement->offset;
  platform::SurfaceWindow bar{&shell, "bar"};
  std::string label = "bar";
  platform::PhysicalRect physical{frame->x, frame->y, frame->width, frame->height};
  auto placed = co_await platform::place_surface(bar, std::move(label), physical);
  if (!placed) {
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
      auto state = m->lock();
      if (state && (*state)->bar.frame) {
        frame = *(*state)->bar.frame;
        offset = (*state)->bar.offset;
      }
    }
    if (!frame) return {};
    // The size as well: a resize given while hidden can be lost in the same way.
    if (webshell::Window* w = sh->window("bar")) {
      const int s = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w->gtk_window())));
      w->resize(std::max<int>(1, static_cast<int>(frame->width) / s),
                std::max<int>(1, static_cast<int>(frame->height) / s));
    }
    auto moved = platform::move_bar_surface(bar, frame->x, frame->y,
                                            edge == config::BarPosition::kBottom, offset);
    if (!moved) return std::unexpected(surfaces::SurfaceError::failed(moved.error().message()));
    return {};
  };
  auto done = co_await surfaces::run_on_main(shell, std::move(show));
  if (!done) co_return failed(done.error());
  co_return Result{};
}

// The layout behaviour of the settings now.
config::LayoutBehavior current_behavior(surfaces::SurfaceManager& manager) {
  return (manager.config() ? manager.config()->current() : config::default_config())
      .layout.behavior;
}

// The reservation for the newest accepted report and the settings now, read when it is
// applied.
platform::ReservationRequest newest_request(surfaces::SurfaceManager& manager) {
  const config::LayoutBehavior behavior = current_behavior(manager);
  auto state = manager.lock();
  if (!state || !(*state)->bar.reported_edge || !(*state)->bar.reported_rect) return {};
  return surfaces::bar_reservation_request(behavior, *(*state)->bar.reported_edge,
                                           *(*state)->bar.reported_rect);
}

}  // namespace

std::expected<BarGeometryReport, CommandError> parse_bar_geometry(const Json& args) {
  constexpr std::string_view kCommand = "set_bar_geometry";
  if (!args.is_object()) return std::unexpected(argument_error(kCommand, "position", ""));
  auto position = args.find("position");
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
  if (settings.layout.position != edge) {
    log::debug(kBarCommandsTarget, "ignored stale bar geometry after edge change",
               {{"reported", edge_name(edge)}, {"current", edge_name(settings.layout.position)}});
    co_return Result{};
  }

  auto begun = manager.begin_bar_relocation(edge);
  if (!begun) co_return failed(begun.error());
  const bool move = begun->has_value();
  const std::uint64_t relocation = begun->value_or(0);
  platform::SurfaceWindow bar{&shell, "bar"};
  bool hidden = false;
  if (move) {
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
    auto generation = surfaces::bump_bar_geometry_generation(manager);
    if (!generation) {
      main_error = generation.error().message();
    } else if (move) {
      platform::ReservationRequest request =
          surfaces::bar_reservation_request(settings.layout.behavior, edge, report.rect);
      auto applied = co_await surfaces::apply_bar_reservation(manager, shell, request);
      if (!applied) main_error = applied.error().message();
    } else {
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
  if (move && !main_error) {
    bool complete = false;
    if (auto finished = manager.finish_bar_relocation(edge, relocation); !finished) {
      main_error = "failed to finish bar relocation: " + finished.error().message();
    } else {
      complete = *finished == surfaces::RelocationFinished::kFinished;
    }
    if (complete && hidden) {
      auto shown = co_await show_at_newest_frame(manager, shell, edge);
      if (!shown) {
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

namespace {

// The bar is resized at most four times a second after a burst of three: a tile whose width
// changes on every render would otherwise move the window and its screen reservation on every
// frame, while the few reports of one change of layout (the page settling into the new size)
// still go through at once. A report that finds no credit waits for the next one, and only
// the latest of those waiting is applied then.
constexpr auto kResizeInterval = std::chrono::milliseconds(250);
constexpr double kResizeBurst = 3;

struct ResizePace {
  std::mutex m;
  std::optional<BarGeometryReport> latest;  // waiting for credit
  double credit = kResizeBurst;             // resizes that may be applied at once
  std::chrono::steady_clock::time_point stamp = std::chrono::steady_clock::now();
  bool waiting = false;  // a task applies `latest` once there is credit

  // The credit now, one more for every interval since the last look, up to the burst.
  double refill(std::chrono::steady_clock::time_point now) {
    credit = std::min(kResizeBurst, credit + std::chrono::duration<double>(now - stamp) /
                                                 std::chrono::duration<double>(kResizeInterval));
    stamp = now;
    return credit;
  }
};

// Applies the latest waiting report whenever there is credit, until none is left.
boost::asio::awaitable<void> apply_paced(std::shared_ptr<ResizePace> pace, app::Services* s,
                                         webshell::Shell* sh) {
  for (;;) {
    double missing;
    {
      std::lock_guard lock(pace->m);
      missing = 1.0 - pace->refill(std::chrono::steady_clock::now());
    }
    if (missing > 0)
      co_await base::sleep_for(
          std::chrono::duration_cast<std::chrono::milliseconds>(missing * kResizeInterval) +
          std::chrono::milliseconds(1));
    std::optional<BarGeometryReport> report;
    {
      std::lock_guard lock(pace->m);
      report = std::exchange(pace->latest, std::nullopt);
      if (!report) {
        pace->waiting = false;
        co_return;
      }
      pace->refill(std::chrono::steady_clock::now());
      pace->credit -= 1;
    }
    auto done = co_await set_bar_geometry(*s, *sh, std::move(*report));
    if (!done)
      log::debug(kBarCommandsTarget, "paced bar geometry report failed",
                 {{"error", done.error().message()}});
  }
}

}  // namespace

void register_bar_commands(webshell::Shell& shell, app::Services& services) {
  webshell::Shell* sh = &shell;
  app::Services* s = &services;
  auto pace = std::make_shared<ResizePace>();
  bind_task(
      shell, "set_bar_geometry",
      [s, sh, pace](Json args,
                    webshell::CallContext) -> boost::asio::awaitable<webshell::CommandResult> {
        auto report = parse_bar_geometry(args);
        if (!report) co_return page_error(report.error());
        bool now_due = false, start = false;
        {
          std::lock_guard lock(pace->m);
          if (!pace->waiting && pace->refill(std::chrono::steady_clock::now()) >= 1) {
            pace->credit -= 1;
            now_due = true;
          } else {
            pace->latest = std::move(*report);
            start = !std::exchange(pace->waiting, true);
          }
        }
        if (now_due) {
          auto done = co_await set_bar_geometry(*s, *sh, std::move(*report));
          if (!done) co_return page_error(done.error());
        } else if (start) {
          base::spawn(
              sh->runtime(), "paced bar geometry",
              [pace, s, sh]() { return apply_paced(pace, s, sh); }, "korvel::surfaces::bar");
        }
        co_return Ordered(nullptr);
      });
  bind_task(shell, "set_bar_revealed",
            [s, sh](Json args,
                    webshell::CallContext call) -> boost::asio::awaitable<webshell::CommandResult> {
              constexpr std::string_view kCommand = "set_bar_revealed";
              if (!args.is_object() || !args.contains("revealed") || !args["revealed"].is_boolean())
                co_return bad(kCommand, "revealed", "");
              auto duration = args.contains("durationMs") ? whole<std::uint32_t>(args["durationMs"])
                                                          : std::nullopt;
              if (!duration) co_return bad(kCommand, "durationMs", "");
              auto visible = args.contains("visibleHeight")
                                 ? whole<std::uint32_t>(args["visibleHeight"])
                                 : std::nullopt;
              if (!visible) co_return bad(kCommand, "visibleHeight", "");
              if (!s->surfaces)
                co_return std::unexpected(std::string("monitor selection is not initialized"));
              surfaces::RevealRequest request{args["revealed"].get<bool>(), *duration, *visible};
              auto done = co_await surfaces::set_bar_revealed(*s->surfaces, *sh, call.window_label,
                                                              request);
              if (!done) co_return std::unexpected(done.error().message());
              co_return Ordered(nullptr);
            });
  bind_task(
      shell, "set_notification_measure",
      [s, sh](Json args, webshell::CallContext) -> boost::asio::awaitable<webshell::CommandResult> {
        constexpr std::string_view kCommand = "set_notification_measure";
        if (!args.is_object() || !args.contains("measure") || !args["measure"].is_object())
          co_return bad(kCommand, "measure", "");
        const Json& m = args["measure"];
        surfaces::NotificationMeasure measure;
        for (auto [key, slot] :
             {std::pair{"popup", &measure.popup}, std::pair{"notice", &measure.notice}}) {
          if (!m.contains(key) || m[key].is_null()) continue;
          auto size = size_from(m[key]);
          if (!size)
            co_return bad(kCommand, "measure", std::string("`") + key + "` must be a surface size");
          if (size->width == 0 || size->width > 16384 || size->height == 0 || size->height > 16384)
            co_return std::unexpected(
                std::string("surface size must be between 1 and 16384 CSS pixels"));
          *slot = std::pair<double, double>(size->width, size->height);
        }
        auto inset = m.contains("edgeInset") ? whole<std::uint32_t>(m["edgeInset"]) : std::nullopt;
        auto gap = m.contains("gap") ? whole<std::uint32_t>(m["gap"]) : std::nullopt;
        if (!inset || !gap)
          co_return bad(kCommand, "measure", "missing field `edgeInset` or `gap`");
        if (*inset > 512 || *gap > 512)
          co_return std::unexpected(
              std::string("notification spacing must not exceed 512 CSS pixels"));
        measure.edge_inset = *inset;
        measure.gap = *gap;
        if (!s->surfaces)
          co_return std::unexpected(std::string("monitor selection is not initialized"));
        if (auto stored = s->surfaces->set_notification_measure(measure); !stored)
          co_return std::unexpected(stored.error().message());
        auto presented = co_await surfaces::present_notifications(*s->surfaces, *sh);
        if (!presented) co_return std::unexpected(presented.error().message());
        co_return Ordered(nullptr);
      });
  bind_task(
      shell, "stage_notification_update",
      [sh](Json, webshell::CallContext call) -> boost::asio::awaitable<webshell::CommandResult> {
        if (call.window_label != "notifications")
          co_return std::unexpected(std::string(
              "notification updates can only originate from the notifications surface"));
        platform::SurfaceWindow notifications{sh, "notifications"};
        auto concealed = co_await platform::conceal_transient_surface(std::move(notifications));
        if (!concealed) co_return std::unexpected(concealed.error().message());
        log::debug("korvel::surfaces::notifications",
                   "notifications surface concealed for a staged update");
        co_return Ordered(nullptr);
      });
  bind(shell, "open_settings",
       [s, sh](const Json& args, const webshell::CallContext&) -> webshell::CommandResult {
         std::string group = "bar";
         if (args.is_object() && args.contains("group") && !args["group"].is_null()) {
           if (!args["group"].is_string())
             return bad("open_settings", "group", "expected a string");
           group = args["group"].get<std::string>();
         }
         if (!s->surfaces)
           return std::unexpected(std::string("monitor selection is not initialized"));
         auto done = surfaces::open_settings(*s->surfaces, *sh, group);
         if (!done) return std::unexpected(done.error().message());
         return Ordered(nullptr);
       });
  bind(shell, "toggle_settings",
       [s, sh](const Json&, const webshell::CallContext&) -> webshell::CommandResult {
         if (!s->surfaces)
           return std::unexpected(std::string("monitor selection is not initialized"));
         auto done = surfaces::toggle_settings(*s->surfaces, *sh);
         if (!done) return std::unexpected(done.error().message());
         return Ordered(nullptr);
       });
  bind(shell, "close_settings",
       [s, sh](const Json&, const webshell::CallContext&) -> webshell::CommandResult {
         if (!s->surfaces)
           return std::unexpected(std::string("monitor selection is not initialized"));
         auto done = surfaces::dismiss_surface(*s->surfaces, *sh, surfaces::SurfaceKind::kSettings);
         if (!done) return std::unexpected(done.error().message());
         return Ordered(nullptr);
       });
  bind(shell, "get_audio_settings",
       [s](const Json&, const webshell::CallContext&) -> webshell::CommandResult {
         const config::AudioConfig audio = current_config(*s).audio;
         Ordered out;
         out["volume"] = audio.volume;
         out["muted"] = audio.muted;
         out["notificationSounds"] = audio.notification_sounds;
         Ordered plugins = Ordered::object();
         for (const auto& [id, level] : audio.plugins)
           plugins[id] = Ordered{{"volume", level.volume}, {"muted", level.muted}};
         out["plugins"] = std::move(plugins);
         return out;
       });
  bind(shell, "get_monitor_state",
       [s](const Json&, const webshell::CallContext&) -> webshell::CommandResult {
         if (!s->surfaces)
           return std::unexpected(std::string("monitor selection is not initialized"));
         const auto preferred = current_config(*s).layout.monitor;
         auto state = s->surfaces->lock();
         if (!state) return std::unexpected(state.error().message());
         if (!(*state)->effective_monitor_id)
           return std::unexpected(std::string("monitor selection is not initialized"));
         Ordered monitors = Ordered::array();
         bool connected = !preferred;
         for (const auto& m : (*state)->monitors) {
           Ordered one;
           one["id"] = m.id;
           one["label"] = m.label;
           one["width"] = m.width;
           one["height"] = m.height;
           one["scaleFactor"] = m.scale_factor;
           one["primary"] = m.primary;
           monitors.push_back(std::move(one));
           if (preferred && m.id == preferred->id) connected = true;
         }
         Ordered out;
         out["monitors"] = std::move(monitors);
         out["effectiveId"] = *(*state)->effective_monitor_id;
         out["preferredConnected"] = connected;
         return out;
       });
}

}  // namespace korvel::commands
