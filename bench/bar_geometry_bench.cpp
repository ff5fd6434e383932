// The bar's geometry report in a real shell on Xvfb with openbox: a report equal to the last
// one against one that changes the band and the window size, so the bar is placed again and
// its reservation scheduled (goal: the unchanged report under a tenth of the changed one).
#include <benchmark/benchmark.h>

#include "app/commands/bar_commands.hpp"
#include "bench/real_shell.hpp"

namespace {

using namespace korvel;
using Seconds = std::chrono::duration<double>;

bench::RealShell& bar_shell() {
  static bench::RealShell s;
  return s;
}

// One report; the time the command took on the runtime thread, or none when it failed.
std::optional<Seconds> report(const commands::BarGeometryReport& r) {
  auto& s = bar_shell();
  auto took = s.run([&s, r]() -> boost::asio::awaitable<std::optional<Seconds>> {
    auto start = std::chrono::steady_clock::now();
    auto placed = co_await commands::set_bar_geometry(s.services, *s.shell, r);
    if (!placed) co_return std::nullopt;
    co_return std::chrono::steady_clock::now() - start;
  });
  return took ? *took : std::nullopt;
}

const commands::BarGeometryReport kWide{"bottom", {0, 0, 800, 48}, {800, 48}};
const commands::BarGeometryReport kNarrow{"bottom", {0, 0, 700, 56}, {700, 56}};

// The time of the command itself, measured on the runtime thread around its call.
void BM_UnchangedReport(benchmark::State& state) {
  auto& s = bar_shell();
  if (!s.error.empty() || !report(kWide)) {
    state.SkipWithError(s.error.empty() ? "the first report failed" : s.error.c_str());
    return;
  }
  for (auto _ : state) {
    auto took = report(kWide);
    if (!took) state.SkipWithError("a report failed");
    state.SetIterationTime(took.value_or(Seconds{}).count());
  }
}
BENCHMARK(BM_UnchangedReport)->Unit(benchmark::kMicrosecond)->UseManualTime();

void BM_ChangedReport(benchmark::State& state) {
  auto& s = bar_shell();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  bool wide = false;
  for (auto _ : state) {
    wide = !wide;
    auto took = report(wide ? kWide : kNarrow);
    if (!took) state.SkipWithError("a report failed");
    state.SetIterationTime(took.value_or(Seconds{}).count());
  }
}
BENCHMARK(BM_ChangedReport)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace
