// The plugin UI registry: per window, the renders that waited for it since its last
// take_plugin_ui. It keeps only keys; the renders themselves live in the event bus's
// latest-UI cache (see core/plugins/session/events.hpp for a render's whole path), so
// get_plugin_ui and take_plugin_ui both read that one cache. Popups are never kept.
//
// Any thread; the waiting lists sit behind one lock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/guarded.hpp"
#include "core/plugins/session/events.hpp"

namespace korvel::commands {

using plugins::is_kept_target;
using plugins::plugin_ui_item_json;
using plugins::PluginUiItem;
using plugins::PluginUiKey;

class PluginUiRegistry {
 public:
  // Reads the renders from `bus` (a copy shares its cache).
  explicit PluginUiRegistry(plugins::PluginEventBus bus);

  // Queues the key of a render of a kept target for the bar's and the overlay's next take.
  // Returns false for other targets, which are ignored.
  bool queue(const plugins::PluginRender& render);
  // Drops the plugin's keys from the waiting lists.
  void remove_plugin(std::string_view plugin_id);
  // The latest renders, in key order, as a JSON array of page records (get_plugin_ui).
  std::string items_json() const;
  // What waited for `window` ("bar" or "overlay") since its last take, as a JSON array of
  // page records; empties its list. Other windows get an empty array.
  std::string take_json(std::string_view window);

 private:
  struct Waiting {
    // Keys whose newest render the bar and the overlay have not taken yet, in order.
    std::vector<PluginUiKey> bar, overlay;
  };
  plugins::PluginEventBus bus_;
  base::Guarded<Waiting> waiting_;
};

}  // namespace korvel::commands
