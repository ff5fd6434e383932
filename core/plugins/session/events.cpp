#include "core/plugins/session/events.hpp"

#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include <nlohmann/json.hpp>

#include "core/base/clock.hpp"
#include "core/base/log.hpp"
#include "core/json/value.hpp"

namespace korvel::plugins {

std::string_view plugin_status_name(PluginStatus status) {
  switch (status) {
    case PluginStatus::kStarting: return "starting";
    case PluginStatus::kRunning: return "running";
    case PluginStatus::kFailed: return "failed";
    case PluginStatus::kStopped: return "stopped";
    case PluginStatus::kDeactivated: return "deactivated";
  }
  return "failed";
}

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
  return json::dump_ordered_tree(j);
}

namespace {

using Key = std::tuple<std::string, std::string, std::string>;  // plugin, tile, target

struct Cached {
  std::string html;
  std::uint64_t time_ms;
  std::uint64_t generation;
  std::string page_json;  // plugin_ui_item_json of this render; empty until first read
};

}  // namespace

struct PluginEventBus::State {
  // A plain mutex: no step under it can throw half-way through a change that matters, so a
  // failed holder leaves nothing a later publisher could not use.
  std::mutex m;
  std::map<Key, Cached> cache;
  std::uint64_t generation = 0;  // of the newest cached render
  base::BroadcastSender<SharedPluginEvent> stream{kCapacity};

  // Whether `event` is a render the pages already show: a kept target whose html is the
  // cached html of the same plugin, tile and target. Such a render only refreshes the
  // cached time stamp; sending it again would cost every page a round trip for nothing.
  bool refresh_if_unchanged(const PluginEvent& event, std::uint64_t now) {
    const auto* render = std::get_if<PluginRender>(&event);
    if (render == nullptr || !is_kept_target(render->target)) return false;
    auto it = cache.find(Key{render->plugin_id, render->tile_id, render->target});
    if (it == cache.end() || it->second.html != render->html) return false;
    it->second.time_ms = now;
    return true;
  }

  void update_cache(const PluginEvent& event, std::uint64_t now) {
    if (const auto* added = std::get_if<PluginAdded>(&event)) {
      std::set<std::string_view> tiles;
      for (const auto& t : added->plugin.tiles) tiles.insert(t.id);
      const auto& id = added->plugin.plugin_id;
      for (auto it = cache.lower_bound(Key{id, "", ""});
           it != cache.end() && std::get<0>(it->first) == id;) {
        if (!tiles.contains(std::get<1>(it->first))) {
          it = cache.erase(it);
        } else {
          ++it;
        }
      }
    } else if (const auto* removed = std::get_if<PluginRemoved>(&event)) {
      const auto& id = removed->plugin_id;
      auto first = cache.lower_bound(Key{id, "", ""});
      auto last = first;
      while (last != cache.end() && std::get<0>(last->first) == id) ++last;
      cache.erase(first, last);
    } else if (const auto* render = std::get_if<PluginRender>(&event)) {
      if (render->target == "popup") return;
      auto& slot = cache[Key{render->plugin_id, render->tile_id, render->target}];
      slot.html = render->html;
      slot.time_ms = now;
      slot.generation = ++generation;
      slot.page_json.clear();
    }
  }

  // Appends the page form of one cached render to a JSON array being built.
  static void append_item(std::string& out, const Key& key, Cached& value) {
    if (value.page_json.empty()) {
      value.page_json = plugin_ui_item_json({.plugin_id = std::get<0>(key),
                                             .tile_id = std::get<1>(key),
                                             .target = std::get<2>(key),
                                             .html = value.html,
                                             .ttl_ms = std::nullopt,
                                             .instance_id = value.generation,
                                             .generation = value.generation});
    }
    if (out.size() > 1) out += ',';
    out += value.page_json;
  }

  std::vector<PluginUiEntry> snapshot_locked() const {
    std::vector<PluginUiEntry> out;
    out.reserve(cache.size());
    for (const auto& [key, value] : cache) {
      out.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key), value.html});
    }
    return out;  // the map's order is the byte order of (plugin, tile, target)
  }
};

std::uint64_t steady_clock_us() {
  auto since = base::real_clock()->now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

PluginEventBus::PluginEventBus() : state_(std::make_shared<State>()) {}

void PluginEventBus::emit(PluginEvent event) const {
  std::lock_guard lock(state_->m);
  const auto now = base::wall_clock_ms();
  if (state_->refresh_if_unchanged(event, now)) return;
  auto shared = std::make_shared<const PluginEvent>(std::move(event));
  state_->update_cache(*shared, now);
  (void)state_->stream.send(std::move(shared));  // no listener: dropped, not an error
}

PluginEventReceiver PluginEventBus::subscribe() const {
  std::lock_guard lock(state_->m);
  return state_->stream.subscribe();
}

std::pair<PluginEventReceiver, std::vector<PluginUiEntry>> PluginEventBus::subscribe_with_snapshot()
    const {
  std::lock_guard lock(state_->m);
  auto rx = state_->stream.subscribe();
  return {std::move(rx), state_->snapshot_locked()};
}

std::vector<PluginUiEntry> PluginEventBus::snapshot() const {
  std::lock_guard lock(state_->m);
  return state_->snapshot_locked();
}

PluginEventBus::Drained PluginEventBus::drain_with_snapshot(PluginEventReceiver& rx) const {
  Drained out;
  {
    std::lock_guard lock(state_->m);
    while (auto next = rx.try_recv()) {
      if (*next) {
        out.events.push_back(std::move(**next));
      } else if (next->error().kind == base::ChannelError::kLagged) {
        out.skipped += next->error().missed;
      } else {
        break;  // closed
      }
    }
    out.snapshot = state_->snapshot_locked();
  }
  if (out.skipped > 0) {
    log::warn("korvel_core::plugins::events", "plugin events were lost before UI resynchronization",
              {{"skipped", out.skipped}});
  }
  return out;
}

std::vector<std::string> PluginEventBus::tiles_rendered_since(std::string_view plugin_id,
                                                              std::uint64_t since_ms) const {
  std::lock_guard lock(state_->m);
  std::vector<std::string> out;
  std::string id(plugin_id);
  for (auto it = state_->cache.lower_bound(Key{id, "", ""});
       it != state_->cache.end() && std::get<0>(it->first) == id; ++it) {
    if (std::get<2>(it->first) == "tile" && it->second.time_ms >= since_ms) {
      out.push_back(std::get<1>(it->first));
    }
  }
  return out;
}

std::string PluginEventBus::ui_items_json() const {
  std::lock_guard lock(state_->m);
  std::string out = "[";
  for (auto& [key, value] : state_->cache) {
    if (is_kept_target(std::get<2>(key))) State::append_item(out, key, value);
  }
  out += ']';
  return out;
}

std::string PluginEventBus::ui_items_json(std::span<const PluginUiKey> keys) const {
  std::lock_guard lock(state_->m);
  std::string out = "[";
  for (const auto& k : keys) {
    if (!is_kept_target(k.target)) continue;
    auto it = state_->cache.find(Key{k.plugin_id, k.tile_id, k.target});
    if (it != state_->cache.end()) State::append_item(out, it->first, it->second);
  }
  out += ']';
  return out;
}

void emit_plugin_event(const PluginEventBus& bus, PluginEvent event) { bus.emit(std::move(event)); }

std::vector<PluginUiEntry> collect_plugin_ui_snapshot(const PluginEventBus& bus) {
  return bus.snapshot();
}

}  // namespace korvel::plugins
