// The record of one emitted sample and the payload builders shared by the samplers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/providers/kind.hpp"

namespace korvel::providers {

// One emission of a sampler. JSON form: exactly key, kind, data, tsMs.
struct ProviderEvent {
  std::string key;
  ProviderKind kind;
  nlohmann::json data;
  std::uint64_t ts_ms = 0;  // wall-clock time when the reading finished
};
nlohmann::json provider_event_json(const ProviderEvent& event);

// Readings as the platform reports them, turned into payloads below.
struct CpuReading {
  float usage_percent = 0;
  std::vector<float> per_core;
  std::uint64_t frequency_mhz = 0;
};
struct MemoryReading {
  std::uint64_t used_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t swap_total_bytes = 0;
  std::uint64_t swap_free_bytes = 0;
};
struct DiskReading {
  std::string mount_point;  // raw bytes; not necessarily UTF-8
  std::string file_system;
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
};
enum class BatteryState : std::uint8_t { kCharging, kDischarging, kFull, kEmpty, kUnknown };
struct BatteryReading {
  float energy_wh = 0;         // current energy
  float full_energy_wh = 0;    // energy when full now
  float design_energy_wh = 0;  // energy when full as designed
  float energy_rate_w = 0;
  float voltage_v = 0;
  BatteryState state = BatteryState::kUnknown;
  std::optional<std::uint32_t> cycle_count;
  std::optional<float> time_to_empty_s;
  std::optional<float> time_to_full_s;
};

nlohmann::json cpu_payload(const CpuReading& reading);
nlohmann::json memory_payload(const MemoryReading& reading);
// Skips pseudo file systems and empty volumes; sorted by mount point (byte order).
nlohmann::json disk_payload(const std::vector<DiskReading>& disks);
nlohmann::json network_payload(std::uint64_t rx_per_sec, std::uint64_t tx_per_sec);
// {"batteries": [...]}, sorted as the battery order says.
nlohmann::json battery_payload(const std::vector<BatteryReading>& batteries);

// A 32-bit value as a JSON number, or null when it is not finite.
nlohmann::json finite_or_null(float value);

}  // namespace korvel::providers
