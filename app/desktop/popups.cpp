/*
 * Keeps the desktop's popup queue as a plain vector in order of arrival and builds the JSON that
 * describes it. A request's params are read into a record, and its ids are checked by a separate
 * call; upsert_popup then updates the matching entry or appends one. An entry leaves by eviction,
 * by identity, by instance id or in a sweep, and each of these hands it back so the caller can
 * still report on it. Two keys are in use: generation with tile and popup id for the plugin's
 * side, and the instance id for one particular entry.
 */
#include "app/desktop/popups.hpp"

#include <algorithm>

#include "core/json/record_tree.hpp"

namespace korvel::app {

using nlohmann::json;

// The 128 here and in kMaxPopupId must change together.
const std::string_view kBadPopupRef =
    "popup needs a declared tileId and a 1\u2013128 character popupId using letters, digits, "
    "'.', '_' or '-'";
// kMaxPopupHtml is 524,288 bytes, and 524,288 / 1024 gives the 512 in this text.
const std::string_view kPopupHtmlTooLong = "popup HTML exceeds 512 KiB; shorten the content";
const std::string_view kUnknownPopupMethod =
    "unknown popup method; use ui.popup.show or ui.popup.dismiss";
const std::string_view kPopupStateUnavailable = "popup state unavailable";
const std::string_view kPopupNoLongerActive = "popup is no longer active";
const std::string_view kPopupSessionEnded = "popup's plugin session ended; open its current tile";
const std::string_view kAnnounceFailed = "could not announce updated popups";

bool session_ended(const plugins::PluginSessionContext& session) {
  return session.handle.stop.cancelled();
}

std::expected<void, DesktopError> validate_popup_ref(const std::vector<std::string>& tile_ids,
                                                     std::string_view tile_id,
                                                     std::string_view popup_id) {
  bool declared = std::find(tile_ids.begin(), tile_ids.end(), tile_id) != tile_ids.end();
  // The empty check is needed because all_of holds for an empty range. The size counts bytes, so
  // 128 passes and 129 fails.
  bool id_ok = !popup_id.empty() && popup_id.size() <= kMaxPopupId &&
               std::all_of(popup_id.begin(), popup_id.end(), [](char c) {
                 // Explicit ranges keep the test independent of the locale, and each byte of a
                 // non-ASCII UTF-8 character fails it.
                 return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
               });
  if (!declared || !id_ok)
    return std::unexpected(DesktopError::of(DesktopError::Code::kBadPopupRef));
  return {};
}

std::expected<PopupShow, DesktopError> read_popup_show(const json& params) {
  // This settles only the shape of the params; the rules for the ids are in validate_popup_ref.
  auto show = ::korvel::json::from_tree<PopupShow>(params);
  if (!show) return std::unexpected(DesktopError::failed(std::move(show).error()));
  return std::move(*show);
}

std::expected<PopupId, DesktopError> read_popup_id(const json& params) {
  auto id = ::korvel::json::from_tree<PopupId>(params);
  if (!id) return std::unexpected(DesktopError::failed(std::move(id).error()));
  return std::move(*id);
}

namespace {

// The closure copies the string_views, not their characters, so it must be used up before the
// strings behind them are moved or destroyed.
auto same_identity(std::uint64_t generation, std::string_view tile_id, std::string_view popup_id) {
  return [=](const PopupEntry& e) {
    return e.generation == generation && e.tile_id == tile_id && e.popup_id == popup_id;
  };
}

}  // namespace

ShowOutcome upsert_popup(PopupQueue& queue, const plugins::PluginSessionContext& session,
                         PopupShow show) {
  auto& entries = queue.entries;
  // The search finishes before any field of `show` is moved, as the predicate still points into
  // its strings.
  auto found = std::find_if(entries.begin(), entries.end(),
                            same_identity(session.generation, show.tile_id, show.popup_id));
  if (found != entries.end()) {
    // An update keeps the entry's position, instance id and shown flag. Sound and ttl are replaced
    // even when absent: a popup shown with ttl 5000 and then without one ends up with none.
    found->tile_id = std::move(show.tile_id);
    found->popup_id = std::move(show.popup_id);
    found->html = std::move(show.html);
    found->sound = std::move(show.sound);
    found->ttl_ms = show.ttl_ms;
    return {found->instance_id, std::nullopt};
  }
  ShowOutcome out;
  // One eviction is enough because each call adds at most one entry: 50 drops to 49, and the
  // append makes 50 again.
  if (entries.size() >= kPopupQueueLimit) {
    // Entries are appended at the back, so the first match from the front is the oldest one not
    // yet shown. If all were shown, the front entry goes.
    auto victim =
        std::find_if(entries.begin(), entries.end(), [](const PopupEntry& e) { return !e.shown; });
    if (victim == entries.end()) victim = entries.begin();
    // The entry must be moved out before erase, which destroys it and invalidates the iterator.
    out.evicted = std::move(*victim);
    entries.erase(victim);
  }
  // Incrementing first makes the first id 1. The counter does not go back on removal, so a late
  // request for a removed instance cannot hit a newer popup.
  out.instance_id = ++queue.last_instance_id;
  entries.push_back(PopupEntry{.plugin_id = session.plugin_id,
                               .tile_id = std::move(show.tile_id),
                               .popup_id = std::move(show.popup_id),
                               .html = std::move(show.html),
                               .sound = std::move(show.sound),
                               .ttl_ms = show.ttl_ms,
                               .instance_id = out.instance_id,
                               .generation = session.generation,
                               .owner = session,
                               .shown = false});
  return out;
}

std::optional<PopupEntry> remove_popup(PopupQueue& queue, std::uint64_t generation,
                                       std::string_view tile_id, std::string_view popup_id) {
  auto& entries = queue.entries;
  auto found =
      std::find_if(entries.begin(), entries.end(), same_identity(generation, tile_id, popup_id));
  if (found == entries.end()) return std::nullopt;
  PopupEntry removed = std::move(*found);
  entries.erase(found);
  return removed;
}

// Instance ids are unique across the queue, so no generation is needed to tell sessions apart.
std::optional<PopupEntry> remove_instance(PopupQueue& queue, std::uint64_t instance_id) {
  auto& entries = queue.entries;
  auto found = std::find_if(entries.begin(), entries.end(),
                            [&](const PopupEntry& e) { return e.instance_id == instance_id; });
  if (found == entries.end()) return std::nullopt;
  PopupEntry removed = std::move(*found);
  entries.erase(found);
  return removed;
}

std::vector<PopupEntry> sweep_popups(PopupQueue& queue, bool popups_enabled) {
  std::vector<PopupEntry> removed, kept;
  // Each entry is moved to one of two lists, which keeps the order in both: with A and C ended and
  // B live, A and C are returned and B stays.
  for (auto& e : queue.entries) {
    if (!popups_enabled || session_ended(e.owner)) {
      removed.push_back(std::move(e));
    } else {
      kept.push_back(std::move(e));
    }
  }
  // The old vector holds only moved-from entries by now, so it has to be replaced as a whole.
  queue.entries = std::move(kept);
  return removed;
}

nlohmann::ordered_json managed_popups(const PopupQueue& queue) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& e : queue.entries) {
    // An ended session's entry is only hidden here; it stays in the queue until it is swept or
    // otherwise removed.
    if (session_ended(e.owner)) continue;
    nlohmann::ordered_json m;
    m["instanceId"] = e.instance_id;
    m["generation"] = e.generation;
    m["pluginId"] = e.plugin_id;
    m["tileId"] = e.tile_id;
    m["popupId"] = e.popup_id;
    m["html"] = e.html;
    // A missing ttl is written as null, so the key is present in each object.
    m["ttlMs"] = e.ttl_ms ? nlohmann::ordered_json(*e.ttl_ms) : nlohmann::ordered_json(nullptr);
    if (e.sound) {
      m["sound"] = {{"root", e.sound->root == audio::AudioRoot::kPlugin ? "plugin" : "data"},
                    {"path", e.sound->path}};
    } else {
      m["sound"] = nullptr;
    }
    out.push_back(std::move(m));
  }
  return out;
}

json popup_event_params(const PopupEntry& entry, std::string_view state, std::string_view reason) {
  // The ids and state strings are copied into the JSON, so the result outlives `entry`, which may
  // already have left the queue.
  return {{"tileId", entry.tile_id},
          {"popupId", entry.popup_id},
          {"instanceId", entry.instance_id},
          {"state", state},
          {"reason", reason}};
}

}  // namespace korvel::app
