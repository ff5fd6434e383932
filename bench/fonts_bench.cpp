// Fonts: re-verifying a cached 96 MiB Google family (every file re-read and re-hashed)
// against `sha256sum` over the same files (goal: within 1.5x), and one font_list scan over
// the installed families and the compiled catalog.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>

#include "bench/temp_root.hpp"
#include "core/base/sha256.hpp"
#include "core/fonts/cache.hpp"
#include "core/fonts/inventory.hpp"

namespace korvel::bench {
namespace {

namespace fs = std::filesystem;
constexpr std::size_t kFiles = 3;
constexpr std::size_t kFileBytes = 32 * 1024 * 1024;  // 3 × 32 MiB = 96 MiB

const fonts::GoogleFont kRow{"bench-family", "Bench Family", fonts::FontCategory::kSansSerif,
                             false,          {"400"},        1};

struct CachedFamily {
  TempRoot root;
  fs::path folder = root.path / "bench-family";
  CachedFamily() {
    fs::create_directories(folder);
    fonts::CachedManifest m{1, kRow.id, kRow.family, {}, {}};
    for (std::size_t i = 0; i < kFiles; ++i) {
      std::string bytes(kFileBytes, static_cast<char>('a' + i));
      bytes.replace(0, 4, "wOF2");
      std::string name = "font-00" + std::to_string(i) + ".woff2";
      std::ofstream(folder / name, std::ios::binary) << bytes;
      m.files[name] = {bytes.size(), base::sha256_hex(bytes)};
      m.faces.push_back({name, "normal", std::to_string(100 * (i + 1)), std::nullopt});
    }
    std::ofstream(folder / "manifest.json") << fonts::write_manifest(m);
  }
};

CachedFamily& family() {
  static CachedFamily f;
  return f;
}

void BM_ValidateCachedFamily96MiB(benchmark::State& state) {
  auto& f = family();
  for (auto _ : state) {
    auto font = fonts::validate_cached_family(f.folder, kRow);
    if (!font) state.SkipWithError("the cached family did not validate");
    benchmark::DoNotOptimize(font);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFiles * kFileBytes));
}
BENCHMARK(BM_ValidateCachedFamily96MiB)->Unit(benchmark::kMillisecond);

// The floor: the system's sha256sum over the same three files.
void BM_Sha256sumFloor96MiB(benchmark::State& state) {
  auto& f = family();
  std::string command = "sha256sum " + (f.folder / "font-00*.woff2").string() + " >/dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("sha256sum failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFiles * kFileBytes));
}
BENCHMARK(BM_Sha256sumFloor96MiB)->Unit(benchmark::kMillisecond);

void BM_FontListScan(benchmark::State& state) {
  TempRoot root;
  (void)fonts::system_families();  // the one font database load is not part of a scan
  for (auto _ : state) benchmark::DoNotOptimize(fonts::scan_inventory(root.path, {.limit = 100}));
}
BENCHMARK(BM_FontListScan)->Unit(benchmark::kMicrosecond);

void BM_FontListFirstLoad(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(fonts::read_installed_families());
}
BENCHMARK(BM_FontListFirstLoad)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvel::bench
