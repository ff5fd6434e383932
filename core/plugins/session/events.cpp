#include "core/plugins/session/events.hpp"

#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "core/base/clock.hpp"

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

namespace {

using Key = std::tuple<std::string, std::string, std::string>;  // plugin, tile, target

struct Cached {
  std::string html;
  std::uint64_t time_ms;
};

}  // namespace

struct PluginEventBus::State {
  // A plain mutex: no step under it can throw half-way through a change that matters, so a
  // failed holder leaves nothing a later publisher could not use.
  std::mutex m;
  std::map<Key, Cached> cache;
  base::BroadcastSender<SharedPluginEvent> stream{kCapacity};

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
    }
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

PluginEventBus::PluginEventBus() : state_(std::make_shared<State>()) {}

void PluginEventBus::emit(PluginEvent event) const {
  auto shared = std::make_shared<const PluginEvent>(std::move(event));
  std::lock_guard lock(state_->m);
  state_->update_cache(*shared, base::wall_clock_ms());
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

void emit_plugin_event(const PluginEventBus& bus, PluginEvent event) { bus.emit(std::move(event)); }

std::vector<PluginUiEntry> collect_plugin_ui_snapshot(const PluginEventBus& bus) {
  return bus.snapshot();
}

}  // namespace korvel::plugins
