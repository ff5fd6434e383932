/*
 * Tracks for each stored tile render whether the bar and the overlay have picked it up, and writes
 * the waiting ones as JSON when a page pulls. Incoming plugin events update the entry map and
 * signal a page that has something waiting; the pull then sets the taken flags, so a repeated pull
 * gives nothing until something clears them. The overlay needs a hand-over first: content is
 * collected, sent, and only on success committed with the flyout's generation, against which later
 * pulls are checked. Map, flags and that generation share one lock, taken after the surfaces'
 * lifecycle lock where both are needed.
 */
#include "app/plugin_ui/registry.hpp"

#include <algorithm>

#include "app/surfaces/surface_manager.hpp"
#include "app/webshell/shell.hpp"
#include "core/base/error.hpp"
#include "core/base/log.hpp"
#include "core/json/value.hpp"

namespace korvel::plugin_ui {
namespace {

constexpr std::string_view kRegistryTarget = "korvel::commands::plugin_events";

using plugins::RenderTarget;

// Hover renders pass both this test and for_overlay, which is why an entry carries a separate
// taken flag for each page.
bool for_bar(const PluginUiKey& key) {
  return key.target == RenderTarget::kTile || key.target == RenderTarget::kHover;
}
bool for_overlay(const PluginUiKey& key) {
  return key.target == RenderTarget::kHover || key.target == RenderTarget::kFlyout;
}

bool timing_on() { return log::enabled(log::Level::kDebug, kRenderTimingTarget); }

// What a taken item adds to its render: the render's parse and delivery times when the
// timing log is on and the parse time is known.
template <class Pending>
plugins::PageItemExtras taken_extras(const Pending& pending, bool timing) {
  // Entries built by keep_only have parsed_us 0, so they go out without a stamp even while the
  // timing log is on.
  plugins::PageItemExtras out;
  if (timing && pending.parsed_us != 0) {
    out.stamp = pending.parsed_us;
    out.delivered = pending.delivered_us;
  }
  return out;
}

// The open flyout when its content was the last handed to the overlay.
std::optional<surfaces::FlyoutState> current_flyout(const surfaces::SurfaceState& surfaces,
                                                    std::optional<std::uint64_t> handed) {
  // With generation 7 handed over and flyout 8 now open the result is empty: the overlay is
  // neither signalled nor served until 8 has been committed.
  if (!surfaces.flyout || !handed || *handed != surfaces.flyout->generation) return std::nullopt;
  return surfaces.flyout;
}

}  // namespace

void log_render_commit(std::string_view key, std::uint64_t stamp,
                       std::optional<std::uint64_t> delivered, std::uint64_t now_us) {
  // The times are unsigned, so a start later than now must give 0: from 1200 at now 1000 would
  // otherwise wrap to a huge number.
  auto since = [now_us](std::uint64_t from) { return now_us > from ? now_us - from : 0; };
  if (delivered)
    log::debug(kRenderTimingTarget, "plugin render committed",
               {{"key", key},
                {"elapsed_us", since(stamp)},
                {"since_delivery_us", since(*delivered)},
                {"committed_us", now_us}});
  else
    log::debug(kRenderTimingTarget, "plugin render committed",
               {{"key", key}, {"elapsed_us", since(stamp)}, {"committed_us", now_us}});
}

PluginUiRegistry::PluginUiRegistry(plugins::PluginEventBus bus) : bus_(std::move(bus)) {
  // Reads the member, since the parameter has already been moved from.
  replace_snapshot(bus_.snapshot());
}

// The caller holds the registry lock. Fresh Pending values have both flags false, so the bar can
// pull its kept entries at once, while the overlay gets nothing until a flyout is committed again.
void PluginUiRegistry::keep_only(State& state,
                                 const std::vector<plugins::PluginUiEntry>& renders) const {
  state.overlay_generation.reset();
  state.entries.clear();
  for (const auto& r : renders) {
    if (!is_kept_target(r.target)) continue;
    std::uint64_t generation = r.generation;
    if (generation == 0)
      generation = bus_.store(plugins::PluginRender{r.plugin_id, r.tile_id, r.target, r.html});
    // If `renders` names a key twice, the later one wins.
    state.entries[PluginUiKey{r.plugin_id, r.tile_id, r.target}] =
        Pending{.generation = generation};
  }
}

void PluginUiRegistry::replace_snapshot(const std::vector<plugins::PluginUiEntry>& renders) {
  auto state = state_.lock_ignoring_poison();
  keep_only(*state, renders);
}

namespace {

// The surfaces' lifecycle lock when there are surfaces (tests run without), so the registry's
// state and the open flyout are read as one.
std::expected<std::optional<surfaces::SurfaceManager::Locked>, surfaces::SurfaceError>
lock_lifecycle(surfaces::SurfaceManager* surfaces) {
  std::optional<surfaces::SurfaceManager::Locked> lifecycle;
  // Success with an empty optional means there are no surfaces, which callers treat as no open
  // flyout; an error comes only from a failed lock.
  if (!surfaces) return lifecycle;
  lifecycle.emplace(KORVEL_TRY(surfaces->lock()));
  return lifecycle;
}

}  // namespace

std::expected<void, surfaces::SurfaceError> PluginUiRegistry::resynchronise(
    surfaces::SurfaceManager* surfaces, const Emit& emit,
    const std::vector<plugins::PluginUiEntry>& renders, const SendFlyout& send_flyout) {
  std::optional<surfaces::SurfaceManager::Locked> lifecycle = KORVEL_TRY(lock_lifecycle(surfaces));
  auto state = state_.lock_ignoring_poison();
  keep_only(*state, renders);
  // Signalled before the flyout is sent, so the bar still learns of its items when that send
  // fails.
  if (std::any_of(state->entries.begin(), state->entries.end(),
                  [](const auto& e) { return for_bar(e.first); }))
    emit("bar", "plugin-ui-bar", "{}");
  if (!lifecycle || !(**lifecycle).flyout) return {};
  const surfaces::FlyoutState flyout = *(**lifecycle).flyout;
  FlyoutContent content = collect(*state, flyout.tile_id);
  if (!send_flyout(flyout, content))
    return std::unexpected(surfaces::SurfaceError::failed(
        "failed to deliver the flyout request: failed to replay plugin UI"));
  // Reached only after a successful send. On failure overlay_generation stays empty, as keep_only
  // left it, and overlay pulls return [].
  commit(*state, flyout.tile_id, flyout.generation);
  return {};
}

void PluginUiRegistry::deliver(surfaces::SurfaceManager* surfaces, webshell::Shell& shell,
                               std::span<const plugins::PluginEvent> events, bool signal_pages) {
  // Capturing the shell by reference is enough because the other overload calls the function only
  // before it returns.
  deliver(
      surfaces,
      [&shell](std::string label, std::string event, std::string payload) {
        shell.emit_to(std::move(label), std::move(event), std::move(payload));
      },
      events, signal_pages);
}

void PluginUiRegistry::deliver(surfaces::SurfaceManager* surfaces, const Emit& emit,
                               std::span<const plugins::PluginEvent> events, bool signal_pages) {
  auto locked = lock_lifecycle(surfaces);
  // Without the lifecycle lock the whole batch is left unapplied and the entries stay as they
  // were.
  if (!locked) {
    log::error(kRegistryTarget,
               "failed to deliver current plugin UI; reload the affected window if it stays stale",
               {{"error", locked.error().message()}});
    return;
  }
  std::optional<surfaces::SurfaceManager::Locked> lifecycle = std::move(*locked);
  auto state = state_.lock_ignoring_poison();
  auto& entries = state->entries;
  const std::uint64_t delivered = plugins::steady_clock_us();
  for (const auto& event : events) {
    if (const auto* added = std::get_if<plugins::PluginAdded>(&event)) {
      const auto& tiles = added->plugin.tiles;
      // A plugin can be added while it already has entries. If it had tiles a and b and now
      // declares a and c, b's entries go, a's stay, and c gets one with its first render.
      std::erase_if(entries, [&](const auto& e) {
        if (e.first.plugin_id != added->plugin.plugin_id) return false;
        return std::none_of(tiles.begin(), tiles.end(),
                            [&](const auto& t) { return t.id == e.first.tile_id; });
      });
      // The surviving entries count as untaken again, so both pages can pull them without waiting
      // for a new render.
      for (auto& [key, pending] : entries) {
        if (key.plugin_id == added->plugin.plugin_id) pending.to_bar = pending.to_overlay = false;
      }
    } else if (const auto* removed = std::get_if<plugins::PluginRemoved>(&event)) {
      std::erase_if(entries,
                    [&](const auto& e) { return e.first.plugin_id == removed->plugin_id; });
    } else if (const auto* render = std::get_if<plugins::PluginRender>(&event)) {
      if (!is_kept_target(render->target)) continue;
      const std::uint64_t generation =
          render->generation != 0 ? render->generation : bus_.store(*render);
      PluginUiKey key{render->plugin_id, render->tile_id, render->target};
      auto it = entries.find(key);
      Pending fresh{
          .generation = generation, .parsed_us = render->parsed_us, .delivered_us = delivered};
      // The same generation again, say a render already kept from a snapshot, leaves the flags
      // alone, so pages don't pull it twice. A different one replaces the whole Pending, which
      // clears both flags.
      if (it == entries.end()) {
        entries.emplace(std::move(key), fresh);
      } else if (it->second.generation != generation) {
        it->second = fresh;
      }
    }
  }
  // The entries are already updated here, so a later call that does signal also covers what this
  // one held back.
  if (!signal_pages) return;
  // Looks at the whole map and not just this batch, so items left from an earlier delivery cause
  // another signal.
  bool bar = std::any_of(entries.begin(), entries.end(),
                         [](const auto& e) { return for_bar(e.first) && !e.second.to_bar; });
  if (bar) emit("bar", "plugin-ui-bar", "{}");
  std::optional<surfaces::FlyoutState> flyout;
  if (lifecycle) flyout = current_flyout(**lifecycle, state->overlay_generation);
  if (flyout) {
    bool overlay = std::any_of(entries.begin(), entries.end(), [&](const auto& e) {
      return for_overlay(e.first) && !e.second.to_overlay &&
             matches_namespaced_tile(e.first, flyout->tile_id);
    });
    if (overlay)
      emit("overlay", "plugin-ui-overlay",
           "{\"generation\":" + std::to_string(flyout->generation) + "}");
  }
}

std::expected<std::string, surfaces::SurfaceError> PluginUiRegistry::take_json(
    surfaces::SurfaceManager* surfaces, std::string_view label) {
  // Answered before locking, so a poisoned lifecycle lock can't fail a pull from another window.
  if (label != "bar" && label != "overlay") return std::string("[]");
  std::optional<surfaces::SurfaceManager::Locked> lifecycle = KORVEL_TRY(lock_lifecycle(surfaces));
  auto state = state_.lock_ignoring_poison();
  std::vector<plugins::PullItem> items;
  const bool timing = timing_on();
  if (label == "bar") {
    for (auto& [key, pending] : state->entries) {
      if (!for_bar(key) || pending.to_bar) continue;
      // Marked under the same lock hold that writes the JSON; a render delivered afterwards
      // replaces the entry and is owed to the bar again.
      pending.to_bar = true;
      auto extras = taken_extras(pending, timing);
      // A tool waits for the bar's check of this render: the bar confirms it by number.
      if (key.target == RenderTarget::kTile && bus_.checks_requested(key.plugin_id))
        extras.generation = pending.generation;
      items.push_back({key, extras});
    }
    return bus_.ui_items_json(items);
  }
  std::optional<surfaces::FlyoutState> flyout;
  if (lifecycle) flyout = current_flyout(**lifecycle, state->overlay_generation);
  if (!flyout) return std::string("[]");
  for (auto& [key, pending] : state->entries) {
    if (!for_overlay(key) || pending.to_overlay || !matches_namespaced_tile(key, flyout->tile_id))
      continue;
    pending.to_overlay = true;
    auto extras = taken_extras(pending, timing);
    // Here the number is the flyout's generation, whereas a bar item carries that of its render;
    // the two must not be compared.
    extras.generation = flyout->generation;
    items.push_back({key, extras});
  }
  return bus_.ui_items_json(items);
}

// Ignores the taken flag but sets it, so a following take_json("bar") returns only what has
// changed since. It needs no lifecycle lock because it never looks at the flyout.
std::string PluginUiRegistry::get_json(std::string_view label) {
  if (label != "bar") return "[]";
  auto state = state_.lock_ignoring_poison();
  std::vector<plugins::PullItem> items;
  for (auto& [key, pending] : state->entries) {
    if (!for_bar(key)) continue;
    pending.to_bar = true;
    items.push_back({key, {}});
  }
  return bus_.ui_items_json(items);
}

// Clears the overlay flag on entries of other tiles too, before the tile test. If the send then
// fails, overlay_generation is untouched, so a flyout handed over earlier and still open can have
// its items pulled again.
FlyoutContent PluginUiRegistry::collect(State& state, std::string_view tile_key) const {
  FlyoutContent content;
  for (auto& [key, pending] : state.entries) {
    pending.to_overlay = false;
    if (!matches_namespaced_tile(key, tile_key)) continue;
    if (key.target == RenderTarget::kHover) content.hover = bus_.html(key);
    if (key.target == RenderTarget::kFlyout) content.flyout = bus_.html(key);
  }
  return content;
}

// Assigns the flag on every entry instead of only setting it, so tiles of a previous flyout become
// untaken. A render arriving later resets its own flag and is signalled under this generation.
void PluginUiRegistry::commit(State& state, std::string_view tile_key, std::uint64_t generation) {
  state.overlay_generation = generation;
  for (auto& [key, pending] : state.entries)
    pending.to_overlay = for_overlay(key) && matches_namespaced_tile(key, tile_key);
}

}  // namespace korvel::plugin_ui
