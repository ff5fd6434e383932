// The system readers behind the samplers, and one reading of a kind turned into its
// payload. On Linux the readers use /proc/stat, /proc/meminfo, /proc/self/mounts with
// statvfs, /proc/net/dev and /sys/class/power_supply; the two roots are injectable so
// tests can read fixture trees.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/base/runtime.hpp"
#include "core/providers/data.hpp"

namespace korvel::providers {

// Where the readers look. Defaults are the live system.
struct SystemRoots {
  std::filesystem::path proc = "/proc";
  std::filesystem::path sys = "/sys";
};

// Cumulative byte counts over all counted interfaces.
struct NetworkTotals {
  std::uint64_t rx_bytes = 0;
  std::uint64_t tx_bytes = 0;
};

// The previous network reading of one sampler, for its rates.
struct NetworkState {
  std::optional<NetworkTotals> previous;
  std::chrono::steady_clock::time_point previous_time;
};

// Turns a new total into rates against the previous reading and stores it as the new
// previous one. The first reading, or one no later than the previous, gives 0 and 0; a
// total that went down gives 0 for that direction.
NetworkTotals network_rates(NetworkState& state, NetworkTotals totals,
                            std::chrono::steady_clock::time_point now);

// Why a reading failed; `text` is the sentence the log shows.
struct SamplerError {
  enum class Code : unsigned char {
    kUnreadable,   // a system file or folder could not be read
    kNoData,       // the file was read but lacks what the reading needs
    kUnavailable,  // this platform has no reader for the provider
    kFailed,       // the reader threw
  };
  Code code = Code::kFailed;
  std::string text;

  const std::string& message() const { return text; }
  bool operator==(const SamplerError&) const = default;
};

// The readers shared by every sampler of a hub. Lives on any thread; each read blocks (a
// cpu read may sleep up to 200 ms) and belongs on the blocking pool. CPU and memory share
// one lock, so their readings never overlap; disk, network and battery have their own.
class SystemReaders {
 public:
  explicit SystemReaders(SystemRoots roots = {});

  [[nodiscard]] std::expected<CpuReading, SamplerError> read_cpu();
  [[nodiscard]] std::expected<MemoryReading, SamplerError> read_memory();
  [[nodiscard]] std::expected<std::vector<DiskReading>, SamplerError> read_disks();
  [[nodiscard]] std::expected<NetworkTotals, SamplerError> read_network_totals();
  // No power-supply folder, or no battery in it, is an empty list, not a failure.
  [[nodiscard]] std::expected<std::vector<BatteryReading>, SamplerError> read_batteries();

 private:
  struct CpuTimes {
    std::uint64_t busy = 0;
    std::uint64_t total = 0;
  };
  [[nodiscard]] std::expected<std::vector<CpuTimes>, SamplerError> read_cpu_times() const;
  std::uint64_t read_frequency_mhz(std::size_t cores) const;

  SystemRoots roots_;
  std::mutex system_m_;                 // cpu and memory
  std::vector<CpuTimes> cpu_previous_;  // overall first, then each processor
  std::optional<std::chrono::steady_clock::time_point> cpu_refreshed_;
  std::mutex disk_m_;
  std::mutex network_m_;
  std::mutex battery_m_;
};

// Reads `kind` on the blocking pool of `rt` and returns its payload, or the failure's
// display text. Resumes on the awaiting coroutine's executor; a cancelled await unwinds
// once the reading is done.
boost::asio::awaitable<std::expected<nlohmann::json, SamplerError>> sample(
    base::Runtime& rt, ProviderKind kind, std::shared_ptr<SystemReaders> readers,
    NetworkState& network);

}  // namespace korvel::providers
