// Statuses, snapshots and tile actions, the status tracker and the status watch.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/base/log.hpp"
#include "core/plugins/supervisor_state.hpp"

namespace korvel::plugins {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using Json = nlohmann::json;

Json plugin_status_to_json(PluginStatus status) { return std::string(plugin_status_name(status)); }

Json plugin_status_schema(korvel::json::SchemaContext& ctx) {
  constexpr std::string_view kName = "PluginStatus";
  // The definition is added once per context; later calls only return the reference. "deactivated"
  // stands apart from the other four names because it carries its own description.
  if (!ctx.has_definition(kName)) {
    ctx.reserve(kName);
    ctx.define(
        kName,
        Json{{"description", "Lifecycle state of a supervised plugin."},
             {"oneOf",
              Json::array(
                  {Json{{"type", "string"}, {"enum", {"starting", "running", "failed", "stopped"}}},
                   Json{{"type", "string"},
                        {"const", "deactivated"},
                        {"description",
                         "Switched off by the user (`pluginsDeactivated` in the config): "
                         "no\nprocess runs, the installation is untouched, and it stays "
                         "this way\nacross restarts until the id is removed from that "
                         "list. Distinct from\n[`PluginStatus::Stopped`], which is a "
                         "plugin that WAS running and\nended."}}})}});
  }
  return ctx.reference(kName);
}

// Merges three tables with a fixed precedence: registered plugins first, then deactivated ones,
// then ids known only by a status. The registry and the deactivated table are copied under their
// own locks, one after the other, so neither lock is held while another is taken. An id may move
// between tables in the meantime and appear in two copies; the listed() checks keep the first.
std::vector<PluginSnapshot> snapshot_plugins(const PluginSupervisor& supervisor) {
  auto& state = supervisor.state();
  std::vector<PluginSnapshot> registered;
  {
    auto registry = state.registry.lock_ignoring_poison();
    for (const auto& [id, entry] : *registry)
      registered.push_back({id, entry.folder, entry.manifest, std::nullopt});
  }
  std::vector<PluginSnapshot> deactivated;
  {
    auto records = state.deactivated.lock_ignoring_poison();
    for (const auto& [id, record] : *records)
      deactivated.push_back({id, record.folder, record.manifest, std::nullopt});
  }
  auto statuses = state.statuses.lock_ignoring_poison();
  std::vector<PluginSnapshot> out;
  auto listed = [&out](std::string_view id) {
    return std::ranges::any_of(out, [&](const PluginSnapshot& s) { return s.id == id; });
  };
  for (auto& snapshot : registered) {
    // A registered plugin without a status entry keeps the snapshot's default status and no error.
    if (auto it = statuses->find(snapshot.id); it != statuses->end()) {
      snapshot.status = it->second.status;
      snapshot.error = it->second.error;
    }
    out.push_back(std::move(snapshot));
  }
  for (auto& snapshot : deactivated) {
    // A leftover status entry does not override this: once the id is listed as deactivated, the
    // last loop skips it.
    if (listed(snapshot.id)) continue;
    snapshot.status = PluginStatus::kDeactivated;
    out.push_back(std::move(snapshot));
  }
  for (const auto& [id, entry] : *statuses) {
    if (listed(id)) continue;
    // With no record left for the id, folder and manifest stay empty.
    out.push_back({id, std::nullopt, std::nullopt, entry.error, entry.status});
  }
  std::ranges::sort(out, {}, &PluginSnapshot::id);
  return out;
}

std::vector<PluginDescriptor> plugin_records(const PluginSupervisor& supervisor) {
  std::vector<PluginDescriptor> out;
  // The lock is held until all descriptors are built, as they are made from manifests inside the
  // registry. Deactivated plugins are not included.
  auto registry = supervisor.state().registry.lock_ignoring_poison();
  for (const auto& [id, entry] : *registry) out.push_back(plugin_descriptor(entry.manifest));
  return out;
}

// ---- PluginActionError ----

PluginActionError PluginActionError::message_text(std::string text) {
  // The free text travels in the plugin field, from which message() returns it unchanged.
  return {Kind::kMessage, std::move(text), {}, {}, {}};
}
PluginActionError PluginActionError::not_registered(std::string id) {
  return {Kind::kNotRegistered, std::move(id), {}, {}, {}};
}
PluginActionError PluginActionError::not_running(std::string id) {
  return {Kind::kNotRunning, std::move(id), {}, {}, {}};
}
PluginActionError PluginActionError::busy(std::string id) {
  return {Kind::kBusy, std::move(id), {}, {}, {}};
}
PluginActionError PluginActionError::deactivated(std::string id) {
  return {Kind::kDeactivated, std::move(id), {}, {}, {}};
}

std::string PluginActionError::message() const {
  switch (kind) {
    case Kind::kMessage: return plugin;
    case Kind::kNotRegistered: return "no plugin with id \"" + plugin + "\" is registered";
    case Kind::kNotRunning: return "plugin \"" + plugin + "\" is not running";
    case Kind::kBusy:
      return "plugin \"" + plugin + "\" is busy and did not accept the action; try again";
    case Kind::kUnknownTile: {
      std::string list;
      // Declared tiles "a" and "b" give "a, b"; with none declared, the sentence ends after the
      // colon.
      for (std::size_t i = 0; i < declared.size(); ++i) {
        if (i) list += ", ";
        list += declared[i];
      }
      return "plugin \"" + plugin + "\" has no tile \"" + tile + "\"; declared tiles: " + list;
    }
    case Kind::kDeactivated:
      return "plugin \"" + plugin +
             "\" is deactivated: remove it from \"pluginsDeactivated\" in config.json to run it "
             "again";
    case Kind::kUnacknowledged:
      return "plugin \"" + plugin + "\" did not acknowledge the action within " +
             std::to_string(waited.count()) + "s; outcome unknown, query state before retrying";
  }
  // Reached only if kind matches none of the cases above.
  return plugin;
}

// Delivers an action to a plugin's control channel and waits for its acknowledgement. The
// arguments are taken by value because the coroutine uses them after it has been suspended.
asio::awaitable<std::expected<void, PluginActionError>> send_tile_action(
    PluginSupervisor supervisor, std::string plugin_id, std::string tile_id, std::string action,
    std::optional<Json> value) {
  // Copied out of the registry so that the lock is released before the co_await below; a lock held
  // across it would block other users of the registry for the whole wait.
  std::optional<ControlSender> control;
  {
    auto registry = supervisor.state().registry.lock_ignoring_poison();
    auto it = registry->find(plugin_id);
    if (it == registry->end())
      co_return std::unexpected(PluginActionError::not_registered(plugin_id));
    const auto& tiles = it->second.manifest.manifest.tiles;
    if (std::ranges::none_of(tiles, [&](const PluginTileDef& t) { return t.id == tile_id; })) {
      PluginActionError error{PluginActionError::Kind::kUnknownTile,
                              plugin_id,
                              tile_id,
                              tile_ids(it->second.manifest.manifest),
                              {}};
      co_return std::unexpected(std::move(error));
    }
    control = it->second.control;
  }
  // The sending half goes with the action and the receiving half stays here, so the
  // acknowledgement can only belong to this action.
  auto reply = base::make_oneshot<TileAck>();
  // Does not wait for room: a full queue is reported as busy and can be tried again, while any
  // other refusal means that the plugin no longer takes actions.
  auto offered = control->try_send(
      TileAction{tile_id, std::move(action), std::move(value), std::move(reply.first)});
  if (!offered) {
    if (offered.error() == base::ChannelError::kFull)
      co_return std::unexpected(PluginActionError::busy(plugin_id));
    co_return std::unexpected(PluginActionError::not_running(plugin_id));
  }
  // Drops this copy of the sender before the wait, so a caller waiting for an acknowledgement does
  // not keep the control channel open.
  control.reset();
  const auto limit = supervisor.state().timings.action_timeout;
  auto acked = co_await reply.second.wait_for(limit);
  if (acked) co_return std::expected<void, PluginActionError>{};
  // The action was accepted, so a timeout leaves its outcome unknown. Any other error means that
  // the reply can no longer come, and it is reported as not running.
  if (acked.error() == base::ChannelError::kTimedOut) {
    // The cast drops fractions of a second: a limit of 2500 ms is reported as 2s.
    PluginActionError error{PluginActionError::Kind::kUnacknowledged,
                            plugin_id,
                            {},
                            {},
                            std::chrono::duration_cast<std::chrono::seconds>(limit)};
    co_return std::unexpected(std::move(error));
  }
  co_return std::unexpected(PluginActionError::not_running(plugin_id));
}

// ---- Status tracking and waiting ----

asio::awaitable<void> run_status_tracker(PluginEventReceiver events,
                                         std::shared_ptr<SupervisorState> state) {
  for (;;) {
    auto next = co_await events.recv();
    if (!next) {
      // Lag is not fatal. The skipped events are not recovered, so an entry may keep an old status
      // until the next event for its id.
      if (next.error().kind == base::ChannelError::kLagged) {
        log::warn("korvel_core::plugins::status",
                  "plugin status tracker lagged; some updates were missed",
                  {{"skipped", next.error().missed}});
        continue;
      }
      co_return;  // the bus is gone
    }
    const PluginEvent& event = **next;
    if (const auto* status = std::get_if<PluginStatusChanged>(&event)) {
      auto map = state->statuses.lock_ignoring_poison();
      // Replaces the whole entry, so the error of an earlier failure disappears when a later
      // status arrives without one.
      map->insert_or_assign(status->plugin_id, StatusEntry{status->status, status->error});
    } else if (const auto* removed = std::get_if<PluginRemoved>(&event)) {
      auto map = state->statuses.lock_ignoring_poison();
      if (auto it = map->find(removed->plugin_id); it != map->end()) map->erase(it);
    }
  }
}

StatusWatch watch_status(const PluginEventBus& bus, std::string plugin_id) {
  // The subscription begins here, not when the wait starts. Take the watch before triggering a
  // start, and events sent in between are still received.
  return StatusWatch{std::move(plugin_id), bus.subscribe()};
}

// Waits for a status that settles a start: running, failed or deactivated, or the plugin's
// removal. Starting and stopped do not settle it. An unsettled outcome returns last_seen as it was
// passed in, even if other statuses went by during the wait.
asio::awaitable<StatusOutcome> await_terminal_status(StatusWatch watch, Clock::duration timeout,
                                                     PluginStatus last_seen, StatusFrom from,
                                                     std::function<bool()> no_start) {
  constexpr auto kNoStartLook = std::chrono::milliseconds(50);
  // With StatusFrom::kNewStart, statuses count only after a starting event. For running, starting,
  // failed the first is skipped and the wait settles on failed; with kAny it settles on running.
  bool started = from == StatusFrom::kAny;
  if (last_seen == PluginStatus::kDeactivated)
    co_return StatusOutcome{true, PluginStatus::kDeactivated, std::nullopt};
  const auto deadline = Clock::now() + timeout;
  const StatusOutcome unsettled{false, last_seen, std::nullopt};
  for (;;) {
    // Checked before each receive, since a change in what no_start reports sends no event that
    // would wake this wait.
    if (no_start && no_start()) co_return unsettled;
    // Clamped so that a deadline already passed gives a zero wait and not a negative one.
    auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
    // With 120 ms left and no events, the waits are about 50, 50 and 20 ms. The last is not
    // sliced, so its timeout is the real deadline.
    const bool sliced = no_start && left > kNoStartLook;
    auto next = co_await watch.events.recv_for(sliced ? Clock::duration(kNoStartLook) : left);
    if (!next) {
      switch (next.error().kind) {
        case base::ChannelError::kTimedOut:
          // Only a slice has run out; go round to ask no_start again.
          if (sliced) continue;
          co_return unsettled;
        case base::ChannelError::kLagged:
          log::debug("korvel_core::plugins::await_status", "status watch lagged",
                     {{"skipped", next.error().missed}, {"plugin", watch.plugin_id}});
          // If the settling event was among the lost ones, the wait goes on for a later one or
          // until the deadline.
          continue;
        default: co_return unsettled;  // the deadline, or the bus is gone
      }
    }
    const PluginEvent& event = **next;
    if (const auto* status = std::get_if<PluginStatusChanged>(&event)) {
      if (status->plugin_id != watch.plugin_id) continue;
      if (status->status == PluginStatus::kStarting) started = true;
      if (status->status == PluginStatus::kStarting || status->status == PluginStatus::kStopped)
        continue;
      // Deactivation passes even before a new start has been seen, because no start needs to
      // follow it.
      if (!started && status->status != PluginStatus::kDeactivated) continue;
      co_return StatusOutcome{true, status->status, status->error};
    }
    if (const auto* removed = std::get_if<PluginRemoved>(&event)) {
      // Removal settles the wait whether or not a start was seen, and is reported as stopped, a
      // status that does not settle it when it arrives as an ordinary event.
      if (removed->plugin_id == watch.plugin_id)
        co_return StatusOutcome{true, PluginStatus::kStopped, std::nullopt};
    }
  }
}

}  // namespace korvel::plugins
