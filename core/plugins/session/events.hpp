// The plugin event bus: everything the plugin side tells the rest of korvel (a plugin was
// loaded or removed, its status changed, it rendered UI), plus the latest-UI cache that
// keeps the newest render of every plugin, tile and target so that late pages and lagging
// listeners can rebuild their picture. It is the only place a render is kept.
//
// The path of a render, from the child to the page:
//  1. The plugin's child process writes a `ui.render` request as one JSON-RPC line on its
//     stdout.
//  2. Its session reads the line (transport), and the request's handler checks the tile
//     and the target and emits a PluginRender here.
//  3. emit stores the render in the cache under (plugin, tile, target), numbers it and
//     broadcasts it. Popups are not cached: they are shown once and forgotten.
//  4. The plugin event listener (app/commands/listeners) hears the render, notes its key
//     on the bar's and the overlay's waiting lists (PluginUiRegistry) and tells those pages
//     that something changed; a popup it hands straight to the notifications window.
//  5. The page pulls: get_plugin_ui answers every cached render, take_plugin_ui the renders
//     whose keys waited for that window. Either reads the cache once, under its lock, and
//     joins the page form of each render, which is encoded once, on its first read, and kept
//     with it; the reply goes to the page as that text, not parsed or encoded again.
//
// Lives on any thread. Copies of a bus share the stream and the cache.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/base/broadcast.hpp"
#include "core/plugins/package/loaded.hpp"

namespace korvel::plugins {

// The lifecycle state of a plugin.
enum class PluginStatus : std::uint8_t { kStarting, kRunning, kFailed, kStopped, kDeactivated };
// "starting", "running", "failed", "stopped", "deactivated".
std::string_view plugin_status_name(PluginStatus status);

struct PluginAdded {
  PluginDescriptor plugin;
};
struct PluginRemoved {
  std::string plugin_id;
};
struct PluginStatusChanged {
  std::string plugin_id;
  PluginStatus status;
  std::optional<std::string> error;  // the failure reason
};
struct PluginRender {
  std::string plugin_id;
  std::string tile_id;
  std::string target;  // "tile", "flyout", "hover" or "popup"
  std::string html;
  std::optional<std::uint32_t> ttl_ms;  // popup lifetime; none: sticky
  // When the line was parsed, in microseconds of the steady clock (CLOCK_MONOTONIC), for
  // the render timing log; 0 when unknown.
  std::uint64_t parsed_us = 0;
};

// Microseconds of the steady clock, the time base of `PluginRender::parsed_us`.
std::uint64_t steady_clock_us();

// One message on the bus; variants Added, Removed, Status, Render in this order.
using PluginEvent = std::variant<PluginAdded, PluginRemoved, PluginStatusChanged, PluginRender>;

// Events travel shared: every listener sees the same immutable record.
using SharedPluginEvent = std::shared_ptr<const PluginEvent>;
using PluginEventReceiver = base::BroadcastReceiver<SharedPluginEvent>;

// One cached render.
struct PluginUiEntry {
  std::string plugin_id;
  std::string tile_id;
  std::string target;
  std::string html;
  friend bool operator==(const PluginUiEntry&, const PluginUiEntry&) = default;
};

// Where a render is kept: one plugin, tile and target.
struct PluginUiKey {
  std::string plugin_id, tile_id, target;
  friend auto operator<=>(const PluginUiKey&, const PluginUiKey&) = default;
};

// Whether pages keep a render of `target` ("tile", "hover", "flyout"; not "popup").
bool is_kept_target(std::string_view target);

// One render as the pages receive it.
struct PluginUiItem {
  std::string plugin_id;
  std::string tile_id;
  std::string target;
  std::string html;
  std::optional<std::uint32_t> ttl_ms;
  std::uint64_t instance_id = 0;
  std::uint64_t generation = 0;
};

// {"pluginId","tileId","target","html","ttlMs","instanceId","generation"}.
std::string plugin_ui_item_json(const PluginUiItem& item);

class PluginEventBus {
 public:
  static constexpr std::size_t kCapacity = 64;

  PluginEventBus();

  // Updates the cache, then broadcasts, both under the cache lock, so that a snapshot and
  // the stream never miss or repeat a render. Never fails and never waits on listeners: with
  // no listener the event is dropped (the cache is still updated). A tile, hover or flyout
  // render whose html equals the cached one is not broadcast; it only refreshes the cached
  // time stamp. Popups always go out.
  void emit(PluginEvent event) const;

  // A receiver of every event published after this call.
  PluginEventReceiver subscribe() const;
  // A receiver together with the cache as it is at that moment, taken under one lock.
  std::pair<PluginEventReceiver, std::vector<PluginUiEntry>> subscribe_with_snapshot() const;
  // The cache sorted by plugin id, tile id and target (byte order).
  std::vector<PluginUiEntry> snapshot() const;

  // What a listener that fell behind needs to catch up: the events still queued for it and
  // the cache, taken under the lock under which the bus stores and broadcasts, so that both
  // describe the same moment. `skipped` counts events lost while draining.
  struct Drained {
    std::vector<SharedPluginEvent> events;
    std::uint64_t skipped = 0;
    std::vector<PluginUiEntry> snapshot;
  };
  Drained drain_with_snapshot(PluginEventReceiver& rx) const;
  // Tile ids of `plugin_id` whose "tile" render was stored at or after `since_ms` (Unix
  // milliseconds), in byte order.
  std::vector<std::string> tiles_rendered_since(std::string_view plugin_id,
                                                std::uint64_t since_ms) const;

  // The page form of the cached renders of kept targets, as one JSON array of
  // plugin_ui_item_json records: all of them in key order, or those of `keys` that are still
  // cached, in the order of `keys`. Each cached render carries its own instance id and
  // generation, counted up on every render the cache stores.
  std::string ui_items_json() const;
  std::string ui_items_json(std::span<const PluginUiKey> keys) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Publishes one event on the bus (the same as bus.emit).
void emit_plugin_event(const PluginEventBus& bus, PluginEvent event);
// The cache of `bus` (the same as bus.snapshot()).
std::vector<PluginUiEntry> collect_plugin_ui_snapshot(const PluginEventBus& bus);

}  // namespace korvel::plugins
