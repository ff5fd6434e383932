// The plugin UI registry: the latest render of every plugin tile for the targets `tile`,
// `hover` and `flyout` (what get_plugin_ui answers), and per window the renders that
// waited for it since its last take_plugin_ui. Popups are never kept.
//
// Any thread; everything sits behind one lock.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/guarded.hpp"
#include "core/plugins/session/events.hpp"

namespace korvel::commands {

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
// A JSON array of items.
std::string plugin_ui_items_json(const std::vector<PluginUiItem>& items);

struct PluginUiKey {
  std::string plugin_id, tile_id, target;
  friend auto operator<=>(const PluginUiKey&, const PluginUiKey&) = default;
};

// Whether a render of `target` is kept ("tile", "hover", "flyout").
bool is_kept_target(std::string_view target);

class PluginUiRegistry {
 public:
  struct State {
    std::map<PluginUiKey, PluginUiItem> latest;
    // Keys whose newest render the bar and the overlay have not taken yet, in order.
    std::vector<PluginUiKey> waiting_bar, waiting_overlay;
    std::uint64_t next_instance = 1;
    std::uint64_t generation = 0;
  };

  // Records a render of a kept target (others are ignored) and queues it for the bar's and
  // the overlay's next take. Returns the item as stored, or none when it was not kept.
  std::optional<PluginUiItem> put(const plugins::PluginRender& render);
  // Drops every render of the plugin.
  void remove_plugin(std::string_view plugin_id);
  // The latest renders, in key order.
  std::vector<PluginUiItem> items();
  // What waited for `window` ("bar" or "overlay") since its last take; empties its list.
  std::vector<PluginUiItem> take(std::string_view window);

  // The whole state under the registry lock.
  base::Guarded<State>::Locked lock() { return state_.lock_ignoring_poison(); }

 private:
  base::Guarded<State> state_;
};

// Clears the registry and its bookkeeping and inserts every entry of a kept target, a
// later entry replacing an earlier one with the same key.
void replace_plugin_ui_snapshot(PluginUiRegistry& registry,
                                const std::vector<plugins::PluginUiEntry>& snapshot);

}  // namespace korvel::commands
