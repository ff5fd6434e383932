// The popup queue of the desktop services: the popups plugins have shown, oldest first, at
// most 50, with the rules for updating, evicting, dismissing and sweeping them. Plain data
// and functions; the caller holds the queue's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/desktop/error.hpp"
#include "core/audio/requests.hpp"
#include "core/json/record.hpp"
#include "core/plugins/session/client.hpp"

namespace korvel::app {

inline constexpr std::size_t kPopupQueueLimit = 50;
inline constexpr std::size_t kMaxPopupHtml = 524'288;
inline constexpr std::size_t kMaxPopupId = 128;

// The params of ui.popup.show.
struct PopupShow {
  std::string tile_id;
  std::string popup_id;
  std::string html;
  std::optional<std::uint32_t> ttl_ms;
  std::optional<audio::AudioSource> sound;
};

// The params of ui.popup.dismiss.
struct PopupId {
  std::string tile_id;
  std::string popup_id;
};

struct PopupEntry {
  std::string plugin_id;
  std::string tile_id;
  std::string popup_id;
  std::string html;
  std::optional<audio::AudioSource> sound;
  std::optional<std::uint32_t> ttl_ms;
  std::uint64_t instance_id = 0;
  std::uint64_t generation = 0;
  plugins::PluginSessionContext owner;
  bool shown = false;
};

struct PopupQueue {
  std::vector<PopupEntry> entries;
  std::uint64_t last_instance_id = 0;  // instance ids start at 1 and are never reused
};

extern const std::string_view kBadPopupRef;
extern const std::string_view kPopupHtmlTooLong;
extern const std::string_view kUnknownPopupMethod;
extern const std::string_view kPopupStateUnavailable;
extern const std::string_view kPopupNoLongerActive;
extern const std::string_view kPopupSessionEnded;
extern const std::string_view kAnnounceFailed;

bool session_ended(const plugins::PluginSessionContext& session);

// `tile_id` is one of `tile_ids` and `popup_id` is 1 to 128 bytes of ASCII letters, digits,
// ".", "_" and "-".
[[nodiscard]] std::expected<void, DesktopError> validate_popup_ref(
    const std::vector<std::string>& tile_ids, std::string_view tile_id, std::string_view popup_id);

// Reads params of ui.popup.show or ui.popup.dismiss; fails with the JSON reader's message.
[[nodiscard]] std::expected<PopupShow, DesktopError> read_popup_show(const nlohmann::json& params);
[[nodiscard]] std::expected<PopupId, DesktopError> read_popup_id(const nlohmann::json& params);

struct ShowOutcome {
  std::uint64_t instance_id = 0;
  std::optional<PopupEntry> evicted;  // made room for the new popup
};
// Updates the session's popup of the same (generation, tileId, popupId) in place, or appends
// a new one, first evicting the oldest never-shown entry (or the oldest of all) when full.
ShowOutcome upsert_popup(PopupQueue& queue, const plugins::PluginSessionContext& session,
                         PopupShow show);

// Removes and returns the entry of (generation, tileId, popupId), if any.
std::optional<PopupEntry> remove_popup(PopupQueue& queue, std::uint64_t generation,
                                       std::string_view tile_id, std::string_view popup_id);
std::optional<PopupEntry> remove_instance(PopupQueue& queue, std::uint64_t instance_id);

// The clean-up: removes every entry whose session ended, or every entry when popups are
// switched off; returns them in queue order.
std::vector<PopupEntry> sweep_popups(PopupQueue& queue, bool popups_enabled);

// The page's list: ManagedPopup objects of the entries whose session has not ended.
nlohmann::ordered_json managed_popups(const PopupQueue& queue);

// The params of ui.popup.event for `entry`.
nlohmann::json popup_event_params(const PopupEntry& entry, std::string_view state,
                                  std::string_view reason);

}  // namespace korvel::app

namespace korvel::json {

template <>
struct RecordTraits<app::PopupShow> {
  static constexpr std::string_view name = "PopupShow";
  static constexpr std::string_view doc = {};
  static constexpr auto fields = std::make_tuple(
      required_field("tileId", &app::PopupShow::tile_id),
      required_field("popupId", &app::PopupShow::popup_id),
      required_field("html", &app::PopupShow::html), field("ttlMs", &app::PopupShow::ttl_ms),
      field("sound", &app::PopupShow::sound));
};

template <>
struct RecordTraits<app::PopupId> {
  static constexpr std::string_view name = "PopupId";
  static constexpr std::string_view doc = {};
  static constexpr auto fields =
      std::make_tuple(required_field("tileId", &app::PopupId::tile_id),
                      required_field("popupId", &app::PopupId::popup_id));
};

}  // namespace korvel::json
