// The memory probe's view of plugin UI traffic: while the probe is on, every delivery of
// renders to the pages is counted first (tile, hover and flyout renders and their HTML
// bytes, in total and per plugin, tile and target), a summary is logged after every 30 s of
// activity, and in mode "no-events" the page signals stop after a warm-up of 30 s. With the
// probe off it does nothing.
//
// Owned by the plugin event listener alone; no lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <span>

#include "app/process/memory_probe.hpp"
#include "core/plugins/session/events.hpp"

namespace korvel::listeners {

class PluginDeliveryProbe {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Starts now by `clock` (monotonic), with every counter at zero.
  explicit PluginDeliveryProbe(app::Mode mode, Clock clock = &std::chrono::steady_clock::now);

  // Counts the renders among `events` (popups never count) and logs the window once 30 s
  // have passed since it began. True when the delivery must not signal the pages: mode
  // "no-events", 30 s after the start, and at least one counted render.
  bool account(std::span<const plugins::PluginEvent> events);

 private:
  struct Counters {
    std::uint64_t renders = 0, html_bytes = 0, suppressed = 0;
    void add(std::uint64_t bytes, bool held) {
      ++renders;
      html_bytes += bytes;
      if (held) ++suppressed;
    }
  };
  void log_window(std::chrono::steady_clock::time_point now);

  app::Mode mode_;
  Clock clock_;
  std::chrono::steady_clock::time_point start_, window_start_;
  Counters window_;
  std::map<plugins::PluginUiKey, Counters> sources_;
};

}  // namespace korvel::listeners
