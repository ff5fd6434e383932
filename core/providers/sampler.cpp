/*
 * Turns the text files of /proc and /sys into readings and one reading into the JSON payload of
 * its kind. sample() is the way in: it runs the matching blocking reader through run_blocking and
 * passes failures on as SamplerError values. The readers lock by subject, with processor and
 * memory sharing one mutex, so one SystemReaders can serve several samplers. Two kinds need a
 * previous reading: processor usage keeps its own inside SystemReaders, shared by all callers,
 * while network rates use a state that the caller of sample() owns.
 */
#include "core/providers/sampler.hpp"

#include <sys/statvfs.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "core/base/bounded_read.hpp"

namespace korvel::providers {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Least distance between two processor readings. The kernel's counters advance in coarse steps,
// usually of 10 ms, so 200 ms give about 20 steps per processor; much less would make the
// percentages jump.
constexpr auto kCpuSettle = std::chrono::milliseconds(200);

// Far beyond any file of /proc or /sys read here (/proc/cpuinfo of a machine with a thousand
// cores is about 2 MiB); it only bounds a broken one.
constexpr std::size_t kSystemFileCap = 16 * 1024 * 1024;

// For files a reading cannot do without: the error names the path and the system's reason.
// Optional attributes go through read_attribute instead.
std::expected<std::string, SamplerError> read_text(const fs::path& path) {
  auto text = base::read_bounded(path, kSystemFileCap);
  if (!text) {
    return std::unexpected(
        SamplerError{SamplerError::Code::kUnreadable,
                     fmt::format("cannot read {}: {}", path.string(), text.error().message())});
  }
  return std::move(*text);
}

// A small sysfs attribute, trimmed; nullopt when the file is missing or unreadable.
std::optional<std::string> read_attribute(const fs::path& path) {
  auto text = base::read_bounded(path, kSystemFileCap);
  if (!text) return std::nullopt;
  // Keeps the first line only; without a newline, `find` gives npos and the whole text stays. An
  // empty file yields an empty string, not nullopt.
  std::string line = text->substr(0, text->find('\n'));
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ' || line.back() == '\r')) {
    line.pop_back();
  }
  return line;
}

// Reads the leading digits and ignores what follows, so "12 kB" gives 12. A leading blank or sign,
// an empty text and a value beyond 64 bits all give nullopt.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p == s.data()) return std::nullopt;
  return v;
}

// Takes an optional so that it can be chained onto read_attribute. Unlike parse_u64 it skips
// leading blanks and accepts signs and fractions; text after the number is ignored.
std::optional<double> parse_number(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(s->c_str(), &end);
  if (end == s->c_str()) return std::nullopt;
  return v;
}

// Splits at runs of blanks and tabs. The results are views into `line`, so the text behind it must
// outlive them.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    // Blanks at the end of the line leave `start` at the end too; without this check they would
    // add an empty field.
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Returns views into `text`, which the caller has to keep alive. A final newline adds no empty
// line ("a\nb\n" gives two), but an empty line in the middle is kept.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    out.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compares before adding, because the unsigned sum would already have wrapped; the subtraction
  // cannot.
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// Mount points in /proc/mounts write blanks, tabs, newlines and backslashes as octal.
std::string unescape_mount(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An escape needs three more characters after the backslash. A backslash without three octal
    // digits behind it is copied as it stands.
    if (s[i] == '\\' && i + 3 < s.size()) {
      auto oct = s.substr(i + 1, 3);
      if (oct.size() == 3 && oct.find_first_not_of("01234567") == std::string_view::npos) {
        // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank; "\134" gives 92, the backslash itself.
        out.push_back(static_cast<char>((oct[0] - '0') * 64 + (oct[1] - '0') * 8 + (oct[2] - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Loopback traffic never leaves the machine and is kept out of the totals. "lo" and "lo0" must
// match exactly, while "loopback" may appear anywhere in the name in any ASCII case.
bool is_loopback(std::string_view name) {
  if (name == "lo" || name == "lo0") return true;
  std::string lower;
  for (char c : name)
    lower.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
  return lower.find("loopback") != std::string::npos;
}

}  // namespace

NetworkTotals network_rates(NetworkState& state, NetworkTotals totals, Clock::time_point now) {
  // The new reading is stored before the early return, so a call that yields zeros still sets the
  // base for the next one.
  auto previous = std::exchange(state.previous, totals);
  auto previous_time = std::exchange(state.previous_time, now);
  // Zero rates for the first reading, and also when the clock has not moved on, where the division
  // below would have no positive time to divide by.
  if (!previous || now <= previous_time) return {};
  double elapsed = std::chrono::duration<double>(now - previous_time).count();
  auto rate = [&](std::uint64_t current, std::uint64_t before) -> std::uint64_t {
    // A total can fall when an interface disappears or its counters restart; the unsigned
    // difference would then wrap to a huge rate.
    if (current <= before) return 0;
    double r = std::round(static_cast<double>(current - before) / elapsed);
    if (!(r > 0)) return 0;
    // The literal is 2^64, the first double that no longer fits; converting it or more to uint64_t
    // would be undefined behaviour.
    if (r >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(r);
  };
  return {rate(totals.rx_bytes, previous->rx_bytes), rate(totals.tx_bytes, previous->tx_bytes)};
}

SystemReaders::SystemReaders(SystemRoots roots) : roots_(std::move(roots)) {}

// Returns one entry per "cpu" line in file order: /proc/stat puts the sum over all processors
// first, then one line each. read_cpu relies on that order. A successful result is never empty.
std::expected<std::vector<SystemReaders::CpuTimes>, SamplerError> SystemReaders::read_cpu_times()
    const {
  auto text = read_text(roots_.proc / "stat");
  if (!text) return std::unexpected(text.error());
  std::vector<CpuTimes> out;
  for (auto line : lines(*text)) {
    if (!line.starts_with("cpu")) continue;
    auto f = fields(line);
    if (f.size() < 5) continue;
    // user nice system idle iowait irq softirq steal; guest time is already in user.
    std::uint64_t values[8] = {};
    // Columns the kernel does not write stay 0, and the guest columns after the eighth are not
    // read, as adding them would count that time twice.
    for (std::size_t i = 0; i < 8 && i + 1 < f.size(); ++i)
      values[i] = parse_u64(f[i + 1]).value_or(0);
    CpuTimes t;
    for (auto v : values) t.total += v;
    // Waiting for I/O counts as idle. With user 100, system 50, idle 800 and iowait 50, the total
    // is 1000 and busy is 150.
    std::uint64_t idle = values[3] + values[4];
    t.busy = t.total > idle ? t.total - idle : 0;
    out.push_back(t);
  }
  if (out.empty())
    return std::unexpected(
        SamplerError{SamplerError::Code::kNoData,
                     fmt::format("no processor found in {}", (roots_.proc / "stat").string())});
  return out;
}

// The highest clock among the first `cores` processors in MHz, or 0 when neither source gives one:
// a missing clock does not fail the processor reading.
std::uint64_t SystemReaders::read_frequency_mhz(std::size_t cores) const {
  std::uint64_t best = 0;
  for (std::size_t i = 0; i < cores; ++i) {
    auto khz = read_attribute(roots_.sys /
                              fmt::format("devices/system/cpu/cpu{}/cpufreq/scaling_cur_freq", i));
    if (khz) {
      // cpufreq reports kHz, so 2400000 becomes 2400.
      if (auto v = parse_u64(*khz)) best = std::max(best, *v / 1000);
    }
  }
  if (best > 0) return best;
  // Without cpufreq (virtual machines) the kernel still reports a clock per processor.
  auto info = read_text(roots_.proc / "cpuinfo");
  if (!info) return 0;
  for (auto line : lines(*info)) {
    if (!line.starts_with("cpu MHz")) continue;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // A blank follows the colon and the value has a fraction, so parse_u64 would not do here.
    auto value = parse_number(std::string(line.substr(colon + 1)));
    if (value && *value > 0)
      best = std::max(best, static_cast<std::uint64_t>(std::llround(*value)));
  }
  return best;
}

std::expected<CpuReading, SamplerError> SystemReaders::read_cpu() {
  // Held through the sleeps below as well, so no other caller can replace the previous reading in
  // between. A memory reading may therefore wait here for up to about 200 ms.
  std::lock_guard lock(system_m_);
  // Usage is a difference of two counter readings: the first reading of the process takes
  // two, 200 ms apart, and later ones keep at least that distance from the previous.
  if (!cpu_refreshed_) {
    auto first = read_cpu_times();
    // cpu_refreshed_ is still unset at this point, so the next call starts over with two readings.
    if (!first) return std::unexpected(first.error());
    cpu_previous_ = std::move(*first);
    std::this_thread::sleep_for(kCpuSettle);
  } else {
    auto since = Clock::now() - *cpu_refreshed_;
    // Sleeps just the rest: 50 ms after the previous reading it waits another 150 ms.
    if (since < kCpuSettle) std::this_thread::sleep_for(kCpuSettle - since);
  }
  auto now = read_cpu_times();
  // Set even if the reading failed. cpu_previous_ then keeps the older counters, and the next
  // usage simply covers a longer span.
  cpu_refreshed_ = Clock::now();
  if (!now) return std::unexpected(now.error());
  auto usage = [](const CpuTimes& before, const CpuTimes& after) -> float {
    // Counters that stood still or went back give 0 % and never reach the division. Otherwise,
    // from 150 busy of 1000 to 200 of 1200 is 50 / 200, or 25 %.
    if (after.total <= before.total) return 0.0f;
    double busy = after.busy > before.busy ? static_cast<double>(after.busy - before.busy) : 0.0;
    double total = static_cast<double>(after.total - before.total);
    return static_cast<float>(std::clamp(busy / total * 100.0, 0.0, 100.0));
  };
  CpuReading reading;
  const auto& current = *now;
  for (std::size_t i = 0; i < current.size(); ++i) {
    // Entries are matched by position. One without a counterpart in the previous reading is
    // compared with zeros, so its first value is the average over its whole count.
    CpuTimes before = i < cpu_previous_.size() ? cpu_previous_[i] : CpuTimes{};
    float u = usage(before, current[i]);
    // Entry 0 is the sum over all processors and gives the overall usage; the others fill
    // per_core, whose size is thus the number of processors.
    if (i == 0) {
      reading.usage_percent = u;
    } else {
      reading.per_core.push_back(u);
    }
  }
  cpu_previous_ = current;
  reading.frequency_mhz = read_frequency_mhz(reading.per_core.size());
  return reading;
}

std::expected<MemoryReading, SamplerError> SystemReaders::read_memory() {
  std::lock_guard lock(system_m_);
  auto text = read_text(roots_.proc / "meminfo");
  if (!text) return std::unexpected(text.error());
  // Optional, so that an absent line can be told from a real 0. Only MemTotal is required; swap
  // falls back to 0.
  std::optional<std::uint64_t> total, available, free, buffers, cached, swap_total, swap_free;
  for (auto line : lines(*text)) {
    auto f = fields(line);
    if (f.size() < 2) continue;
    auto kb = parse_u64(f[1]);
    if (!kb) continue;
    // The "kB" of meminfo are units of 1024 bytes.
    std::uint64_t bytes = *kb * 1024;
    if (f[0] == "MemTotal:") total = bytes;
    if (f[0] == "MemAvailable:") available = bytes;
    if (f[0] == "MemFree:") free = bytes;
    if (f[0] == "Buffers:") buffers = bytes;
    if (f[0] == "Cached:") cached = bytes;
    if (f[0] == "SwapTotal:") swap_total = bytes;
    if (f[0] == "SwapFree:") swap_free = bytes;
  }
  if (!total) {
    return std::unexpected(
        SamplerError{SamplerError::Code::kNoData,
                     fmt::format("no MemTotal in {}", (roots_.proc / "meminfo").string())});
  }
  // Old kernels lack MemAvailable; free plus reclaimable caches stands in for it.
  std::uint64_t avail =
      available.value_or(free.value_or(0) + buffers.value_or(0) + cached.value_or(0));
  MemoryReading r;
  r.total_bytes = *total;
  // 8000 kB total with 1000 kB available means 7000 kB used; an available figure above the total
  // gives 0 instead of wrapping.
  r.used_bytes = *total > avail ? *total - avail : 0;
  r.swap_total_bytes = swap_total.value_or(0);
  r.swap_free_bytes = swap_free.value_or(0);
  return r;
}

// Lists each mount that statvfs can answer for, pseudo file systems included; disk_payload filters
// those. Only the mount table is taken from the configured root, while the mount points in it are
// used as absolute paths.
std::expected<std::vector<DiskReading>, SamplerError> SystemReaders::read_disks() {
  // A lock of its own, because statvfs can hang on an unresponsive network mount and should then
  // not hold up the other kinds.
  std::lock_guard lock(disk_m_);
  auto text = read_text(roots_.proc / "self/mounts");
  if (!text) return std::unexpected(text.error());
  std::vector<DiskReading> out;
  for (auto line : lines(*text)) {
    auto f = fields(line);
    if (f.size() < 3) continue;
    DiskReading d;
    d.mount_point = unescape_mount(f[1]);
    d.file_system = std::string(f[2]);
    struct statvfs st {};
    if (::statvfs(d.mount_point.c_str(), &st) != 0) continue;  // vanished or unreachable
    // Block counts are in units of f_frsize, not f_bsize. The cast makes the product 64 bits wide
    // whatever the platform's field types.
    d.total_bytes = static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize;
    // f_bavail leaves out the blocks reserved for root, so those end up counted as used.
    d.available_bytes = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    out.push_back(std::move(d));
  }
  return out;
}

// Sums the running byte counters of the interfaces other than loopback. These are totals, not
// rates; sample() turns them into rates.
std::expected<NetworkTotals, SamplerError> SystemReaders::read_network_totals() {
  std::lock_guard lock(network_m_);
  auto text = read_text(roots_.proc / "net/dev");
  if (!text) return std::unexpected(text.error());
  NetworkTotals totals;
  for (auto line : lines(*text)) {
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;  // the two header lines
    // Splitting at the colon first keeps name and counters apart even if no blank stands between
    // them.
    auto name = fields(line.substr(0, colon));
    if (name.size() != 1 || is_loopback(name[0])) continue;
    auto f = fields(line.substr(colon + 1));
    // Eight receive columns come first, so field 0 holds the received and field 8 the sent bytes;
    // nine fields are the least that is needed.
    if (f.size() < 9) continue;
    totals.rx_bytes = saturating_add(totals.rx_bytes, parse_u64(f[0]).value_or(0));
    totals.tx_bytes = saturating_add(totals.tx_bytes, parse_u64(f[8]).value_or(0));
  }
  return totals;
}

std::expected<std::vector<BatteryReading>, SamplerError> SystemReaders::read_batteries() {
  std::lock_guard lock(battery_m_);
  std::vector<BatteryReading> out;
  auto folder = roots_.sys / "class/power_supply";
  std::error_code ec;
  // No such folder means no batteries, which is an empty result and not an error.
  if (!fs::is_directory(folder, ec)) return out;
  std::vector<fs::path> supplies;
  // `ec` covers only opening the folder. A failure while stepping through it throws, and sample()
  // turns that into kFailed.
  for (const auto& entry : fs::directory_iterator(folder, ec)) supplies.push_back(entry.path());
  if (ec)
    return std::unexpected(
        SamplerError{SamplerError::Code::kUnreadable,
                     fmt::format("cannot list {}: {}", folder.string(), ec.message())});
  // A directory is listed in no fixed order; sorting makes the result repeatable.
  std::sort(supplies.begin(), supplies.end());
  for (const auto& dir : supplies) {
    // A missing type file gives nullopt, which also differs from "Battery", so such a supply is
    // skipped.
    if (read_attribute(dir / "type") != "Battery") continue;
    // sysfs gives these values in millionths: "25000000" in energy_now is 25 Wh.
    auto micro = [&](const char* name) -> std::optional<double> {
      auto v = parse_number(read_attribute(dir / name));
      if (!v) return std::nullopt;
      return *v / 1e6;
    };
    double volts = micro("voltage_now").value_or(0);
    // Drivers report energy (µWh) or charge (µAh); charge becomes energy at the present voltage.
    auto energy = micro("energy_now");
    auto full = micro("energy_full");
    auto design = micro("energy_full_design");
    // All three values switch together, so that charge and health never compare figures of
    // different origin. 2 Ah at 10 V become 20 Wh; without a voltage the result is 0.
    if (!energy) {
      auto to_wh = [&](std::optional<double> ah) -> std::optional<double> {
        if (!ah) return std::nullopt;
        return *ah * volts;
      };
      energy = to_wh(micro("charge_now"));
      full = to_wh(micro("charge_full"));
      design = to_wh(micro("charge_full_design"));
    }
    auto power = micro("power_now");
    if (!power) {
      if (auto amps = micro("current_now")) power = *amps * volts;
    }
    BatteryReading b;
    b.energy_wh = static_cast<float>(energy.value_or(0));
    b.full_energy_wh = static_cast<float>(full.value_or(0));
    b.design_energy_wh = static_cast<float>(design.value_or(0));
    // Some drivers report a negative rate while discharging; the direction is carried by the
    // state, so only the size is kept.
    b.energy_rate_w = static_cast<float>(std::abs(power.value_or(0)));
    b.voltage_v = static_cast<float>(volts);
    auto status = read_attribute(dir / "status").value_or("");
    // Other texts, such as "Not charging", and a missing file leave the state at its default.
    if (status == "Charging") {
      b.state = BatteryState::kCharging;
    } else if (status == "Discharging") {
      b.state = BatteryState::kDischarging;
    } else if (status == "Full") {
      b.state = BatteryState::kFull;
    } else if (status == "Empty") {
      b.state = BatteryState::kEmpty;
    }
    if (auto cycles = parse_number(read_attribute(dir / "cycle_count"))) {
      // Checked before the cast, since converting a double outside the 32-bit range is undefined.
      // Negative or too large counts leave cycle_count unset.
      if (*cycles >= 0 && *cycles <= 4294967295.0)
        b.cycle_count = static_cast<std::uint32_t>(*cycles);
    }
    auto seconds = [&](const char* name) -> std::optional<float> {
      auto v = parse_number(read_attribute(dir / name));
      if (!v) return std::nullopt;
      return static_cast<float>(*v);
    };
    b.time_to_empty_s = seconds("time_to_empty_now");
    b.time_to_full_s = seconds("time_to_full_now");
    // Without the driver's own estimates, the present rate gives them.
    if (b.energy_rate_w > 0) {
      if (!b.time_to_empty_s && b.state == BatteryState::kDischarging) {
        // 25 Wh at 10 W gives 2.5 h, or 9000 s.
        b.time_to_empty_s = b.energy_wh / b.energy_rate_w * 3600.0f;
      }
      if (!b.time_to_full_s && b.state == BatteryState::kCharging &&
          b.full_energy_wh > b.energy_wh) {
        // From 20 to 40 Wh at 10 W takes 7200 s. The check above keeps a battery at or over its
        // full energy from getting a zero or negative time.
        b.time_to_full_s = (b.full_energy_wh - b.energy_wh) / b.energy_rate_w * 3600.0f;
      }
    }
    out.push_back(b);
  }
  return out;
}

// Takes one sample of `kind`. `network` is held by reference across the wait, so it must outlive
// this coroutine; just the network kind uses it.
boost::asio::awaitable<std::expected<Json, SamplerError>> sample(
    base::Runtime& rt, ProviderKind kind, std::shared_ptr<SystemReaders> readers,
    NetworkState& network) {
  using Result = std::expected<Json, SamplerError>;
  // Holds its own share of the readers, so they live as long as the blocking work does. `network`
  // is deliberately not captured: only the coroutine touches it.
  auto read = [kind, readers]() -> std::expected<Json, SamplerError> {
    try {
      switch (kind) {
        case ProviderKind::kCpu: {
          auto r = readers->read_cpu();
          if (!r) return std::unexpected(r.error());
          return cpu_payload(*r);
        }
        case ProviderKind::kMemory: {
          auto r = readers->read_memory();
          if (!r) return std::unexpected(r.error());
          return memory_payload(*r);
        }
        case ProviderKind::kDisk: {
          auto r = readers->read_disks();
          if (!r) return std::unexpected(r.error());
          return disk_payload(*r);
        }
        case ProviderKind::kBattery: {
          auto r = readers->read_batteries();
          if (!r) return std::unexpected(r.error());
          return battery_payload(*r);
        }
        case ProviderKind::kNetwork: {
          auto r = readers->read_network_totals();
          if (!r) return std::unexpected(r.error());
          // An interim form that carries the totals through the common Json result; it is unpacked
          // again after the wait and never leaves sample().
          Json totals = {{"rx", r->rx_bytes}, {"tx", r->tx_bytes}};
          return totals;
        }
        case ProviderKind::kMedia:
        case ProviderKind::kAudio: break;
      }
      return std::unexpected(SamplerError{
          SamplerError::Code::kUnavailable,
          fmt::format("provider {} is not available on this platform", kind_name(kind))});
    } catch (const std::exception& e) {
      return std::unexpected(
          SamplerError{SamplerError::Code::kFailed,
                       fmt::format("reading {} failed: {}", kind_name(kind), e.what())});
    }
  };
  Result result = co_await base::run_blocking(rt, std::move(read));
  // Errors skip this branch and are returned as they are.
  if (result && kind == ProviderKind::kNetwork) {
    // The rates are the sampler's own: they compare with its previous reading only.
    NetworkTotals totals{(*result)["rx"].get<std::uint64_t>(),
                         (*result)["tx"].get<std::uint64_t>()};
    auto rates = network_rates(network, totals, Clock::now());
    co_return network_payload(rates.rx_bytes, rates.tx_bytes);
  }
  co_return result;
}

}  // namespace korvel::providers
