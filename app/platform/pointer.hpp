// Where the pointer is over the bar, and whether it is over the overlay, as the bar page
// needs it to reveal an auto-hiding bar, magnify tiles and clear hover state. The pointer
// counts as over a window only while that window is the topmost one under it: another
// window raised over the bar hides the bar from the pointer even inside the bar's frame.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "app/gtk/platform_error.hpp"
#include "app/platform/window_ops.hpp"

namespace korvel::platform {

// The pointer in the window's page, in CSS pixels from its top-left corner; none when it is
// not over the window.
using PointerSample = std::optional<std::pair<double, double>>;

// "[x,y]", a non-finite coordinate as null, or "null" without a sample.
std::string pointer_sample_json(const PointerSample& sample);

enum class HoverSurface : unsigned char { kBar, kOverlay };

// Reports the pointer entering, moving over and leaving the window to the bar page: on the
// bar as "bar-pointer-sample" (the sample, null on leaving), on the overlay as
// "overlay-pointer" (true inside, false on leaving). Main thread; fails with "cannot install
// X11 hover tracking; restart korvel" when the window is gone.
[[nodiscard]] std::expected<void, gtk::PlatformError> install_hover_tracking(
    const SurfaceWindow& window, HoverSurface kind);

// The sample of the window now. Main thread; the window's absence is an error.
[[nodiscard]] std::expected<PointerSample, gtk::PlatformError> native_pointer_sample(
    const SurfaceWindow& window);

// native_pointer_sample of the bar, taken on the main thread for a task on the runtime, which
// it resumes there. "failed to schedule native bar pointer sampling"; "native bar pointer
// callback was dropped" when the main thread discarded the request or did not answer in time.
[[nodiscard]] boost::asio::awaitable<std::expected<PointerSample, gtk::PlatformError>>
sample_bar_pointer(SurfaceWindow bar);

}  // namespace korvel::platform
