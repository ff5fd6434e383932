// korvel's tray: the icon with its menu (settings, about, launch at login, restart, quit),
// the handlers of its items and clicks, the listener that keeps the launch-at-login check
// mark current, and the quit and restart sequence.
//
// The menu and icon handlers run on the main thread and only start tasks; everything that
// waits runs on the runtime.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "app/autostart/autostart.hpp"
#include "app/platform/tray.hpp"

namespace korvel::app {

class Application;

inline constexpr std::string_view kTraySettings = "tray-settings";
inline constexpr std::string_view kTrayAbout = "tray-about";
inline constexpr std::string_view kTrayAutostart = "tray-autostart";
inline constexpr std::string_view kTrayRestart = "tray-restart";
inline constexpr std::string_view kTrayQuit = "tray-quit";

// The launch-at-login check item's state for a status.
struct CheckState {
  bool enabled = false;
  bool checked = false;
  friend bool operator==(const CheckState&, const CheckState&) = default;
};
CheckState check_state(const AutostartStatus& status);

// The menu, in order, with the texts of `locale` (a flat key → text table). Fails with
// "locale is missing <key>" for the first missing key.
[[nodiscard]] std::expected<std::vector<platform::TrayMenuItem>, gtk::PlatformError>
tray_menu_items(const nlohmann::json& locale, CheckState autostart);

// How the tray backend is made (the platform's, or a fake in tests).
using MakeTray = std::function<std::expected<std::unique_ptr<platform::Tray>, gtk::PlatformError>(
    const std::filesystem::path& icon, platform::TrayHandlers handlers)>;

// Builds the tray with the menu handler and the icon-click handler and registers it as
// managed state, with the "autostart-changed" listener and, unless launch at login is
// unavailable, the delayed refresh. `icon` is the
// application's window icon (none: "the application icon is unavailable for the tray").
// A failure is returned for the caller to log; korvel then runs without a tray.
[[nodiscard]] std::expected<void, gtk::PlatformError> build_tray(
    Application& app, const nlohmann::json& locale,
    const std::optional<std::filesystem::path>& icon, MakeTray make);

// The menu handler: starts the task of the item; unknown ids are ignored.
void on_tray_menu_event(Application& app, std::string_view id);

using platform::TrayIconEvent;
// The icon-click handler; `double_click` is its own flag, clear at first.
void show_bar_from_tray(std::atomic<bool>& double_click, Application& app, TrayIconEvent event);

// Opens the settings window at `group`; WARN "failed to open settings from the tray".
boost::asio::awaitable<void> open_settings_from_tray(Application& app, std::string group);
// The "autostart-changed" listener: sets the check mark, then whether it can be used.
void on_autostart_changed(platform::Tray& tray, const std::string& payload_json);
// Waits 30 s, then reads the launch-at-login state once.
boost::asio::awaitable<void> refresh_tray_autostart(Application& app);
// Toggles launch at login; opens Settings > System when that failed or is unusable.
boost::asio::awaitable<void> report_tray_autostart_result(Application& app);
// Saves the settings geometry, stops every plugin, releases the platform state, then asks
// the event loop to end with status 0 or to restart korvel.
boost::asio::awaitable<void> quit_or_restart(Application& app, bool restart);

}  // namespace korvel::app
