// The page commands of the overlay's content: flyouts (open_flyout, measure_flyout,
// pin_flyout, close_flyout, finalize_overlay_clear), tooltips (open_tooltip,
// measure_tooltip, close_tooltip) and context menus (open_context_menu,
// measure_context_menu, close_context_menu), and the overlay's pointer report
// (set_overlay_pointer). They run as tasks on the runtime and wait for the main thread only
// through awaited window tasks.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "app/commands/arguments.hpp"
#include "app/commands/decode.hpp"
#include "app/commands/error.hpp"
#include "app/commands/frame.hpp"
#include "app/services/forward.hpp"
#include "app/surfaces/surface_manager.hpp"

namespace korvel::commands {

// The bodies besides set_overlay_pointer run on rows that need the surfaces.
namespace page {
Answer set_overlay_pointer(const args::OverlayPointer& report, const CallContext& call);
boost::asio::awaitable<Done> open_flyout(args::OpenFlyout request, CallContext call);
boost::asio::awaitable<Done> measure_flyout(args::Measure request, CallContext call);
boost::asio::awaitable<Done> pin_flyout(args::PinFlyout request, CallContext call);
boost::asio::awaitable<Done> close_flyout(args::OptionalGeneration request, CallContext call);
boost::asio::awaitable<Done> finalize_overlay_clear(NoArguments, CallContext call);
boost::asio::awaitable<Done> open_tooltip(args::OpenTooltip request, CallContext call);
boost::asio::awaitable<Done> measure_tooltip(args::Measure request, CallContext call);
boost::asio::awaitable<Done> close_tooltip(args::OptionalGeneration request, CallContext call);
boost::asio::awaitable<Done> open_context_menu(args::OpenContextMenu request, CallContext call);
boost::asio::awaitable<Done> measure_context_menu(args::Measure request, CallContext call);
boost::asio::awaitable<Done> close_context_menu(args::OptionalGeneration request, CallContext call);
}  // namespace page

// The `measure_flyout` command's work on the runtime: the measure `args` holds places the
// pending flyout of its generation and presents the overlay there; a stale, superseded or
// unchanged measure does nothing. Fails as the page would be answered.
[[nodiscard]] boost::asio::awaitable<std::expected<void, CommandError>> measure_flyout(
    app::Services& services, webshell::Shell& shell, const nlohmann::json& args);

// Sends the flyout `request` to the overlay page (`surface-flyout`, with the tile's hover and
// flyout HTML when `with_content`, else followed by `flyout-pinned`), only while it is still
// the pending flyout in every field. Holds the surface lifecycle lock from that check to the
// last emission, which is queued and never waited for.
[[nodiscard]] std::expected<void, surfaces::SurfaceError> deliver_flyout_content(
    app::Services& services, webshell::Shell& shell, const surfaces::FlyoutState& request,
    bool with_content);

// The overlay page's ready replays its flyout with this.
surfaces::FlyoutReplay overlay_flyout_replay(app::Services& services, webshell::Shell& shell);

}  // namespace korvel::commands
