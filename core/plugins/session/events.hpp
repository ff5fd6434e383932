// The plugin event bus: everything the plugin side tells the rest of korvel (a plugin was
// loaded or removed, its status changed, it rendered UI), and the latest-UI store, which
// keeps the newest render of every plugin, tile and kept target. The store is the one place
// a render's HTML is kept; everything else holds keys and numbers and reads the HTML here.
//
// The path of a render, from the child to the page:
//  1. The plugin's child process writes a `ui.render` request as one JSON-RPC line on its
//     stdout.
//  2. Its session reads the line, and the request's handler checks the tile, reads the target
//     into a RenderTarget (refusing any other name) and emits a PluginRender here. From here
//     on the target is the enum; only the page form and log lines write its name.
//  3. emit stores the render under (plugin, tile, target), gives it the next generation and
//     broadcasts it; a render whose HTML is the stored one only refreshes its time stamp and
//     is not broadcast, unless it is the first one since the plugin was loaded again (so
//     that each start's own render reaches the pages). Popups are broadcast, never stored.
//  4. The plugin event listener (app/listeners) hears the render. A popup it writes
//     in the page form and hands to the notifications window. Other renders go, in batches,
//     to the plugin UI registry (app/plugin_ui), which notes each key's generation and
//     whether the bar and the overlay have taken it since, and signals those pages.
//  5. The page pulls: get_plugin_ui or take_plugin_ui. The registry picks the keys the window
//     lacks and marks them taken; ui_items_json writes them from the store in the page form,
//     whose fixed part is encoded once per render, on its first read, and kept with it; the
//     registry's additions (timing stamps, the flyout's generation) are appended.
//  6. When a flyout opens, the registry reads that tile's hover and flyout HTML from the store
//     and the overlay gets it inside the flyout record (surfaces::flyout_record_json).
//  7. While a CheckRequest for the plugin is held (the MCP tools that follow a start hold
//     one), the bar's pulls of its tile renders carry their generation; the bar checks the
//     markup, writes its findings to the plugin's log and then confirms the generation
//     (note_checked), which tells the waiting tool that those findings are all in.
// A listener that fell behind drains its queue and takes the store as it is at that moment
// (drain_with_snapshot); the registry then keeps exactly those keys and signals again.
//
// Lives on any thread. Copies of a bus share the stream and the store.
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
// Where a plugin's render goes: its tile on the bar, the hover card, the flyout, or a popup
// notification. Declared in the byte order of the wire names, so that keys sort as the names
// do.
enum class RenderTarget : std::uint8_t { kFlyout, kHover, kPopup, kTile };

// The wire name of `target`: "flyout", "hover", "popup" or "tile".
constexpr std::string_view render_target_name(RenderTarget target) {
  switch (target) {
    case RenderTarget::kFlyout: return "flyout";
    case RenderTarget::kHover: return "hover";
    case RenderTarget::kPopup: return "popup";
    case RenderTarget::kTile: return "tile";
  }
  return "tile";
}
static_assert(render_target_name(RenderTarget::kFlyout) <
                  render_target_name(RenderTarget::kHover) &&
              render_target_name(RenderTarget::kHover) < render_target_name(RenderTarget::kPopup) &&
              render_target_name(RenderTarget::kPopup) < render_target_name(RenderTarget::kTile));

// The target a wire name names; none for any other text.
std::optional<RenderTarget> parse_render_target(std::string_view name);

struct PluginRender {
  std::string plugin_id;
  std::string tile_id;
  RenderTarget target = RenderTarget::kTile;
  std::string html;
  std::optional<std::uint32_t> ttl_ms;  // popup lifetime; none: sticky
  // When the line was parsed, in microseconds of the steady clock (CLOCK_MONOTONIC), for
  // the render timing log; 0 when unknown.
  std::uint64_t parsed_us = 0;
  // The store's number for this render, set by emit (stored renders only); 0 on a render
  // that has not passed through a bus.
  std::uint64_t generation = 0;
};

// Microseconds of the steady clock, the time base of `PluginRender::parsed_us`.
std::uint64_t steady_clock_us();

// One message on the bus; variants Added, Removed, Status, Render in this order.
using PluginEvent = std::variant<PluginAdded, PluginRemoved, PluginStatusChanged, PluginRender>;

// Events travel shared: every listener sees the same immutable record.
using SharedPluginEvent = std::shared_ptr<const PluginEvent>;
using PluginEventReceiver = base::BroadcastReceiver<SharedPluginEvent>;

// One stored render.
struct PluginUiEntry {
  std::string plugin_id;
  std::string tile_id;
  RenderTarget target = RenderTarget::kTile;
  std::string html;
  // Its number in the store; 0 on an entry that did not come from a bus.
  std::uint64_t generation = 0;
  // The same render: the same key and html (the generation only tells when it was stored).
  friend bool operator==(const PluginUiEntry& a, const PluginUiEntry& b) {
    return a.plugin_id == b.plugin_id && a.tile_id == b.tile_id && a.target == b.target &&
           a.html == b.html;
  }
};

// Where a render is kept: one plugin, tile and target.
struct PluginUiKey {
  std::string plugin_id, tile_id;
  RenderTarget target = RenderTarget::kTile;
  friend bool operator==(const PluginUiKey&, const PluginUiKey&) = default;
  // Byte order of plugin, then tile, then target name (the stores' map order).
  friend bool operator<(const PluginUiKey& a, const PluginUiKey& b) {
    if (int c = a.plugin_id.compare(b.plugin_id)) return c < 0;
    if (int c = a.tile_id.compare(b.tile_id)) return c < 0;
    return a.target < b.target;
  }
};

// Whether pages keep a render of `target` (tile, hover, flyout; not popup).
bool is_kept_target(RenderTarget target);

// The tile key pages and commands name a tile by: "plugin:<pluginId>:<tileId>" (the plugin id
// holds no colon; the tile id may).
std::string tile_key(std::string_view plugin_id, std::string_view tile_id);
// Whether the tile key `name` names the tile of `key`: the plugin id runs to the first colon
// after the prefix, the tile id is the rest.
bool matches_namespaced_tile(const PluginUiKey& key, std::string_view name);

// What a page item carries beyond its render, each only when set: a popup's lifetime, the
// render timing stamps, and for the overlay the generation of the flyout it belongs to; for
// the bar, while a CheckRequest asks for it, a tile render's own generation.
struct PageItemExtras {
  std::optional<std::uint32_t> ttl_ms;
  std::optional<std::uint64_t> stamp, delivered;
  std::optional<std::uint64_t> generation;
};

// The page form of a render, the one form every page reads: {"pluginId","tileId","target",
// "html"}, then "ttlMs", "stamp", "delivered" and "generation" when set, in that order.
std::string page_item_json(const PluginUiKey& key, std::string_view html,
                           const PageItemExtras& extras = {});

// One item a page pulls: the key of a stored render (the puller's, for the call) and what
// the puller adds to it.
struct PullItem {
  const PluginUiKey& key;
  PageItemExtras extras;
};

class PluginEventBus {
  struct State;

 public:
  static constexpr std::size_t kCapacity = 64;

  PluginEventBus();

  // Updates the store, then broadcasts, both under the store lock, so that a snapshot and
  // the stream never miss or repeat a render. Never fails and never waits on listeners: with
  // no listener the event is dropped (the store is still updated). A tile, hover or flyout
  // render whose html equals the stored one is not broadcast; it only refreshes the stored
  // time stamp, unless the plugin was loaded again since it was stored. Popups always go
  // out.
  void emit(PluginEvent event) const;

  // Stores a render that did not come through emit (a kept target), without broadcasting
  // it, and returns its generation: the stored one when the html is unchanged. 0 for a
  // popup, which is never stored.
  std::uint64_t store(const PluginRender& render) const;
  // The stored html of `key`, if any.
  std::optional<std::string> html(const PluginUiKey& key) const;

  // A receiver of every event published after this call.
  PluginEventReceiver subscribe() const;
  // A receiver together with the store as it is at that moment, taken under one lock.
  std::pair<PluginEventReceiver, std::vector<PluginUiEntry>> subscribe_with_snapshot() const;
  // The store sorted by plugin id, tile id and target (byte order).
  std::vector<PluginUiEntry> snapshot() const;

  // What a listener that fell behind needs to catch up: the events still queued for it and
  // the store, taken under the lock under which the bus stores and broadcasts, so that both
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

  // Asks the bar to confirm its checks of `plugin_id`'s tile renders for as long as the
  // returned object lives (several may be held at once): meanwhile the bar's pulls of them
  // carry their generation, and the bar answers each with note_checked once it has mounted
  // that render and its findings are in the plugin's log.
  class CheckRequest {
   public:
    CheckRequest(CheckRequest&& other) noexcept;
    CheckRequest& operator=(CheckRequest&&) = delete;
    CheckRequest(const CheckRequest&) = delete;
    ~CheckRequest();

   private:
    friend class PluginEventBus;
    CheckRequest(std::shared_ptr<State> state, std::string plugin_id);
    std::shared_ptr<State> state_;
    std::string plugin_id_;
  };
  CheckRequest request_checks(std::string plugin_id) const;
  bool checks_requested(std::string_view plugin_id) const;
  // The bar has checked the tile render of `key` numbered `generation`; a generation that is
  // no longer the stored one is ignored.
  void note_checked(const PluginUiKey& key, std::uint64_t generation) const;
  // Tile ids of `plugin_id` whose stored, non-empty "tile" render the bar has not confirmed
  // yet, in byte order.
  std::vector<std::string> tiles_unchecked(std::string_view plugin_id) const;

  // The page form of `items` that are still stored, as one JSON array in the order of
  // `items`: each render's fixed part, encoded once and kept until it renders anew, followed
  // by the item's extras. The one pass reads the store under its lock.
  std::string ui_items_json(std::span<const PullItem> items) const;

 private:
  std::shared_ptr<State> state_;
};

// Publishes one event on the bus (the same as bus.emit).
void emit_plugin_event(const PluginEventBus& bus, PluginEvent event);
// The store of `bus` (the same as bus.snapshot()).
std::vector<PluginUiEntry> collect_plugin_ui_snapshot(const PluginEventBus& bus);

}  // namespace korvel::plugins
