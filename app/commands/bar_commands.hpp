// The bar page's geometry and auto-hide commands, `set_bar_geometry` and
// `set_bar_revealed`, the notifications page's `set_notification_measure`, and the settings
// readers `get_monitor_state` and `get_audio_settings`.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "app/commands/error.hpp"
#include "app/services/forward.hpp"
#include "app/surfaces/bar_geometry.hpp"

namespace korvel::commands {

// One geometry report of the bar page: the edge it is laid out for, its band inside the
// window and the window size it wants, in CSS pixels.
struct BarGeometryReport {
  std::string position;
  surfaces::BandRect rect;
  surfaces::SurfaceSize surface;
};

// The report from the command's arguments; the dispatcher's sentence for a missing or
// ill-typed field.
[[nodiscard]] std::expected<BarGeometryReport, CommandError> parse_bar_geometry(
    const nlohmann::json& args);

// Places the bar for `report`, keeps the auto-hide offset, records the band, and schedules
// the screen reservation (150 ms after the last report; at once when the report finishes an
// edge move, which hides the bar for the move and shows it again). `settle` is the delay of
// the settled reservation. The sentences of the failing steps, joined by "; ".
[[nodiscard]] boost::asio::awaitable<std::expected<void, CommandError>> set_bar_geometry(
    app::Services& services, webshell::Shell& shell, BarGeometryReport report,
    std::chrono::milliseconds settle = std::chrono::milliseconds(150));

void register_bar_commands(webshell::Shell& shell, app::Services& services);

}  // namespace korvel::commands
