// The log of the endpoint's refusals, bounded so that a flood of refused requests (a page
// posting cross-origin in a loop, say) cannot fill the log: of each kind, the first few
// refusals of a minute are logged in full, the rest only counted, and once the minute is over
// one summary line says how many were left out.
//
// Any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "core/base/clock.hpp"
#include "core/base/log.hpp"

namespace korvel::mcp {

enum class RefusalKind : std::uint8_t { kHost, kOrigin, kBody, kMediaType, kSession };
inline constexpr std::size_t kRefusalKinds = 5;

class RefusalLog {
 public:
  // Lines in full per kind and minute.
  static constexpr std::size_t kPerMinute = 10;
  static constexpr auto kWindow = std::chrono::minutes(1);

  explicit RefusalLog(std::shared_ptr<const base::Clock> clock) : clock_(std::move(clock)) {}

  // One refusal of `kind`: logged as given while its kind's minute has room, else counted.
  void refused(RefusalKind kind, log::Level level, std::string_view target,
               std::string_view message,
               std::optional<std::pair<std::string_view, std::string_view>> field = std::nullopt);
  // Writes the summary of every kind whose minute is over; the endpoint calls it on a timer,
  // so that the count of the last minute of a flood is not held back until the next refusal.
  void flush();

 private:
  struct Window {
    base::Clock::time_point start{};
    bool open = false;
    std::size_t logged = 0;
    std::size_t left_out = 0;
    log::Level level = log::Level::kTrace;  // the highest of those left out
    std::string_view target;
  };
  // The summary line of `w`, when it left any out; `w` is then closed.
  static void close(RefusalKind kind, Window& w);

  std::shared_ptr<const base::Clock> clock_;
  std::mutex m_;
  std::array<Window, kRefusalKinds> windows_{};
};

// Logs at once, or through `log` when there is one.
void report_refusal(
    RefusalLog* log, RefusalKind kind, log::Level level, std::string_view target,
    std::string_view message,
    std::optional<std::pair<std::string_view, std::string_view>> field = std::nullopt);

}  // namespace korvel::mcp
