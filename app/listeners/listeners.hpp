// The long-running listeners start-up spawns: each turns one broadcast of the core into
// page events (and keeps the window-side state that follows from it current). Each runs
// until its broadcast closes or its task is aborted, and logs its own failures.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "app/services/forward.hpp"
#include "core/base/broadcast.hpp"
#include "core/base/log.hpp"
#include "core/config/watcher.hpp"
#include "core/plugins/session/events.hpp"
#include "core/plugins/session/python.hpp"

namespace korvel::listeners {

// The page events of one settings change, in the order they are sent: locale-changed
// (when `language` changed), then layout-changed, z-order-changed, shortcuts-changed,
// effects-changed, appearance-changed, audio-settings-changed, popups-changed,
// settings-window-changed, plugins-hidden-changed, plugins-deactivated-changed,
// plugin-order-changed, each when its section changed. Each payload is the current
// section's page form, written once. The locale is resolved once; `resolved_locale`, when
// given, receives it.
struct PageEvent {
  std::string name;
  std::string payload_json;
};
std::vector<PageEvent> config_change_events(const config::ConfigChange& change,
                                            const std::filesystem::path& data_root,
                                            nlohmann::json* resolved_locale = nullptr);

// One settings change reaching the windows and the bar, in a fixed order: the monitor
// (relocating the surfaces), the bar's edge (clearing the overlay and releasing the old
// edge's reservation), the language with the settings window's title, the theme, the
// section events (fetching website icons after a shortcuts change), then the reservation
// for a new layout behaviour and the bar's window level. Failures are logged (target
// korvel::listeners::config) and the next step runs.
boost::asio::awaitable<void> apply_config_change(webshell::Shell& shell, app::Services& services,
                                                 const config::ConfigChange& change);

// The settings listener: applies each change in broadcast order; `subscribed` is the
// settings when `rx` subscribed. After a lag it logs WARN "config event listener lagged"
// with `skipped` and applies the difference between what it last applied and the settings
// now, so no skipped change is lost.
boost::asio::awaitable<void> run_config_listener(webshell::Shell& shell, app::Services& services,
                                                 base::BroadcastReceiver<config::ConfigChange> rx,
                                                 config::KorvelConfig subscribed);

// Puts a popup (JSON text) at the end of the notifications page's start-up queue, which
// holds at most 50: when it is full the oldest is discarded first, with a warning naming
// its plugin.
void hold_startup_popup(std::vector<std::string>& waiting, std::string payload);

// Plugin events to the pages: plugin-added, plugin-removed, plugin-status, and renders
// (the registry is updated, the bar and the overlay are told with plugin-ui-bar and
// plugin-ui-overlay, popups go to the notifications window as plugin-ui). Logs "plugin
// event listener lagged" after a lag, then rebuilds the registry from what `bus` holds and
// tells the bar and the open flyout again.
boost::asio::awaitable<void> run_plugin_event_listener(webshell::Shell& shell,
                                                       app::Services& services,
                                                       plugins::PluginEventReceiver rx,
                                                       plugins::PluginEventBus bus);

// Each runtime status to the pages as "runtime-status"; WARN "runtime status listener
// lagged" with `skipped` after a lag.
boost::asio::awaitable<void> run_runtime_status_listener(
    webshell::Shell& shell, base::BroadcastReceiver<plugins::RuntimeStatus> rx);

// Each store change to the pages as "store-changed", in broadcast order; `to_json` gives a
// change's payload. Changes lost to a lag are skipped without a word: the next one carries the
// catalog state of its own time, and the pages reload the overview on each. Writes no log.
template <class Change, class ToJson>
boost::asio::awaitable<void> run_store_change_listener(webshell::Shell& shell,
                                                       base::BroadcastReceiver<Change> rx,
                                                       ToJson to_json);

// Sends one event to every window (a seam for the template above).
void emit_to_pages(webshell::Shell& shell, std::string event, std::string payload_json);

template <class Change, class ToJson>
boost::asio::awaitable<void> run_store_change_listener(webshell::Shell& shell,
                                                       base::BroadcastReceiver<Change> rx,
                                                       ToJson to_json) {
  for (;;) {
    auto next = co_await rx.recv();
    if (!next) {
      if (next.error().kind == base::ChannelError::kClosed) co_return;
      continue;
    }
    emit_to_pages(shell, "store-changed", to_json(*next));
  }
}

}  // namespace korvel::listeners
