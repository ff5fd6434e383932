// The long-running listeners start-up spawns: each turns one broadcast of the core into
// page events (and keeps the window-side state that follows from it current). Each runs
// until its broadcast closes or its task is aborted, and logs its own failures.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "core/base/broadcast.hpp"
#include "core/base/log.hpp"
#include "core/config/watcher.hpp"
#include "core/plugins/session/events.hpp"
#include "core/plugins/session/python.hpp"

namespace korvel::webshell {
class Shell;
}

namespace korvel::app {
struct Services;
}

namespace korvel::commands {

// The page events of one settings change, in the order they are sent: locale-changed
// (when `language` changed), then layout-changed, z-order-changed, effects-changed,
// appearance-changed, popups-changed, settings-window-changed, plugins-hidden-changed,
// plugins-deactivated-changed, plugin-order-changed, each when its section changed (see
// config::changed_sections). Each payload is the current section's page form, written once.
// The locale is resolved once; `resolved_locale`, when given, receives it.
struct PageEvent {
  std::string name;
  std::string payload_json;
};
std::vector<PageEvent> config_change_events(const config::ConfigChange& change,
                                            const std::filesystem::path& data_root,
                                            nlohmann::json* resolved_locale = nullptr);

// For each settings change: emits its page events to every window, retitles the settings
// window on a language change and re-places the windows when the layout changed.
boost::asio::awaitable<void> apply_config_change(webshell::Shell& shell, app::Services& services,
                                                 base::BroadcastReceiver<config::ConfigChange> rx);

// Plugin events to the pages: plugin-added, plugin-removed, plugin-status, and renders
// (the registry is updated, the bar and the overlay are told with plugin-ui-bar and
// plugin-ui-overlay, popups go to the notifications window as plugin-ui). Logs "plugin
// event listener lagged" after a lag.
boost::asio::awaitable<void> run_plugin_event_listener(webshell::Shell& shell,
                                                       app::Services& services,
                                                       plugins::PluginEventReceiver rx);

// Each runtime status to the pages as "runtime-status"; WARN "runtime status listener
// lagged" with `skipped` after a lag.
boost::asio::awaitable<void> run_runtime_status_listener(
    webshell::Shell& shell, base::BroadcastReceiver<plugins::RuntimeStatus> rx);

// Each store change to the pages as "store-changed"; `to_json` gives a change's payload.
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
      log::warn("korvel::commands::store", "store change listener lagged",
                {{"skipped", next.error().missed}});
      continue;
    }
    emit_to_pages(shell, "store-changed", to_json(*next));
  }
}

}  // namespace korvel::commands
