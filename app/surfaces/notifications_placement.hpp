// Where the notifications window's two layers go: the popup stack in the corner or edge the
// settings name, the shell notice centred on the bar's edge, both kept clear of the bar;
// the window covers both and the page learns where each layer sits inside it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/surfaces/error.hpp"
#include "app/surfaces/monitor.hpp"
#include "core/config/sections.hpp"

namespace korvel::webshell {
class Shell;
}

namespace korvel::surfaces {

class SurfaceManager;

enum class LayerAlign : std::uint8_t { kLeft, kCentre, kRight };
enum class LayerSide : std::uint8_t { kTop, kBottom };

// One layer of `width` × `height` (physical) in the work area `area`, `inset` from its
// edges and, where it overlaps the bar band `band` horizontally, `gap` away from the band.
Rect place_layer(const Rect& area, std::uint32_t width, std::uint32_t height, LayerAlign align,
                 LayerSide side, std::uint32_t inset, const std::optional<Rect>& band,
                 std::uint32_t gap);

// The alignment and side of a popup position.
std::pair<LayerAlign, LayerSide> popup_layer_place(config::PopupPosition position);

// Places and shows the notifications window for the last accepted measure with the current
// settings; nothing while no measure is kept or the window does not exist. The sentences
// of the failing step.
[[nodiscard]] boost::asio::awaitable<std::expected<void, SurfaceError>> present_notifications(
    SurfaceManager& manager, webshell::Shell& shell);

}  // namespace korvel::surfaces
