// Pointer samples over the bar: the page's hover state is cleaned up from these even when
// the pointer left without the page seeing it go.
#include <gtk/gtk.h>

#include <chrono>
#include <string>

#include "app/surfaces/surface_manager.hpp"
#include "app/webshell/shell.hpp"
#include "core/base/log.hpp"
#include "core/base/main_thread.hpp"
#include "core/base/runtime.hpp"

namespace korvel::surfaces {
namespace {

constexpr std::string_view kTarget = "korvel::surfaces::pointer";
constexpr auto kWatchdogPeriod = std::chrono::milliseconds(150);

// The pointer's position inside the bar as "[x,y]" in the page's CSS pixels, "null" when
// it is outside, or nothing when there is no bar to sample. Main thread.
std::optional<std::string> sample_over_bar(webshell::Shell& shell) {
  webshell::Window* bar = shell.window("bar");
  if (!bar || !bar->visible()) return std::nullopt;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(bar->gtk_window()));
  if (!gdk) return std::nullopt;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::nullopt;
  int px = 0, py = 0;
  gdk_device_get_position(pointer, nullptr, &px, &py);
  int wx = 0, wy = 0;
  gdk_window_get_origin(gdk, &wx, &wy);
  int w = gdk_window_get_width(gdk), h = gdk_window_get_height(gdk);
  int x = px - wx, y = py - wy;
  if (x < 0 || y < 0 || x >= w || y >= h) return std::string("null");
  return "[" + std::to_string(x) + "," + std::to_string(y) + "]";
}

}  // namespace

void schedule_bar_pointer_resample(SurfaceManager&, webshell::Shell& shell) {
  shell.main_thread().post([&shell] {
    if (auto sample = sample_over_bar(shell))
      shell.emit_to("bar", "bar-pointer-sample", std::move(*sample));
  });
}

boost::asio::awaitable<void> run_pointer_watchdog(SurfaceManager&, webshell::Shell& shell) {
  bool failing = false;
  for (;;) {
    co_await base::sleep_for(kWatchdogPeriod);
    auto sampler = [&shell] { return sample_over_bar(shell); };
    auto sample =
        co_await base::call_on_main(shell.main_thread(), sampler, std::chrono::seconds(2));
    if (!sample) {
      if (!failing) {
        log::warn(kTarget, "native pointer watchdog failed; hover cleanup will retry automatically",
                  {{"error", base::message(sample.error())}});
      }
      failing = true;
      continue;
    }
    if (failing) log::info(kTarget, "native pointer watchdog recovered");
    failing = false;
    if (*sample) shell.emit_to("bar", "bar-pointer-sample", std::move(**sample));
  }
}

}  // namespace korvel::surfaces
