// The reservation worker with 20 foreign windows on Xvfb with openbox: one adjustment pass
// over them, and the worker's CPU while nothing changes (goal: under 1 % of one core).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "app/platform/linux/foreign_windows_x11.hpp"
#include "app/platform/reservation_worker.hpp"
#include "core/base/process.hpp"
#include "tests/support/xvfb.hpp"

namespace {

using namespace korvel;
using platform::Frame;
using platform::ReservationCommand;
using platform::Strut;

constexpr int kWindows = 20;

// The display with its xlogo clients, built so that a benchmark starts only after the windows have
// been counted through the same foreign-windows interface the worker uses.
struct Desktop {
  // Declared before the processes, so it is destroyed after them: the clients are killed while
  // their display still exists.
  testing::VirtualDisplay display;
  std::vector<base::Process> logos;
  Desktop() {
    for (int i = 0; i < kWindows; ++i) {
      // Window 0 sits at 20,10 and window 19 at 970,390; with 150 pixels of height the lowest ends
      // near 540, well above the strut edges of 790 and 791 used below.
      auto geometry = "200x150+" + std::to_string(20 + 50 * i) + "+" + std::to_string(10 + 20 * i);
      auto p = base::Process::spawn({.argv = {"xlogo", "-geometry", geometry},
                                     .env = display.child_env(),
                                     .stdout_mode = base::Stdio::kNull,
                                     .stderr_mode = base::Stdio::kNull});
      if (p) logos.push_back(std::move(*p));
    }
    // Until the window manager lists every one of them.
    auto windows = platform::x11::connect_foreign_windows(
        {.display = display.name(), .own_pid = static_cast<platform::AppId>(::getpid())});
    // Bounded at 400 tries, so setup ends even when a client failed to spawn and the count stays
    // below kWindows.
    for (int tries = 0; windows && tries < 400; ++tries) {
      std::size_t n = 0;
      for (auto app : (*windows)->applications()) n += (*windows)->windows_of(app)->size();
      if (n >= kWindows) break;
      std::atomic<bool> pending{false};
      (*windows)->wait(std::chrono::milliseconds(50), pending);
    }
  }
  ~Desktop() {
    for (auto& p : logos) p.kill_and_reap();
  }
  static Desktop& shared() {
    // Built on first use and kept until the process exits, so both benchmarks measure against the
    // same windows and the setup is paid once.
    static Desktop d;
    return d;
  }
};

// Two struts that leave every window where it is, so each switch is a full pass of reads.
Strut strut(double bottom) { return {{0, 0, 1280, 800}, {0, 0, 1280, bottom}}; }

void BM_AdjustmentPassOverTwentyWindows(benchmark::State& state) {
  Desktop& desktop = Desktop::shared();
  auto windows = platform::x11::connect_foreign_windows(
      {.display = desktop.display.name(), .own_pid = static_cast<platform::AppId>(::getpid())});
  if (!windows) {
    state.SkipWithError(windows.error().message().c_str());
    return;
  }
  platform::ReservationWorker worker(**windows, {.slice = std::chrono::milliseconds(0)});
  bool flip = false;
  for (auto _ : state) {
    // The edge alternates 791, 790, 791, so each command differs from the one before it.
    worker.handle({ReservationCommand::Kind::kApply, strut(flip ? 790 : 791)});
    worker.cycle();
    flip = !flip;
  }
  worker.end();
}
BENCHMARK(BM_AdjustmentPassOverTwentyWindows)->Unit(benchmark::kMillisecond);

// User plus system time of the whole process, so every thread counts, not just the worker.
double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The worker thread active with nothing to do; the benchmark's own thread only sleeps.
void BM_IdleWorkerCpu(benchmark::State& state) {
  Desktop& desktop = Desktop::shared();
  auto windows = platform::x11::connect_foreign_windows(
      {.display = desktop.display.name(), .own_pid = static_cast<platform::AppId>(::getpid())});
  if (!windows) {
    state.SkipWithError(windows.error().message().c_str());
    return;
  }
  auto [tx, rx] = platform::ReservationChannel::make();
  // The closure owns the window connection for the thread's whole life, which keeps the reference
  // passed to the worker valid.
  std::thread worker([rx = std::move(rx), w = std::move(*windows)]() mutable {
    platform::run_reservation_worker(std::move(rx), *w);
  });
  (void)tx.send({ReservationCommand::Kind::kApply, strut(790)});
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the first scan and pass
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    const double c0 = process_cpu_seconds();
    const auto w0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    cpu += process_cpu_seconds() - c0;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
  }
  (void)tx.send({ReservationCommand::Kind::kShutdown, {}});
  // Joining relies on the shutdown command sent just before; it is what asks the worker's loop to
  // end.
  worker.join();
  // For example, 0.015 s of CPU over 3 s of wall time gives 0.5.
  state.counters["cpu_percent_of_one_core"] = wall > 0 ? 100 * cpu / wall : 0;
}
// A fixed count stops the library from rerunning the function, with its one-second warm-up, to
// find one.
BENCHMARK(BM_IdleWorkerCpu)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
