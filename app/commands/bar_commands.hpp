// The placement commands of the bar and notifications pages: the bar's geometry and
// auto-hide (`set_bar_geometry`, `set_bar_revealed`), the notifications page's measure and
// staged update (`set_notification_measure`, `stage_notification_update`).
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "app/commands/arguments.hpp"
#include "app/commands/decode.hpp"
#include "app/commands/error.hpp"
#include "app/commands/frame.hpp"
#include "app/services/forward.hpp"
#include "app/surfaces/bar_geometry.hpp"

namespace korvel::commands {

using surfaces::BarGeometryReport;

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

// The report from the command's decoded arguments; the dispatcher's sentence for a surface
// that is not a size.
[[nodiscard]] std::expected<BarGeometryReport, CommandError> bar_geometry_report(
    const args::BarGeometry& request);

namespace page {
boost::asio::awaitable<Answer> set_bar_geometry(args::BarGeometry request, CallContext call);
boost::asio::awaitable<Answer> set_bar_revealed(args::BarRevealed request, CallContext call);
// The notifications page's measure of its popup and notice, and its spacing.
boost::asio::awaitable<Answer> set_notification_measure(args::Measure request, CallContext call);
// Hides the notifications window while its page swaps its content.
boost::asio::awaitable<Answer> stage_notification_update(NoArguments, CallContext call);
}  // namespace page

}  // namespace korvel::commands
