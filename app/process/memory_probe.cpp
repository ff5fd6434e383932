/*
 * Turns the probe variable into a Mode and writes the log lines that go with it. Parsing yields a
 * mode or an error, and announce_memory_probe logs that result and hands it back unchanged, so the
 * two calls can be chained. The recording function keeps no state and takes the mode from its
 * caller each time. One name table serves both parsing and logging, so the two spellings cannot
 * drift apart.
 */
#include "app/process/memory_probe.hpp"

#include <unistd.h>

#include <cstdlib>

#include "core/base/json_string.hpp"
#include "core/base/log.hpp"

namespace korvel::app {

namespace {

constexpr std::string_view kMemoryProbeTarget = "korvel::memory_probe";

struct Named {
  std::string_view name;
  Mode mode;
};
// kOff has no row, so mode_name returns an empty view for it and no text can select it.
constexpr Named kModes[] = {{"observe", Mode::kObserve},
                            {"no-events", Mode::kNoEvents},
                            {"no-state", Mode::kNoState},
                            {"no-dom", Mode::kNoDom},
                            {"no-clocks", Mode::kNoClocks}};

}  // namespace

std::string_view mode_name(Mode mode) {
  for (const auto& m : kModes)
    if (m.mode == mode) return m.name;
  return {};
}

std::expected<Mode, ProcessError> parse_memory_probe_value(std::optional<std::string_view> value) {
  if (!value) return Mode::kOff;
  // Checked before the names so that broken bytes get their own error: "obs\xff" gives
  // kProbeNotText, not kUnknownProbe.
  if (!base::is_valid_utf8(*value))
    return std::unexpected(ProcessError::of(ProcessError::Code::kProbeNotText));
  for (const auto& m : kModes)
    if (*value == m.name) return m.mode;
  return std::unexpected(ProcessError::of(ProcessError::Code::kUnknownProbe));
}

std::expected<Mode, ProcessError> parse_memory_probe_mode() {
  const char* value = std::getenv("ZIZEZU_ZOVAZI_ZIVER");
  // A string_view must not be built from a null pointer, so an unset variable becomes nullopt. A
  // variable set to nothing stays "" and is rejected as unknown.
  return parse_memory_probe_value(value ? std::optional<std::string_view>(value) : std::nullopt);
}

std::expected<Mode, ProcessError> announce_memory_probe(std::expected<Mode, ProcessError> parsed) {
  if (!parsed) {
    log::error("korvel", "invalid memory probe; unset ZIZEZU_ZOVAZI_ZIVER and restart",
               {{"error", parsed.error().message()}});
    return parsed;
  }
  if (*parsed != Mode::kOff) {
    log::warn("korvel",
              "memory probe enabled for this process; unset ZIZEZU_ZOVAZI_ZIVER and restart for "
              "normal operation",
              {{"app_pid", static_cast<std::int64_t>(::getpid())}, {"mode", mode_name(*parsed)}});
  }
  return parsed;
}

void record_memory_probe_flyout(Mode mode, std::string_view phase, std::uint64_t generation,
                                std::optional<std::string_view> tile) {
  if (mode == Mode::kOff || !log::enabled(log::Level::kInfo, kMemoryProbeTarget)) return;
  const auto pid = static_cast<std::int64_t>(::getpid());
  // The two branches differ only in the tile field, which is left out when there is no tile rather
  // than logged as empty.
  if (tile) {
    log::emit(log::Level::kInfo, kMemoryProbeTarget, "memory probe flyout",
              {{"app_pid", pid},
               {"mode", mode_name(mode)},
               {"phase", phase},
               {"generation", generation},
               {"tile", *tile}});
  } else {
    log::emit(log::Level::kInfo, kMemoryProbeTarget, "memory probe flyout",
              {{"app_pid", pid},
               {"mode", mode_name(mode)},
               {"phase", phase},
               {"generation", generation}});
  }
}

}  // namespace korvel::app
