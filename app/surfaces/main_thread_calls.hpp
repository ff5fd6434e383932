// Window questions a task asks the main thread, which owns every window: whether a window
// exists, whether it is visible, its scale. Each waits with a deadline.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/surfaces/error.hpp"

namespace korvel::webshell {
class Shell;
}

namespace korvel::surfaces {

enum class Presence : unsigned char { kAbsent, kPresent };
enum class Visibility : unsigned char { kHidden, kVisible };

// Whether the window `label` exists. The error: the main thread did not answer.
boost::asio::awaitable<std::expected<Presence, SurfaceError>> window_exists(webshell::Shell& shell,
                                                                            std::string_view label);
// Whether the window `label` is visible; an absent window is not.
boost::asio::awaitable<std::expected<Visibility, SurfaceError>> window_visible(
    webshell::Shell& shell, std::string_view label);
// The window's scale factor; fails with "`<label>` window is gone" for an absent window.
boost::asio::awaitable<std::expected<double, SurfaceError>> window_scale(webshell::Shell& shell,
                                                                         std::string_view label);

// Runs `fn` on the main thread (inline there) and answers its result.
boost::asio::awaitable<std::expected<void, SurfaceError>> run_on_main(
    webshell::Shell& shell, std::function<std::expected<void, SurfaceError>()> fn);

}  // namespace korvel::surfaces
