/*
 * Implements the event bus and the store of latest renders behind it. An emitted event first meets
 * the unchanged check, then updates the cache, then goes out on the broadcast stream, all under
 * one mutex, so a reader holding that mutex sees cache and stream in step. One counter numbers the
 * stored renders of all plugins, and the check confirmations and pulls refer to a render by that
 * number. The bus methods are const because they change the shared State behind a pointer, not the
 * bus object, so copies act on the same cache.
 */
#include "core/plugins/session/events.hpp"

#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <set>

#include "core/base/clock.hpp"
#include "core/base/json_string.hpp"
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
  // Reached only by a value outside the enumerators; without a default case the compiler can still
  // warn about a missing one.
  return "failed";
}

std::optional<RenderTarget> parse_render_target(std::string_view name) {
  // Matching goes through render_target_name, so reading and writing share one spelling and case
  // matters: "Tile" gives none. A new enumerator must be added to this list too, or its name will
  // not parse.
  for (auto target :
       {RenderTarget::kFlyout, RenderTarget::kHover, RenderTarget::kPopup, RenderTarget::kTile}) {
    if (name == render_target_name(target)) return target;
  }
  return std::nullopt;
}

bool is_kept_target(RenderTarget target) { return target != RenderTarget::kPopup; }

namespace {

constexpr std::string_view kTilePrefix = "plugin:";

// {"pluginId":..,"tileId":..,"target":..,"html":.. without the closing brace.
std::string page_item_head(const PluginUiKey& key, std::string_view html) {
  std::string out;
  // The reserve only saves reallocations; escaping can make the text longer than this, and the
  // string then grows by itself.
  out.reserve(html.size() + key.plugin_id.size() + key.tile_id.size() + 64);
  out += "{\"pluginId\":";
  base::append_json_string(out, key.plugin_id);
  out += ",\"tileId\":";
  base::append_json_string(out, key.tile_id);
  out += ",\"target\":";
  base::append_json_string(out, render_target_name(key.target));
  out += ",\"html\":";
  base::append_json_string(out, html);
  return out;
}

// The extras and the closing brace.
void append_page_item_tail(std::string& out, const PageItemExtras& extras) {
  // Names are written unescaped, so they must be plain literals like those below. The leading
  // comma relies on the head having already written at least one member.
  auto number = [&out](std::string_view name, std::uint64_t value) {
    out += ",\"";
    out += name;
    out += "\":";
    out += std::to_string(value);
  };
  if (extras.ttl_ms) number("ttlMs", *extras.ttl_ms);
  if (extras.stamp) number("stamp", *extras.stamp);
  if (extras.delivered) number("delivered", *extras.delivered);
  if (extras.generation) number("generation", *extras.generation);
  out += '}';
}

}  // namespace

std::string tile_key(std::string_view plugin_id, std::string_view tile_id) {
  std::string out(kTilePrefix);
  out.append(plugin_id).append(":").append(tile_id);
  return out;
}

bool matches_namespaced_tile(const PluginUiKey& key, std::string_view name) {
  if (!name.starts_with(kTilePrefix)) return false;
  std::string_view rest = name.substr(kTilePrefix.size());
  // Splitting at the first colon leaves later ones to the tile id: "plugin:p:a:b" yields plugin
  // "p" and tile "a:b". A name with no second colon, such as "plugin:p", matches nothing.
  auto colon = rest.find(':');
  if (colon == std::string_view::npos) return false;
  return rest.substr(0, colon) == key.plugin_id && rest.substr(colon + 1) == key.tile_id;
}

std::string page_item_json(const PluginUiKey& key, std::string_view html,
                           const PageItemExtras& extras) {
  std::string out = page_item_head(key, html);
  append_page_item_tail(out, extras);
  return out;
}

namespace {

using Key = PluginUiKey;

// One cached render with its bookkeeping. The render counts as checked while checked equals
// generation; the counter's first number is 1, so a fresh slot with checked at 0 starts out
// unchecked.
struct Stored {
  std::string html;
  std::uint64_t time_ms;
  std::uint64_t generation;
  std::string page_head;      // page_item_head of this render; empty until its first pull
  std::uint64_t checked = 0;  // the generation the bar last confirmed it checked
  // Kept from before the plugin was loaded again: its next render is stored and sent as new
  // even when the html is the same, so that the new start's render reaches the pages.
  bool from_earlier_load = false;
};

}  // namespace

struct PluginEventBus::State {
  // A plain mutex: no step under it can throw half-way through a change that matters, so a
  // failed holder leaves nothing a later publisher could not use.
  std::mutex m;
  std::map<Key, Stored> cache;
  std::uint64_t generation = 0;  // of the newest cached render
  base::BroadcastSender<SharedPluginEvent> stream{kCapacity};
  std::map<std::string, unsigned, std::less<>> check_requests;  // held CheckRequests per plugin

  // Whether `event` is a render the pages already show: a kept target whose html is the
  // stored html of the same plugin, tile and target. Such a render only refreshes the
  // stored time stamp; sending it again would cost every page a round trip for nothing.
  bool refresh_if_unchanged(const PluginEvent& event, std::uint64_t now) {
    const auto* render = std::get_if<PluginRender>(&event);
    if (render == nullptr || !is_kept_target(render->target)) return false;
    // The lookup key copies both ids because the map compares whole Key objects.
    auto it = cache.find(Key{render->plugin_id, render->tile_id, render->target});
    // After a reload the html comparison is overridden, so the event goes on to store, which gives
    // it a new generation and clears the flag; the next identical render is then dropped again.
    if (it == cache.end() || it->second.from_earlier_load || it->second.html != render->html)
      return false;
    // The generation and the checked number stay as they are, so a confirmation already given
    // still holds, while tiles_rendered_since counts this as a fresh render.
    it->second.time_ms = now;
    return true;
  }

  // Stores a render of a kept target and returns its new generation.
  std::uint64_t store(const PluginRender& render, std::uint64_t now) {
    // Creates the slot on the first render of this key and otherwise overwrites it in place.
    // checked is left alone: if it was 4 and the new generation is 5, the two differ and the
    // render is unchecked again.
    auto& slot = cache[Key{render.plugin_id, render.tile_id, render.target}];
    slot.html = render.html;
    slot.time_ms = now;
    slot.generation = ++generation;
    // The cached head contains the old html, so it must go whenever html changes; the next pull
    // encodes it again.
    slot.page_head.clear();
    slot.from_earlier_load = false;
    return slot.generation;
  }

  // Updates the store for `event`; a stored render gets its generation.
  void update_store(PluginEvent& event, std::uint64_t now) {
    if (auto* added = std::get_if<PluginAdded>(&event)) {
      // The views point into the descriptor inside the event, which is not moved or changed while
      // this set is in use.
      std::set<std::string_view> tiles;
      for (const auto& t : added->plugin.tiles) tiles.insert(t.id);
      const auto& id = added->plugin.plugin_id;
      // An empty tile id and kFlyout, the lowest target, form the smallest key a plugin can have,
      // so the scan starts at its first entry and ends at the first entry of another plugin.
      for (auto it = cache.lower_bound(Key{id, "", RenderTarget::kFlyout});
           it != cache.end() && it->first.plugin_id == id;) {
        if (!tiles.contains(it->first.tile_id)) {
          // Erasing invalidates the iterator, so the loop continues from the one erase returns;
          // this is why the for statement has no increment of its own.
          it = cache.erase(it);
        } else {
          it->second.from_earlier_load = true;
          ++it;
        }
      }
    } else if (auto* removed = std::get_if<PluginRemoved>(&event)) {
      const auto& id = removed->plugin_id;
      auto first = cache.lower_bound(Key{id, "", RenderTarget::kFlyout});
      auto last = first;
      while (last != cache.end() && last->first.plugin_id == id) ++last;
      cache.erase(first, last);
    } else if (auto* render = std::get_if<PluginRender>(&event)) {
      // The number is written back into the event as well, so that the broadcast record carries
      // the same generation as the cache. A popup keeps the value it came with.
      if (is_kept_target(render->target)) render->generation = store(*render, now);
    }
  }

  std::vector<PluginUiEntry> snapshot_locked() const {
    std::vector<PluginUiEntry> out;
    out.reserve(cache.size());
    for (const auto& [key, value] : cache) {
      out.push_back({key.plugin_id, key.tile_id, key.target, value.html, value.generation});
    }
    return out;  // the map's order is the byte order of (plugin, tile, target)
  }
};

// Converts the clock's time since its epoch to whole microseconds, dropping any fraction.
std::uint64_t steady_clock_us() {
  auto since = base::real_clock()->now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

PluginEventBus::PluginEventBus() : state_(std::make_shared<State>()) {}

void PluginEventBus::emit(PluginEvent event) const {
  std::lock_guard lock(state_->m);
  const auto now = base::wall_clock_ms();
  // Must come before update_store, which would replace the slot and give an unchanged render a new
  // generation.
  if (state_->refresh_if_unchanged(event, now)) return;
  state_->update_store(event, now);
  // From here the event is const and shared by the listeners, so its generation has to be set
  // before this point.
  auto shared = std::make_shared<const PluginEvent>(std::move(event));
  (void)state_->stream.send(std::move(shared));  // no listener: dropped, not an error
}

std::uint64_t PluginEventBus::store(const PluginRender& render) const {
  // Returning before the lock is enough, since a popup touches no shared state; 0 cannot be
  // mistaken for a stored render because generations start at 1.
  if (!is_kept_target(render.target)) return 0;
  std::lock_guard lock(state_->m);
  auto it = state_->cache.find(Key{render.plugin_id, render.tile_id, render.target});
  // The same test as in refresh_if_unchanged, except that an unchanged render here leaves the time
  // stamp as it was.
  if (it != state_->cache.end() && !it->second.from_earlier_load && it->second.html == render.html)
    return it->second.generation;
  return state_->store(render, base::wall_clock_ms());
}

std::optional<std::string> PluginEventBus::html(const PluginUiKey& key) const {
  std::lock_guard lock(state_->m);
  auto it = state_->cache.find(key);
  if (it == state_->cache.end()) return std::nullopt;
  // Returns a copy, because a reference could be overwritten by another thread once the lock is
  // released.
  return it->second.html;
}

PluginEventReceiver PluginEventBus::subscribe() const {
  std::lock_guard lock(state_->m);
  return state_->stream.subscribe();
}

std::pair<PluginEventReceiver, std::vector<PluginUiEntry>> PluginEventBus::subscribe_with_snapshot()
    const {
  std::lock_guard lock(state_->m);
  // No event can be published between subscribing and copying the cache, so a render is either in
  // the snapshot or arrives on the receiver.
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
    // Publishing needs the same mutex, so the queue cannot refill during the loop. An empty result
    // ends it, a value is an event, and a lag error only adds to the count before reading goes on
    // with the events still held.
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
  // Logging waits until the lock is released, so that publishers are not held up by it.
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
  for (auto it = state_->cache.lower_bound(Key{id, "", RenderTarget::kFlyout});
       it != state_->cache.end() && it->first.plugin_id == id; ++it) {
    // The bound is inclusive: a render stored in the very millisecond of since_ms counts.
    if (it->first.target == RenderTarget::kTile && it->second.time_ms >= since_ms) {
      out.push_back(it->first.tile_id);
    }
  }
  return out;
}

PluginEventBus::CheckRequest::CheckRequest(std::shared_ptr<State> state, std::string plugin_id)
    : state_(std::move(state)), plugin_id_(std::move(plugin_id)) {
  // The parameters have been moved from by now, so the body uses the members. Holding the State
  // pointer keeps the mutex and the count alive even if every bus copy goes first.
  std::lock_guard lock(state_->m);
  ++state_->check_requests[plugin_id_];
}

// The count is untouched: the hold passes to the new object, and the source is left with a null
// state_.
PluginEventBus::CheckRequest::CheckRequest(CheckRequest&& other) noexcept
    : state_(std::move(other.state_)), plugin_id_(std::move(other.plugin_id_)) {}

PluginEventBus::CheckRequest::~CheckRequest() {
  // A moved-from request has no state and must not give back a hold it no longer owns.
  if (!state_) return;
  std::lock_guard lock(state_->m);
  auto it = state_->check_requests.find(plugin_id_);
  // The entry goes when its count reaches 0, because checks_requested tests only whether an entry
  // exists.
  if (it != state_->check_requests.end() && --it->second == 0) state_->check_requests.erase(it);
}

PluginEventBus::CheckRequest PluginEventBus::request_checks(std::string plugin_id) const {
  return CheckRequest(state_, std::move(plugin_id));
}

bool PluginEventBus::checks_requested(std::string_view plugin_id) const {
  std::lock_guard lock(state_->m);
  return state_->check_requests.contains(plugin_id);
}

void PluginEventBus::note_checked(const PluginUiKey& key, std::uint64_t generation) const {
  std::lock_guard lock(state_->m);
  auto it = state_->cache.find(key);
  // A late confirmation is dropped here: if the bar reports 4 after render 5 was stored, 5 stays
  // unchecked.
  if (it != state_->cache.end() && it->second.generation == generation)
    it->second.checked = generation;
}

std::vector<std::string> PluginEventBus::tiles_unchecked(std::string_view plugin_id) const {
  std::lock_guard lock(state_->m);
  std::vector<std::string> out;
  std::string id(plugin_id);
  for (auto it = state_->cache.lower_bound(Key{id, "", RenderTarget::kFlyout});
       it != state_->cache.end() && it->first.plugin_id == id; ++it) {
    const Stored& stored = it->second;
    // An empty render mounts nothing, so the bar has nothing to check in it.
    if (it->first.target == RenderTarget::kTile && !stored.html.empty() &&
        stored.checked != stored.generation)
      out.push_back(it->first.tile_id);
  }
  return out;
}

std::string PluginEventBus::ui_items_json(std::span<const PullItem> items) const {
  std::lock_guard lock(state_->m);
  std::string out = "[";
  auto& cache = state_->cache;
  // Pulls come in key order, the store's order: the entry after the last one read is
  // looked at first.
  auto next = cache.begin();
  for (const auto& item : items) {
    const auto& k = item.key;
    // With items in key order the guess usually hits and saves a search; any other order still
    // works through find.
    auto it = next != cache.end() && next->first == k ? next : cache.find(k);
    // A key that is no longer stored is left out and next stays put, so the following item can
    // still match it.
    if (it == cache.end()) continue;
    next = std::next(it);
    Stored& stored = it->second;
    // An encoded head always begins with a brace, so empty can only mean not yet encoded.
    if (stored.page_head.empty()) stored.page_head = page_item_head(k, stored.html);
    // The string starts as "[", so a length above 1 means an item precedes this one. Testing the
    // loop position instead would leave a stray comma when the first key is gone.
    if (out.size() > 1) out += ',';
    out += stored.page_head;
    append_page_item_tail(out, item.extras);
  }
  out += ']';
  return out;
}

void emit_plugin_event(const PluginEventBus& bus, PluginEvent event) { bus.emit(std::move(event)); }

std::vector<PluginUiEntry> collect_plugin_ui_snapshot(const PluginEventBus& bus) {
  return bus.snapshot();
}

}  // namespace korvel::plugins
