// Pointer samples over the bar: the page's hover state is cleaned up from these even when
// the pointer left without the page seeing it go.
#include <chrono>
#include <string>

#include <gtk/gtk.h>

#include "app/platform/pointer.hpp"
#include "app/surfaces/surface_manager.hpp"
#include "app/webshell/shell.hpp"
#include "core/base/log.hpp"
#include "core/base/main_thread.hpp"
#include "core/base/runtime.hpp"

namespace korvel::surfaces {
namespace {

constexpr std::string_view kPointerTarget = "korvel::surfaces::pointer";
constexpr auto kWatchdogPeriod = std::chrono::milliseconds(150);

// The bar's sample as the page takes it, or nothing when there is no bar. Main thread.
std::optional<std::string> bar_sample_json(webshell::Shell& shell) {
  auto sample = platform::native_pointer_sample({&shell, "bar"});
  if (!sample) return std::nullopt;
  return platform::pointer_sample_json(*sample);
}

}  // namespace

void wake_pointer_watchdog(SurfaceManager& manager) {
  (void)manager.pointer_watch().wake.try_send(0);  // full: a wake-up is already pending
}

void wake_pointer_watchdog_on_entry(SurfaceManager& manager, webshell::Window& window) {
  GtkWidget* view = window.web_view() ? GTK_WIDGET(window.web_view()) : nullptr;
  if (!view) return;
  gtk_widget_add_events(view, GDK_ENTER_NOTIFY_MASK | GDK_POINTER_MOTION_MASK);
  // Each handler keeps its own sender, so a window that outlives the manager stays safe.
  auto on_event = +[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
    (void)static_cast<base::QueueSender<char>*>(data)->try_send(0);
    return FALSE;
  };
  for (const char* signal : {"enter-notify-event", "motion-notify-event"}) {
    g_signal_connect_data(
        view, signal, G_CALLBACK(on_event),
        new base::QueueSender<char>(manager.pointer_watch().wake),
        [](gpointer data, GClosure*) { delete static_cast<base::QueueSender<char>*>(data); },
        GConnectFlags(0));
  }
}

void schedule_bar_pointer_resample(SurfaceManager& manager, webshell::Shell& shell) {
  wake_pointer_watchdog(manager);
  shell.main_thread().post([&shell, alive = shell.lifetime()] {
    if (!alive.lock()) return;  // the shell went before the main thread got here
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

boost::asio::awaitable<void> run_pointer_watchdog(SurfaceManager& manager, webshell::Shell& shell) {
  PointerWatch& watch = manager.pointer_watch();
  bool failing = false;
  std::optional<platform::PointerSample> reported;  // none: nothing reported yet
  for (;;) {
    co_await base::sleep_for(kWatchdogPeriod);
    // This sample answers every wake-up so far.
    while (watch.woken.try_recv()) {
    }
    // Named, not temporaries of the co_await: g++ 12 destroys such temporaries twice.
    auto lookup = [&shell] { return shell.window("bar") != nullptr; };
    auto bar_exists = co_await base::call_on_main(shell.main_thread(), std::move(lookup),
                                                  std::chrono::seconds(5));
    if (bar_exists && !*bar_exists) co_return;  // the bar is gone for good
    platform::SurfaceWindow bar{&shell, "bar"};
    auto sampled = co_await platform::sample_bar_pointer(bar);
    watch.samples.fetch_add(1);
    platform::PointerSample sample;
    if (!sampled) {
      if (!failing) {
        log::warn(kPointerTarget,
                  "native pointer watchdog failed; hover cleanup will retry automatically",
                  {{"error", sampled.error().message()}});
      }
      failing = true;
    } else {
      if (failing) log::info(kPointerTarget, "native pointer watchdog recovered");
      failing = false;
      sample = *sampled;
    }
    // A resting pointer costs the page nothing: only changes are reported.
    if (!reported || !same_sample(*reported, sample)) {
      reported = sample;
      shell.emit_to("bar", "bar-pointer-sample", platform::pointer_sample_json(sample));
    }
    if (failing || sample) continue;
    // The page knows the pointer is off the bar. While it is over the overlay, the bar page
    // may still hold hover state, so sampling goes on.
    auto on_overlay = [&shell] {
      auto s = platform::native_pointer_sample({&shell, "overlay"});
      return s && s->has_value();
    };
    auto over_overlay = co_await base::call_on_main(shell.main_thread(), std::move(on_overlay),
                                                    std::chrono::seconds(5));
    if (!over_overlay || *over_overlay) continue;
    // Nothing to clean up: sleep, with no timer, until the pointer enters a window of ours,
    // a page reports it or a surface changes.
    watch.asleep.store(true);
    auto woken = co_await watch.woken.recv();
    watch.asleep.store(false);
    if (!woken) co_return;  // the manager is gone
    reported.reset();       // a leave lost after a short visit is cleaned up too
  }
}

}  // namespace korvel::surfaces
