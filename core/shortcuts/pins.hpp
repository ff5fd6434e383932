// Pins: the ids of pinned shortcuts, derived from their sources, and the edits of the pin
// list. The edits never change the settings they are given; they return a changed copy for
// the caller to store through the settings service.
//
// Lives on any thread.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/config/model.hpp"
#include "core/shortcuts/error.hpp"

namespace korvel::shortcuts {

class ShortcutService;

// "sc-" and the upper 32 bits, in hexadecimal, of SipHash-1-3 (zero key) over the source
// text and one 0xFF byte. Equal texts give equal ids; nothing is normalised.
std::string pin_id(std::string_view source_text);
// The source text of a special item: "special:computer" or "special:trash".
std::string_view special_source_text(config::SpecialShortcut item);

// "sc-separator-<ns since the epoch>-<pid>-<counter>" in hexadecimal; the counter is
// process-wide, so two ids made in one process always differ.
std::string new_separator_id();
// The same at a given time, for tests.
std::string new_separator_id(std::chrono::system_clock::time_point now);

// How many of desktopId, path, url and special the entry carries.
int source_count(const config::ShortcutEntry& entry);

// Inserts the pin at `position` (appended when absent or past the end). Fails with
// AlreadyPinned when a pin with the same id exists.
[[nodiscard]] std::expected<config::KorvelConfig, ShortcutError> insert_pin(
    const config::KorvelConfig& settings, config::ShortcutEntry entry,
    std::optional<std::size_t> position);
// Removes every pin with this id; UnknownPin when there is none.
[[nodiscard]] std::expected<config::KorvelConfig, ShortcutError> remove_pins(
    const config::KorvelConfig& settings, std::string_view id);

struct PinRequest {
  std::optional<std::string> desktop_id;
  std::optional<std::string> path;
  std::optional<std::string> url;
  std::optional<config::SpecialShortcut> special;
  std::optional<std::string> label;
  bool separator = false;
};

// A new entry for the request, checked against the installed applications, the platform's
// view of the path, or the URL rule. A separator keeps its label and gets a fresh id; any
// other request needs exactly one source (InvalidSource otherwise).
[[nodiscard]] std::expected<config::ShortcutEntry, ShortcutError> new_pin(ShortcutService& service,
                                                                          PinRequest request);

}  // namespace korvel::shortcuts
