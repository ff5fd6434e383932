// The window changes the surfaces ask for, each turned into a request to the main thread,
// which owns every window. Two forms:
//   - a window message: posted from any thread, reported at once as queued, performed later
//     in posting order; made on the main thread it is performed at once, so only there can
//     it find the window gone;
//   - a main-thread task: a closure performs the change and answers on a one-shot reply that
//     the calling task awaits (with a deadline), for callers that need the change done.
// Rectangles here are physical pixels of the whole desktop (the X server's own pixels); the
// window system takes logical pixels, which are physical pixels divided by the window's
// integer scale.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/gtk/platform_error.hpp"

namespace korvel::webshell {
class Shell;
}

namespace korvel::platform {

// A surface window as the requests name it: the shell that owns it and its label. The
// window is looked up when the request runs, so a handle never dangles.
struct SurfaceWindow {
  webshell::Shell* shell = nullptr;
  std::string label;
};

struct PhysicalRect {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  friend bool operator==(const PhysicalRect&, const PhysicalRect&) = default;
};

// Floating point to a pixel integer: NaN gives 0, values beyond the type's range stop at it.
std::int32_t saturate_i32(double value);
std::uint32_t saturate_u32(double value);
// Logical to physical: times the scale, to the nearest integer (halves away from zero).
std::int32_t physical_i32(double logical, double scale);
std::uint32_t physical_u32(double logical, double scale);

// Window messages. Each fails with the sentence named, only when made on the main thread
// for a window that no longer exists.
[[nodiscard]] std::expected<void, gtk::PlatformError> hide_surface(const SurfaceWindow& window);
[[nodiscard]] std::expected<void, gtk::PlatformError> show_surface(const SurfaceWindow& window);
// Shows the window and gives it the keyboard focus; fails with "`<label>` window is gone".
[[nodiscard]] std::expected<void, gtk::PlatformError> focus_surface(const SurfaceWindow& window);
// Maps the window and raises it above the windows of its layer without taking the keyboard
// focus: focus-on-map is off and the user time is 0, so the window manager leaves focus
// where it is. Fails with "cannot present X11 transient without taking focus".
[[nodiscard]] std::expected<void, gtk::PlatformError> present_transient_without_focus(
    const SurfaceWindow& window);
// Hides for true, shows for false. "failed to conceal bar before relocation" / "failed to
// reveal bar after relocation".
[[nodiscard]] std::expected<void, gtk::PlatformError> set_bar_concealed(const SurfaceWindow& bar,
                                                                        bool concealed);
// Moves the bar to (x, base_y + offset) when `downward`, else (x, base_y - offset); the sum
// stops at the signed 32-bit range. "failed to move bar surface".
[[nodiscard]] std::expected<void, gtk::PlatformError> move_bar_surface(const SurfaceWindow& bar,
                                                                       std::int32_t x,
                                                                       std::int32_t base_y,
                                                                       bool downward,
                                                                       std::uint32_t offset);
// The y move_bar_surface goes to.
std::int32_t bar_slide_y(std::int32_t base_y, bool downward, std::uint32_t offset);

// Main-thread tasks. They resume on the runtime; the wait for the main thread has a deadline.
// Hides the window and answers once it is hidden. "failed to schedule transient surface
// concealment"; "transient surface concealment callback was dropped"; the hide's sentence.
[[nodiscard]] boost::asio::awaitable<std::expected<void, gtk::PlatformError>>
conceal_transient_surface(SurfaceWindow window);
// Sizes, then positions the window at `frame`, and answers once both are done. `kind_label`
// names the surface in the sentences: "failed to schedule `<label>` placement", "`<label>`
// placement callback was dropped", "failed to size `<label>` surface", "failed to position
// `<label>` surface".
[[nodiscard]] boost::asio::awaitable<std::expected<void, gtk::PlatformError>> place_surface(
    SurfaceWindow window, std::string kind_label, PhysicalRect frame);

// The settings window's remembered geometry in logical pixels.
struct SettingsGeometry {
  std::optional<std::int32_t> x, y;
  std::uint32_t width = 0, height = 0;
};
// Where the settings window goes on a monitor with `work_area` (physical) and `scale`: the
// size at least 640 x 480 logical pixels; the saved position when at least 64 pixels of its
// width (or all of it, if narrower) and 32 of its height stay inside the work area and its
// top is not above it; otherwise centred, or at the work area's left or top edge when it
// does not fit.
struct SettingsPlacement {
  std::int32_t x = 0, y = 0;            // physical
  std::uint32_t width = 0, height = 0;  // logical
  friend bool operator==(const SettingsPlacement&, const SettingsPlacement&) = default;
};
SettingsPlacement settings_placement(const PhysicalRect& work_area, double scale,
                                     const SettingsGeometry& saved);
// Positions, then sizes the settings window by settings_placement. Main thread. "failed to
// place settings surface", "failed to size settings surface".
[[nodiscard]] std::expected<void, gtk::PlatformError> place_settings_surface(
    const SurfaceWindow& settings, const PhysicalRect& work_area, double scale,
    const SettingsGeometry& saved);

}  // namespace korvel::platform
