/*
 * Builds the tray icon with its menu and carries out what the user picks there. Menu and icon
 * events start tasks on the runtime, and work on windows goes back to the main thread with a time
 * limit. The autostart item follows a separate path: a change event brings the new status as JSON,
 * which is turned into a check mark and an enabled flag. Quitting and restarting share one
 * sequence that saves and shuts down before it asks the application to end.
 */
#include "app/tray/tray_menu.hpp"

#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include "app/platform/native_state.hpp"
#include "app/services/application.hpp"
#include "app/surfaces/settings_window.hpp"
#include "app/surfaces/surface_manager.hpp"
#include "app/webshell/shell.hpp"
#include "core/base/error.hpp"
#include "core/base/log.hpp"
#include "core/base/main_thread.hpp"
#include "core/base/runtime.hpp"

namespace korvel::app {

using gtk::PlatformError;

namespace {

constexpr std::string_view kTrayMenuTarget = "korvel::tray";
constexpr std::string_view kRefreshFailed =
    "could not refresh tray autostart; use Settings > System";

// Hands the work to the runtime and returns, so a menu handler does not hold up the main loop.
void start_task(Application& app, std::string name,
                std::function<boost::asio::awaitable<void>()> body) {
  base::spawn(app.runtime(), std::move(name), std::move(body), std::string(kTrayMenuTarget));
}

// The group is copied into the task, but the application is held by plain pointer and must outlive
// it.
void open_settings(Application& app, std::string group) {
  Application* a = &app;
  start_task(app, "tray settings", [a, group]() -> boost::asio::awaitable<void> {
    co_await open_settings_from_tray(*a, group);
  });
}

}  // namespace

// The first value is whether the item can be used, the second whether it is ticked. After a
// failure the item stays usable if the registration is still known: registered = true gives {true,
// true}, while no value gives {false, false}.
CheckState check_state(const AutostartStatus& status) {
  switch (status.state) {
    case AutostartStatus::State::kUnavailable: return {false, false};
    case AutostartStatus::State::kReady: return {true, status.registered.value_or(false)};
    case AutostartStatus::State::kFailed:
      if (status.registered) return {true, *status.registered};
      return {false, false};
  }
  return {};
}

// Touches no tray, so build_tray can also call it just to test the table. The first key that is
// missing or not a string ends it, and the error names that key.
std::expected<std::vector<platform::TrayMenuItem>, gtk::PlatformError> tray_menu_items(
    const nlohmann::json& locale, CheckState autostart) {
  std::map<std::string, std::string> text;
  // The tooltip is not part of the menu. It is checked here so that build_tray can later read it
  // with at(), which would throw on a missing key.
  for (const char* key : {"tray.settings", "tray.about", "tray.tooltip", "tray.restart",
                          "tray.quit", "settings.system.autostart"}) {
    // A table that is not an object counts as lacking the first key.
    auto it = locale.is_object() ? locale.find(key) : locale.end();
    if (it == locale.end() || !it->is_string())
      return std::unexpected(PlatformError::of(PlatformError::Code::kMissingLocaleKey, key));
    text[key] = it->get<std::string>();
  }
  using Item = platform::TrayMenuItem;
  // The ids come back in on_tray_menu_event, which compares them with the same constants.
  return std::vector<Item>{
      Item{.id = std::string(kTraySettings), .label = text["tray.settings"]},
      Item{.id = std::string(kTrayAbout), .label = text["tray.about"]},
      Item{.separator = true},
      Item{.id = std::string(kTrayAutostart),
           .label = text["settings.system.autostart"],
           .enabled = autostart.enabled,
           .check = true,
           .checked = autostart.checked},
      Item{.separator = true},
      Item{.id = std::string(kTrayRestart), .label = text["tray.restart"]},
      Item{.id = std::string(kTrayQuit), .label = text["tray.quit"]},
  };
}

std::expected<void, PlatformError> build_tray(Application& app, const nlohmann::json& locale,
                                              const std::optional<std::filesystem::path>& icon,
                                              MakeTray make) {
  // The keys are checked before anything else so that a broken table fails first.
  KORVEL_TRY(tray_menu_items(locale, {}));
  // Without an autostart service this default status decides how the item looks.
  AutostartStatus status;
  if (auto autostart = app.services().autostart) {
    auto locked = autostart->lock();
    if (!locked) return std::unexpected(PlatformError::failed(locked.error().message()));
    // Copied out, so the lock is free again before the menu and the tray are made.
    status = (*locked)->status;
  }
  auto items = tray_menu_items(locale, check_state(status));
  if (!items)
    return std::unexpected(std::move(items).error().during("failed to build the tray menu"));
  if (!icon) return std::unexpected(PlatformError::of(PlatformError::Code::kNoAppIcon));
  Application* a = &app;
  // The icon handler's own double-click flag, for as long as the handler lives.
  auto double_click = std::make_shared<std::atomic<bool>>(false);
  // Both handlers keep a plain pointer to the application, which must outlive the tray.
  auto tray = make(*icon, {.on_item = [a](const std::string& id) { on_tray_menu_event(*a, id); },
                           .on_icon =
                               [a, double_click](TrayIconEvent event) {
                                 show_bar_from_tray(*double_click, *a, event);
                               }});
  if (!tray)
    return std::unexpected(std::move(tray).error().during("failed to build the tray icon"));
  (*tray)->set_menu(*items);
  (*tray)->set_tooltip(locale.at("tray.tooltip").get<std::string>());
  // Kept for the rest of the run; the first tray built stays.
  std::shared_ptr<platform::Tray> held = std::move(*tray);
  if (!app.services().tray) app.services().tray = held;
  // The listener does not keep the tray alive. It looks again on the main thread, and a change
  // that arrives after the tray has gone is dropped.
  std::weak_ptr<platform::Tray> weak = held;
  app.listen("autostart-changed", [a, weak](const std::string& payload) {
    // The item belongs to the main thread; the listener runs where the job emitted.
    a->main_thread().post([weak, payload] {
      if (auto t = weak.lock()) on_autostart_changed(*t, payload);
    });
  });
  // Where autostart is unavailable there is nothing to refresh, and the item stays disabled.
  if (status.state != AutostartStatus::State::kUnavailable) {
    start_task(app, "tray autostart refresh",
               [a]() -> boost::asio::awaitable<void> { co_await refresh_tray_autostart(*a); });
  }
  return {};
}

// Each choice becomes a task of its own and the call returns at once. An unknown id does nothing.
void on_tray_menu_event(Application& app, std::string_view id) {
  Application* a = &app;
  if (id == kTrayQuit) {
    start_task(app, "tray quit",
               [a]() -> boost::asio::awaitable<void> { co_await quit_or_restart(*a, false); });
  } else if (id == kTrayRestart) {
    start_task(app, "tray restart",
               [a]() -> boost::asio::awaitable<void> { co_await quit_or_restart(*a, true); });
  } else if (id == kTraySettings) {
    open_settings(app, "bar");
  } else if (id == kTrayAbout) {
    open_settings(app, "info");
  } else if (id == kTrayAutostart) {
    start_task(app, "tray autostart", [a]() -> boost::asio::awaitable<void> {
      co_await report_tray_autostart_result(*a);
    });
  }
}

// A double click arrives as press, release, double click, release. The first release brings the
// bar forward; the double click sets the flag and opens the settings; the last release finds the
// flag set, clears it and stops.
void show_bar_from_tray(std::atomic<bool>& double_click, Application& app, TrayIconEvent event) {
  switch (event) {
    case TrayIconEvent::kLeftDoubleClick:
      double_click.store(true);
      open_settings(app, "bar");
      return;
    // Clears a flag left behind when the release after a double click never came, so that this
    // click works normally.
    case TrayIconEvent::kLeftPress: double_click.store(false); return;
    case TrayIconEvent::kLeftRelease: break;
    case TrayIconEvent::kOther: return;
  }
  // The release that ends a double click does not bring the bar forward.
  if (double_click.exchange(false)) return;
  // Without a shell there is no bar to look up; both cases end in the same warning.
  webshell::Window* bar = app.has_shell() ? app.shell().window("bar") : nullptr;
  if (!bar) {
    log::warn(kTrayMenuTarget, "cannot show the bar from the tray because window `bar` is missing");
    return;
  }
  // Each step can only be asked of the window system; GTK reports no failure for them.
  gtk_window_deiconify(bar->gtk_window());
  bar->show();
  bar->focus();
}

// An empty error string stands for success throughout, so every kind of failure ends in the one
// warning at the bottom.
boost::asio::awaitable<void> open_settings_from_tray(Application& app, std::string group) {
  auto manager = app.services().surfaces;
  std::string error;
  if (!manager || !app.has_shell()) {
    error = "the settings window is not available";
  } else {
    Application* a = &app;
    // Named, not a temporary of the co_await: g++ 12 destroys such a temporary twice, which
    // released the manager's shared owner once too often.
    auto show = [a, manager, group] {
      // Through the settings window's own names: "info" is its About page.
      auto shown = surfaces::open_settings(*manager, a->shell(), group);
      return shown ? std::string() : shown.error().message();
    };
    // Two results in one: no answer within ten seconds, or an answer whose text is the error from
    // opening. The function owns its group and a share of the manager, so it does not lean on this
    // coroutine's locals.
    auto answer =
        co_await base::call_on_main(app.main_thread(), std::move(show), std::chrono::seconds(10));
    error = answer ? *answer : "the main thread did not open the settings window";
  }
  if (!error.empty())
    log::warn(kTrayMenuTarget, "failed to open settings from the tray",
              {{"error", error}, {"section", group}});
}

// Calls the tray directly, so it belongs on the main thread; build_tray's listener posts it there.
void on_autostart_changed(platform::Tray& tray, const std::string& payload_json) {
  auto fail = [](std::string_view error) {
    log::warn(kTrayMenuTarget, kRefreshFailed, {{"error", error}});
  };
  // With exceptions turned off, broken text gives a discarded value instead of a throw, and the
  // status parser has to judge it.
  auto payload = nlohmann::json::parse(payload_json, nullptr, false);
  auto status = parse_autostart_status(payload);
  if (!status) return fail(status.error().message());
  CheckState state = check_state(*status);
  // The tick is set before the enabled flag, and a failure here leaves the flag as it was.
  auto checked = tray.set_item_checked(std::string(kTrayAutostart), state.checked);
  if (!checked) return fail(checked.error().message());
  auto enabled = tray.set_item_enabled(std::string(kTrayAutostart), state.enabled);
  if (!enabled) return fail(enabled.error().message());
}

boost::asio::awaitable<void> refresh_tray_autostart(Application& app) {
  // The first look at the status waits half a minute after the tray was built.
  co_await base::sleep_for(std::chrono::seconds(30));
  auto status = co_await autostart_status(app);
  // Only a failure is used here. The menu item itself is changed in on_autostart_changed.
  if (!status) log::warn(kTrayMenuTarget, kRefreshFailed, {{"error", status.error().message()}});
}

// Toggles autostart and opens the settings on "system" when the job fails, or when it succeeds but
// leaves a state other than ready. The user then sees the reason there instead of a menu item that
// seems to do nothing.
boost::asio::awaitable<void> report_tray_autostart_result(Application& app) {
  auto result = co_await run_autostart_job(app, AutostartRequest::kToggle);
  if (!result) {
    log::error(kTrayMenuTarget, "tray autostart failed; opening Settings > System",
               {{"error", result.error().message()}});
    open_settings(app, "system");
    co_return;
  }
  if (result->state != AutostartStatus::State::kReady) open_settings(app, "system");
}

// The order matters: the window geometry needs a living window, then the plugins stop, then the
// native state is released, and the request to end comes last because the steps before it are
// awaited.
boost::asio::awaitable<void> quit_or_restart(Application& app, bool restart) {
  if (auto manager = app.services().surfaces; manager && app.has_shell()) {
    Application* a = &app;
    // Named, not a temporary of the co_await (see above).
    auto save = [a, manager] {
      surfaces::save_settings_geometry(*manager, a->shell());
      return true;
    };
    // The geometry is saved (or its failure logged) there; a main loop that does not answer
    // must not hold up the quit.
    (void)co_await base::call_on_main(app.main_thread(), std::move(save), std::chrono::seconds(5));
  }
  if (auto supervisor = app.services().supervisor)
    co_await plugins::shutdown_supervisor(*supervisor);
  // A failed release is logged and the program still ends; stopping here would leave it running
  // with its plugins already shut down.
  if (auto released = platform::release_native_state(); !released) {
    log::error(kTrayMenuTarget, "failed to release native platform state before quitting",
               {{"error", released.error().message()}});
  }
  if (restart)
    app.request_restart();
  else
    app.request_exit(0);
}

}  // namespace korvel::app
