// The memory probe: a diagnostic mode chosen per process through ZIZEZU_ZOVAZI_ZIVER, read
// once at start-up and fixed for the life of the process.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/process/error.hpp"

namespace korvel::app {

enum class Mode : std::uint8_t { kOff, kObserve, kNoEvents, kNoState, kNoDom, kNoClocks };

// The mode's name as the variable spells it ("observe", …); empty for kOff.
std::string_view mode_name(Mode mode);

// Reads ZIZEZU_ZOVAZI_ZIVER: unset is off; anything but one of the five exact names
// (empty, other letter case, surrounding blanks) is an error with the text to show.
[[nodiscard]] std::expected<Mode, ProcessError> parse_memory_probe_mode();
// The same for a given value (nullopt: unset).
[[nodiscard]] std::expected<Mode, ProcessError> parse_memory_probe_value(
    std::optional<std::string_view> value);

// Start-up's handling of the parsed value: an error is logged at ERROR and returned (the
// caller stops with it); an enabled mode is announced with a WARN; off logs nothing.
[[nodiscard]] std::expected<Mode, ProcessError> announce_memory_probe(
    std::expected<Mode, ProcessError> parsed);

// One INFO line per step in the life of a flyout while the probe is on; a no-op when off.
void record_memory_probe_flyout(Mode mode, std::string_view phase, std::uint64_t generation,
                                std::optional<std::string_view> tile);

}  // namespace korvel::app
