// The kinds of system data plugins can subscribe to, their wire names and intervals.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::providers {

// In this fixed order; written as the lower-case wire names.
enum class ProviderKind : std::uint8_t { kCpu, kMemory, kDisk, kNetwork, kBattery, kMedia, kAudio };

inline constexpr std::array<ProviderKind, 7> kAllProviderKinds = {
    ProviderKind::kCpu,     ProviderKind::kMemory, ProviderKind::kDisk, ProviderKind::kNetwork,
    ProviderKind::kBattery, ProviderKind::kMedia,  ProviderKind::kAudio};

// "cpu", "memory", "disk", "network", "battery", "media", "audio".
std::string_view kind_name(ProviderKind kind);
// The kind whose wire name is exactly `name` (lower case), if any.
std::optional<ProviderKind> kind_from_name(std::string_view name);
// Whether this platform can sample the kind: the first five can, media and audio cannot.
bool is_available(ProviderKind kind);
// The wire names of the available kinds, in kind order.
std::vector<std::string> available_provider_kinds();
// The interval a request for 0 ms gets.
std::uint64_t default_interval_ms(ProviderKind kind);
// The sampler key text: kind name, colon, interval in decimal ("cpu:2000").
std::string sampler_key(ProviderKind kind, std::uint64_t interval_ms);

}  // namespace korvel::providers
