/*
 * Builds the JSON payloads for cpu, memory, disk, network and battery from plain readings, and
 * maps provider kinds to their names, availability and default intervals. The functions keep no
 * state between calls. Floats reach the JSON through finite_or_null, so a ratio without meaning
 * shows as null. Disks and batteries are filtered or converted first, then sorted, then written
 * out, which matters to a caller that compares one payload with the last.
 */
#include "core/providers/data.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "core/base/json_string.hpp"

namespace korvel::providers {

using Json = nlohmann::json;

std::string_view kind_name(ProviderKind kind) {
  switch (kind) {
    case ProviderKind::kCpu: return "cpu";
    case ProviderKind::kMemory: return "memory";
    case ProviderKind::kDisk: return "disk";
    case ProviderKind::kNetwork: return "network";
    case ProviderKind::kBattery: return "battery";
    case ProviderKind::kMedia: return "media";
    case ProviderKind::kAudio: return "audio";
  }
  return "cpu";
}

// Searches through kind_name, so the names are spelled in one place. The match is case-sensitive
// and an unknown name gives nothing.
std::optional<ProviderKind> kind_from_name(std::string_view name) {
  for (auto kind : kAllProviderKinds) {
    if (kind_name(kind) == name) return kind;
  }
  return std::nullopt;
}

// Media and audio keep their names and default intervals but are left out of the available list.
bool is_available(ProviderKind kind) {
  return kind != ProviderKind::kMedia && kind != ProviderKind::kAudio;
}

std::vector<std::string> available_provider_kinds() {
  std::vector<std::string> out;
  for (auto kind : kAllProviderKinds) {
    if (is_available(kind)) out.emplace_back(kind_name(kind));
  }
  return out;
}

std::uint64_t default_interval_ms(ProviderKind kind) {
  switch (kind) {
    case ProviderKind::kCpu: return 2000;
    case ProviderKind::kMemory: return 2000;
    case ProviderKind::kDisk: return 30000;
    case ProviderKind::kNetwork: return 2000;
    case ProviderKind::kBattery: return 5000;
    case ProviderKind::kMedia: return 1000;
    case ProviderKind::kAudio: return 500;
  }
  return 2000;
}

// Kind and interval together identify a sampler, as in cpu:2000, so one kind at two rates has two
// keys.
std::string sampler_key(ProviderKind kind, std::uint64_t interval_ms) {
  return fmt::format("{}:{}", kind_name(kind), interval_ms);
}

Json provider_event_json(const ProviderEvent& event) {
  return Json{{"key", event.key},
              {"kind", std::string(kind_name(event.kind))},
              {"data", event.data},
              {"tsMs", event.ts_ms}};
}

Json finite_or_null(float value) {
  // JSON has no spelling for NaN or infinity, so null stands for both.
  if (!std::isfinite(value)) return nullptr;
  // Written as the shortest decimal that reads back as the same 32-bit value, not as the
  // longer expansion of its 64-bit widening.
  auto text = fmt::format("{}", value);
  // For 0.1f the text is 0.1, which parses to the double 0.1; a direct cast would print as
  // 0.10000000149011612.
  return std::strtod(text.c_str(), nullptr);
}

namespace {

// A whole of zero counts as 0 percent instead of dividing by zero. The quotient is taken in double
// because byte counts can exceed the 24 bits a float holds exactly.
float percent_of(std::uint64_t part, std::uint64_t whole) {
  if (whole == 0) return 0;
  return static_cast<float>(static_cast<double>(part) / static_cast<double>(whole) * 100.0);
}

// Text that is already valid passes untouched. Otherwise it makes a round trip through a JSON
// string literal, whose parse yields valid UTF-8; by default nlohmann's dump throws on a string
// that is not.
std::string valid_utf8(const std::string& raw) {
  if (base::is_valid_utf8(raw)) return raw;
  std::string literal;
  base::append_json_string(literal, raw);
  return Json::parse(literal).get<std::string>();
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares the whole name without regard to ASCII case, so TMPFS is skipped while a name that
// merely contains tmpfs is kept.
bool pseudo_file_system(std::string_view type) {
  static constexpr std::string_view kSkipped[] = {"proc",     "devfs",    "ramfs",      "sysfs",
                                                  "tmpfs",    "autofs",   "overlay",    "devtmpfs",
                                                  "efivarfs", "squashfs", "fuse.portal"};
  std::string lower;
  for (char c : type) lower.push_back(ascii_lower(c));
  return std::find(std::begin(kSkipped), std::end(kSkipped), lower) != std::end(kSkipped);
}

std::string_view state_name(BatteryState state) {
  switch (state) {
    case BatteryState::kCharging: return "charging";
    case BatteryState::kDischarging: return "discharging";
    case BatteryState::kFull: return "full";
    case BatteryState::kEmpty: return "empty";
    case BatteryState::kUnknown: return "unknown";
  }
  return "unknown";
}

// Limits the ratio to between 0 and 100 percent: 52 of 50 gives 100, and so does a positive part
// over zero. Zero over zero is NaN, which is returned before the clamp so that the payload shows
// null.
float ratio_percent(float part, float whole) {
  float r = part / whole;
  if (std::isnan(r)) return r;
  return std::clamp(r, 0.0f, 1.0f) * 100.0f;
}

// The battery record before it becomes JSON, with the values the order compares.
struct Battery {
  float charge;
  float health;
  std::optional<std::uint32_t> cycles;
  BatteryState state;
  bool charging;
  std::optional<float> till_empty_ms;
  std::optional<float> till_full_ms;
  float power;
  float voltage;
};

// A total order even for NaN, which takes a place at one end of the range. Plain < is false both
// ways for NaN and would break the ordering std::stable_sort requires.
std::strong_ordering total(float a, float b) { return std::strong_order(a, b); }

// A missing value sorts before a present one, and two missing values are equal. The built-in <=>
// of optional<float> gives only a partial ordering.
std::strong_ordering optional_total(const std::optional<float>& a, const std::optional<float>& b) {
  if (a.has_value() != b.has_value()) return a.has_value() <=> b.has_value();
  if (!a) return std::strong_ordering::equal;
  return total(*a, *b);
}

// The first field that differs decides. The state goes by its position in the enum, so charging
// comes before discharging at equal charge, health and cycles.
std::strong_ordering compare(const Battery& a, const Battery& b) {
  if (auto c = total(a.charge, b.charge); c != 0) return c;
  if (auto c = total(a.health, b.health); c != 0) return c;
  if (auto c = a.cycles <=> b.cycles; c != 0) return c;  // none first
  if (auto c = a.state <=> b.state; c != 0) return c;
  if (auto c = a.charging <=> b.charging; c != 0) return c;
  if (auto c = optional_total(a.till_empty_ms, b.till_empty_ms); c != 0) return c;
  if (auto c = optional_total(a.till_full_ms, b.till_full_ms); c != 0) return c;
  if (auto c = total(a.power, b.power); c != 0) return c;
  return total(a.voltage, b.voltage);
}

Json optional_number(const std::optional<float>& v) {
  return v ? finite_or_null(*v) : Json(nullptr);
}

}  // namespace

Json cpu_payload(const CpuReading& reading) {
  // Created as an array so that a reading without cores gives [] and not null.
  Json per_core = Json::array();
  for (float v : reading.per_core) per_core.push_back(finite_or_null(v));
  return Json{{"usagePercent", finite_or_null(reading.usage_percent)},
              {"perCore", std::move(per_core)},
              {"coreCount", reading.per_core.size()},
              {"frequencyMhz", reading.frequency_mhz}};
}

Json memory_payload(const MemoryReading& r) {
  // Free swap above the total would wrap the unsigned subtraction to a huge number, so that case
  // gives 0.
  std::uint64_t swap_used =
      r.swap_total_bytes > r.swap_free_bytes ? r.swap_total_bytes - r.swap_free_bytes : 0;
  return Json{{"usedBytes", r.used_bytes},
              {"totalBytes", r.total_bytes},
              {"usagePercent", finite_or_null(percent_of(r.used_bytes, r.total_bytes))},
              {"swapUsedBytes", swap_used},
              {"swapTotalBytes", r.swap_total_bytes}};
}

Json disk_payload(const std::vector<DiskReading>& disks) {
  std::vector<std::pair<std::string, Json>> kept;
  for (const auto& d : disks) {
    // Skipping empty volumes also keeps a zero divisor out of the usage calculation below.
    if (d.total_bytes == 0 || pseudo_file_system(d.file_system)) continue;
    // With 100 bytes in total and 25 available this is 75, hence 75 percent; available space above
    // the total counts as nothing used.
    std::uint64_t used = d.total_bytes > d.available_bytes ? d.total_bytes - d.available_bytes : 0;
    auto mount = valid_utf8(d.mount_point);
    float usage =
        static_cast<float>(static_cast<double>(used) / static_cast<double>(d.total_bytes) * 100.0);
    kept.emplace_back(mount, Json{{"mountPoint", mount},
                                  {"usedBytes", used},
                                  {"totalBytes", d.total_bytes},
                                  {"usagePercent", finite_or_null(usage)}});
  }
  // Sorts on the cleaned mount point; stability keeps disks with the same mount point in reading
  // order.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  Json out = Json::array();
  for (auto& [mount, record] : kept) out.push_back(std::move(record));
  return out;
}

Json network_payload(std::uint64_t rx_per_sec, std::uint64_t tx_per_sec) {
  return Json{{"rxBytesPerSec", rx_per_sec}, {"txBytesPerSec", tx_per_sec}};
}

Json battery_payload(const std::vector<BatteryReading>& readings) {
  // The 32-bit reciprocal of 0.001, as the time conversion has always multiplied by.
  constexpr float kMsPerSecond = 999.99994f;
  std::vector<Battery> list;
  for (const auto& r : readings) {
    Battery b;
    // Charge is measured against what the battery holds when full now, health against its design:
    // 30 Wh now, 40 when full and 50 by design give 75 and 80 percent.
    b.charge = ratio_percent(r.energy_wh, r.full_energy_wh);
    b.health = ratio_percent(r.full_energy_wh, r.design_energy_wh);
    b.cycles = r.cycle_count;
    b.state = r.state;
    b.charging = r.state == BatteryState::kCharging;
    // An unknown time stays absent here and becomes null in the payload, distinct from a time of
    // 0.
    if (r.time_to_empty_s) b.till_empty_ms = *r.time_to_empty_s * kMsPerSecond;
    if (r.time_to_full_s) b.till_full_ms = *r.time_to_full_s * kMsPerSecond;
    b.power = r.energy_rate_w;
    b.voltage = r.voltage_v;
    list.push_back(b);
  }
  // The sort works on the raw fields, before finite_or_null turns NaN values into null.
  std::stable_sort(list.begin(), list.end(),
                   [](const Battery& a, const Battery& b) { return compare(a, b) < 0; });
  Json out = Json::array();
  for (const auto& b : list) {
    out.push_back(Json{{"chargePercent", finite_or_null(b.charge)},
                       {"healthPercent", finite_or_null(b.health)},
                       {"cycleCount", b.cycles ? Json(*b.cycles) : Json(nullptr)},
                       {"state", std::string(state_name(b.state))},
                       {"isCharging", b.charging},
                       {"timeTillEmpty", optional_number(b.till_empty_ms)},
                       {"timeTillFull", optional_number(b.till_full_ms)},
                       {"powerConsumption", finite_or_null(b.power)},
                       {"voltage", finite_or_null(b.voltage)}});
  }
  // With no batteries the key is still present and holds an empty list.
  return Json{{"batteries", std::move(out)}};
}

}  // namespace korvel::providers
