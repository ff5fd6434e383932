// A plugin's log query (limit 100) over 1 MB and over 100 MB of application log lines. The
// goal: the peak of heap memory held during the 100 MB query stays within 1.2 times that of
// the 1 MB query, because only the newest matching entries are kept while scanning. The
// counters `peak_heap_bytes` of the two runs show it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>

#include "bench/temp_root.hpp"
#include "core/logging/query.hpp"

namespace {

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void note_alloc(std::size_t n) {
  std::size_t now = g_live.fetch_add(n, std::memory_order_relaxed) + n;
  std::size_t peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

// A header in front of each block remembers its size so the release can be counted.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* counted_alloc(std::size_t n) {
  void* p = std::malloc(n + kHeader);
  if (!p) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  note_alloc(n);
  return static_cast<char*>(p) + kHeader;
}

void counted_free(void* p) noexcept {
  if (!p) return;
  char* base = static_cast<char*>(p) - kHeader;
  g_live.fetch_sub(*reinterpret_cast<std::size_t*>(base), std::memory_order_relaxed);
  std::free(base);
}

// Writes `bytes` of log lines in two daily files; every third line belongs to the plugin.
void write_logs(const std::filesystem::path& root, std::size_t bytes) {
  std::filesystem::create_directories(root / "logs");
  std::size_t written = 0;
  for (int day = 12; day <= 13 && written < bytes; ++day) {
    std::ofstream out(root / "logs" / ("korvel.log.2026-12-" + std::to_string(day)));
    for (std::size_t i = 0; written < bytes && (day == 13 || written < bytes / 2); ++i) {
      std::string plugin = i % 3 == 0 ? "weather" : "clock";
      std::string line = "{\"timestamp\":\"2026-12-" + std::to_string(day) +
                         "T07:08:09.000012Z\",\"level\":\"INFO\",\"fields\":{\"message\":"
                         "\"rendered tile\",\"plugin\":\"" +
                         plugin + "\",\"count\":" + std::to_string(i) +
                         "},\"target\":\"korvel_core::plugins::host\"}\n";
      out << line;
      written += line.size();
    }
  }
}

void BM_PluginLogQuery(benchmark::State& state) {
  korvel::bench::TempRoot root;
  write_logs(root.path, static_cast<std::size_t>(state.range(0)) * 1024 * 1024);
  korvel::logging::query::LogQuery query{.limit = 100, .plugin_id = "weather"};
  std::size_t peak = 0;
  for (auto _ : state) {
    std::size_t before = g_live.load();
    g_peak.store(before);
    auto result = korvel::logging::query::read_entries(root.path, query);
    benchmark::DoNotOptimize(result);
    if (!result || result->entries.size() != 100) state.SkipWithError("wrong result");
    peak = std::max(peak, g_peak.load() - before);
  }
  state.counters["peak_heap_bytes"] = static_cast<double>(peak);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) * 1024 *
                          1024);
}
BENCHMARK(BM_PluginLogQuery)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
