// The plugin event bus: everything the plugin side tells the rest of korvel (a plugin was
// loaded or removed, its status changed, it rendered UI), plus the latest-UI cache that
// keeps the newest render of every plugin, tile and target so that late pages and lagging
// listeners can rebuild their picture.
//
// Lives on any thread. Copies of a bus share the stream and the cache.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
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
};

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

class PluginEventBus {
 public:
  static constexpr std::size_t kCapacity = 64;

  PluginEventBus();

  // Updates the cache, then broadcasts, both under the cache lock, so that a snapshot and
  // the stream never miss or repeat a render. Never fails and never waits on listeners: with
  // no listener the event is dropped (the cache is still updated).
  void emit(PluginEvent event) const;

  // A receiver of every event published after this call.
  PluginEventReceiver subscribe() const;
  // A receiver together with the cache as it is at that moment, taken under one lock.
  std::pair<PluginEventReceiver, std::vector<PluginUiEntry>> subscribe_with_snapshot() const;
  // The cache sorted by plugin id, tile id and target (byte order).
  std::vector<PluginUiEntry> snapshot() const;
  // Tile ids of `plugin_id` whose "tile" render was stored at or after `since_ms` (Unix
  // milliseconds), in byte order.
  std::vector<std::string> tiles_rendered_since(std::string_view plugin_id,
                                                std::uint64_t since_ms) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Publishes one event on the bus (the same as bus.emit).
void emit_plugin_event(const PluginEventBus& bus, PluginEvent event);
// The cache of `bus` (the same as bus.snapshot()).
std::vector<PluginUiEntry> collect_plugin_ui_snapshot(const PluginEventBus& bus);

}  // namespace korvel::plugins
