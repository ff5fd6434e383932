#include "app/commands/plugin_ui.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace korvel::commands {

bool is_kept_target(std::string_view target) {
  return target == "tile" || target == "hover" || target == "flyout";
}

std::string plugin_ui_item_json(const PluginUiItem& item) {
  nlohmann::ordered_json j;
  j["pluginId"] = item.plugin_id;
  j["tileId"] = item.tile_id;
  j["target"] = item.target;
  j["html"] = item.html;
  j["ttlMs"] = item.ttl_ms ? nlohmann::ordered_json(*item.ttl_ms) : nullptr;
  j["instanceId"] = item.instance_id;
  j["generation"] = item.generation;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string plugin_ui_items_json(const std::vector<PluginUiItem>& items) {
  std::string out = "[";
  for (const auto& item : items) {
    if (out.size() > 1) out += ',';
    out += plugin_ui_item_json(item);
  }
  out += ']';
  return out;
}

namespace {

void queue(std::vector<PluginUiKey>& waiting, const PluginUiKey& key) {
  if (std::find(waiting.begin(), waiting.end(), key) == waiting.end()) waiting.push_back(key);
}

}  // namespace

std::optional<PluginUiItem> PluginUiRegistry::put(const plugins::PluginRender& render) {
  if (!is_kept_target(render.target)) return std::nullopt;
  auto state = state_.lock_ignoring_poison();
  PluginUiKey key{render.plugin_id, render.tile_id, render.target};
  PluginUiItem item{.plugin_id = render.plugin_id,
                    .tile_id = render.tile_id,
                    .target = render.target,
                    .html = render.html,
                    .ttl_ms = render.ttl_ms,
                    .instance_id = state->next_instance++,
                    .generation = ++state->generation};
  state->latest[key] = item;
  queue(state->waiting_bar, key);
  queue(state->waiting_overlay, key);
  return item;
}

void PluginUiRegistry::remove_plugin(std::string_view plugin_id) {
  auto state = state_.lock_ignoring_poison();
  std::erase_if(state->latest, [&](const auto& e) { return e.first.plugin_id == plugin_id; });
  auto of_plugin = [&](const PluginUiKey& k) { return k.plugin_id == plugin_id; };
  std::erase_if(state->waiting_bar, of_plugin);
  std::erase_if(state->waiting_overlay, of_plugin);
}

std::vector<PluginUiItem> PluginUiRegistry::items() {
  auto state = state_.lock_ignoring_poison();
  std::vector<PluginUiItem> out;
  out.reserve(state->latest.size());
  for (const auto& [key, item] : state->latest) out.push_back(item);
  return out;
}

std::vector<PluginUiItem> PluginUiRegistry::take(std::string_view window) {
  auto state = state_.lock_ignoring_poison();
  std::vector<PluginUiKey>* waiting = window == "bar"       ? &state->waiting_bar
                                      : window == "overlay" ? &state->waiting_overlay
                                                            : nullptr;
  if (!waiting) return {};
  std::vector<PluginUiItem> out;
  for (const auto& key : *waiting) {
    if (auto it = state->latest.find(key); it != state->latest.end()) out.push_back(it->second);
  }
  waiting->clear();
  return out;
}

void replace_plugin_ui_snapshot(PluginUiRegistry& registry,
                                const std::vector<plugins::PluginUiEntry>& snapshot) {
  auto state = registry.lock();
  *state = PluginUiRegistry::State{};
  for (const auto& entry : snapshot) {
    if (!is_kept_target(entry.target)) continue;
    PluginUiKey key{entry.plugin_id, entry.tile_id, entry.target};
    state->latest[key] = PluginUiItem{.plugin_id = entry.plugin_id,
                                      .tile_id = entry.tile_id,
                                      .target = entry.target,
                                      .html = entry.html,
                                      .ttl_ms = std::nullopt,
                                      .instance_id = state->next_instance++,
                                      .generation = ++state->generation};
  }
}

}  // namespace korvel::commands
