/*
 * Counts plugin renders other than popups and logs the totals, then one entry per source, when a
 * counted render arrives at least 30 s after the window opened. Control enters through account(),
 * which adds to the window and source counters and calls log_window(); that clears both for the
 * next window. The returned flag tells the caller whether to hold back the page signals.
 */
#include "app/listeners/delivery_probe.hpp"

#include <unistd.h>

#include "core/base/log.hpp"

namespace korvel::listeners {
namespace {

using namespace std::chrono;

constexpr std::string_view kDeliveryProbeTarget = "korvel::memory_probe";
constexpr seconds kWindow{30};
constexpr seconds kWarmUp{30};

// At least `span` since `from`, counted in whole seconds (so exactly 30.0 s is enough).
bool passed(steady_clock::time_point from, steady_clock::time_point now, seconds span) {
  return duration_cast<seconds>(now - from) >= span;
}

// A negative span becomes 0; cast straight to unsigned it would turn into a huge number.
std::uint64_t whole_ms(steady_clock::duration d) {
  auto ms = duration_cast<milliseconds>(d).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

}  // namespace

PluginDeliveryProbe::PluginDeliveryProbe(app::Mode mode, Clock clock)
    : mode_(mode), clock_(std::move(clock)) {
  // With kOff the clock is not read at all: account() returns before it would use either time.
  if (mode_ != app::Mode::kOff) start_ = window_start_ = clock_();
}

bool PluginDeliveryProbe::account(std::span<const plugins::PluginEvent> events) {
  if (mode_ == app::Mode::kOff) return false;
  bool suppressed = false;
  for (const auto& event : events) {
    const auto* render = std::get_if<plugins::PluginRender>(&event);
    if (!render || render->target == plugins::RenderTarget::kPopup) continue;
    auto now = clock_();
    // The warm-up counts from start_, which no window moves, so once signals are held back they
    // stay so.
    bool held = mode_ == app::Mode::kNoEvents && passed(start_, now, kWarmUp);
    suppressed = suppressed || held;
    window_.add(render->html.size(), held);
    sources_[plugins::PluginUiKey{render->plugin_id, render->tile_id, render->target}].add(
        render->html.size(), held);
    // Tested after the counters are raised, so the render that closes a window belongs to it.
    if (passed(window_start_, now, kWindow)) log_window(now);
  }
  return suppressed;
}

void PluginDeliveryProbe::log_window(steady_clock::time_point now) {
  const auto pid = static_cast<std::int64_t>(::getpid());
  const std::string_view mode = app::mode_name(mode_);
  log::info(kDeliveryProbeTarget, "memory probe persistent plugin delivery",
            {{"app_pid", pid},
             {"mode", mode},
             {"elapsed_ms", whole_ms(now - window_start_)},
             {"renders", window_.renders},
             {"html_bytes", window_.html_bytes},
             {"suppressed", window_.suppressed}});
  for (const auto& [key, counters] : sources_) {
    log::info(kDeliveryProbeTarget, "memory probe plugin source",
              {{"app_pid", pid},
               {"mode", mode},
               {"elapsed_ms", whole_ms(clock_() - window_start_)},
               {"plugin_id", std::string_view(key.plugin_id)},
               {"tile_id", std::string_view(key.tile_id)},
               {"target", plugins::render_target_name(key.target)},
               {"renders", counters.renders},
               {"html_bytes", counters.html_bytes},
               {"suppressed", counters.suppressed}});
  }
  sources_.clear();
  // The next window opens at the closing render's time, not at a multiple of 30 s.
  window_start_ = now;
  window_ = {};
}

}  // namespace korvel::listeners
