// Moving the surfaces to another monitor: when the preferred monitor changes, and when a
// display comes or goes (the inventory is taken again). Only one GDK scale is supported
// for all displays; the window system's scale is the same everywhere.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/surfaces/surface_manager.hpp"

namespace korvel::surfaces {

// Chooses the effective monitor again for the current `layout.monitor`, among `inventory`
// (none: the stored one). When the choice differs from the monitor in use, hides the bar,
// the settings window and the notifications, clears the overlay, releases the old
// reservation, stores the new selection, places (and shows again) the settings window and
// sends surface-context-changed and monitors-changed; the bar page's next geometry report
// places the bar on the new monitor and shows it. Otherwise stores the selection and sends
// monitors-changed. Answers whether it relocated; a failing step's error after showing
// again what it hid. `reason` goes to the log ("preference", "hotplug"); it must
// outlive the run (the callers pass literals).
enum class Relocation : unsigned char { kStayed, kMoved };
[[nodiscard]] boost::asio::awaitable<std::expected<Relocation, SurfaceError>>
apply_monitor_preference(SurfaceManager& manager, webshell::Shell& shell, std::string_view reason,
                         std::optional<std::vector<MonitorDescriptor>> inventory = std::nullopt);

// Fault injection for tests: each fallible step of a relocation asks the hook first, in
// this order; a step that does not run (hiding or showing a window that is not shown,
// placing a settings window that does not exist) is not asked.
enum class RelocationStep : unsigned char {
  kFindBar,
  kReadSettingsVisibility,
  kReadNotificationsVisibility,
  kConcealBar,
  kHideSettings,
  kConcealNotifications,
  kClearTransients,
  kReleaseReservation,
  kStoreSelection,
  kPlaceSettings,
  kShowSettings,
  kFocusSettings,
};
// Answers null to let the step run, or the error its operation reports instead; the step
// then fails with its own sentence around that error.
using RelocationFaultHook = const char* (*)(RelocationStep step);
// Installs the hook (null removes it). Not for production code.
void set_relocation_fault_hook_for_testing(RelocationFaultHook hook);

// Follows the displays: on each change of GDK's monitor list the inventory is taken again
// and the surfaces are relocated as above with the reason "hotplug". Main thread; the
// manager and the shell must outlive the display connection.
void watch_monitor_changes(SurfaceManager& manager, webshell::Shell& shell);

// What watch_monitor_changes runs for each change, with the inventory taken then.
[[nodiscard]] boost::asio::awaitable<std::expected<Relocation, SurfaceError>>
apply_monitor_inventory(SurfaceManager& manager, webshell::Shell& shell,
                        std::vector<MonitorDescriptor> inventory);

}  // namespace korvel::surfaces
