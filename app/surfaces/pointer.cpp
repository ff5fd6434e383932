// Pointer samples over the bar: the page's hover state is cleaned up from these even when
// the pointer left without the page seeing it go.
#include <chrono>
#include <string>

#include "app/platform/pointer.hpp"
#include "app/surfaces/surface_manager.hpp"
#include "app/webshell/shell.hpp"
#include "core/base/log.hpp"
#include "core/base/main_thread.hpp"
#include "core/base/runtime.hpp"

namespace korvel::surfaces {
namespace {

constexpr std::string_view kTarget = "korvel::surfaces::pointer";
constexpr auto kWatchdogPeriod = std::chrono::milliseconds(150);

// The bar's sample as the page takes it, or nothing when there is no bar. Main thread.
std::optional<std::string> bar_sample_json(webshell::Shell& shell) {
  auto sample = platform::native_pointer_sample({&shell, "bar"});
  if (!sample) return std::nullopt;
  return platform::pointer_sample_json(*sample);
}

}  // namespace

void schedule_bar_pointer_resample(SurfaceManager&, webshell::Shell& shell) {
  shell.main_thread().post([&shell] {
    if (auto sample = bar_sample_json(shell))
      shell.emit_to("bar", "bar-pointer-sample", std::move(*sample));
  });
}

namespace {

bool same_sample(const platform::PointerSample& a, const platform::PointerSample& b) {
  if (a.has_value() != b.has_value()) return false;
  // Exact comparison; a NaN never equals anything.
  return !a || (a->first == b->first && a->second == b->second);
}

}  // namespace

boost::asio::awaitable<void> run_pointer_watchdog(SurfaceManager&, webshell::Shell& shell) {
  bool failing = false;
  std::optional<platform::PointerSample> reported;  // none: nothing reported yet
  for (;;) {
    co_await base::sleep_for(kWatchdogPeriod);
    // Named, not temporaries of the co_await: g++ 12 destroys such temporaries twice.
    auto lookup = [&shell] { return shell.window("bar") != nullptr; };
    auto bar_exists = co_await base::call_on_main(shell.main_thread(), std::move(lookup),
                                                  std::chrono::seconds(5));
    if (bar_exists && !*bar_exists) co_return;  // the bar is gone for good
    platform::SurfaceWindow bar{&shell, "bar"};
    auto sampled = co_await platform::sample_bar_pointer(bar);
    platform::PointerSample sample;
    if (!sampled) {
      if (!failing) {
        log::warn(kTarget, "native pointer watchdog failed; hover cleanup will retry automatically",
                  {{"error", sampled.error()}});
      }
      failing = true;
    } else {
      if (failing) log::info(kTarget, "native pointer watchdog recovered");
      failing = false;
      sample = *sampled;
    }
    // A resting pointer costs the page nothing: only changes are reported.
    if (reported && same_sample(*reported, sample)) continue;
    reported = sample;
    shell.emit_to("bar", "bar-pointer-sample", platform::pointer_sample_json(sample));
  }
}

}  // namespace korvel::surfaces
