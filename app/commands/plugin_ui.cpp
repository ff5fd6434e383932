/*
 * Keeps two ordered lists of render keys, one for the bar and one for the overlay, and turns them
 * into JSON through the event bus. `queue` adds a key to both lists, `take_json` empties the list
 * of the window that asks, and `remove_plugin` clears a plugin's keys from both.
 */
#include "app/commands/plugin_ui.hpp"

#include <algorithm>

namespace korvel::commands {
namespace {

// A key that already waits keeps its place: three renders of one tile before a take leave one
// entry.
void add_once(std::vector<PluginUiKey>& waiting, const PluginUiKey& key) {
  if (std::find(waiting.begin(), waiting.end(), key) == waiting.end()) waiting.push_back(key);
}

}  // namespace

PluginUiRegistry::PluginUiRegistry(plugins::PluginEventBus bus) : bus_(std::move(bus)) {}

bool PluginUiRegistry::queue(const plugins::PluginRender& render) {
  if (!is_kept_target(render.target)) return false;
  PluginUiKey key{render.plugin_id, render.tile_id, render.target};
  auto waiting = waiting_.lock_ignoring_poison();
  add_once(waiting->bar, key);
  add_once(waiting->overlay, key);
  return true;
}

void PluginUiRegistry::remove_plugin(std::string_view plugin_id) {
  auto waiting = waiting_.lock_ignoring_poison();
  auto of_plugin = [&](const PluginUiKey& k) { return k.plugin_id == plugin_id; };
  std::erase_if(waiting->bar, of_plugin);
  std::erase_if(waiting->overlay, of_plugin);
}

std::string PluginUiRegistry::items_json() const { return bus_.ui_items_json(); }

std::string PluginUiRegistry::take_json(std::string_view window) {
  std::vector<PluginUiKey> keys;
  {
    auto waiting = waiting_.lock_ignoring_poison();
    std::vector<PluginUiKey>* list = window == "bar"       ? &waiting->bar
                                     : window == "overlay" ? &waiting->overlay
                                                           : nullptr;
    if (!list) return "[]";
    // Swapping empties the list and ends the need for the lock before the bus builds the JSON. A
    // key queued from here on waits for the next take.
    keys.swap(*list);
  }
  return bus_.ui_items_json(keys);
}

}  // namespace korvel::commands
