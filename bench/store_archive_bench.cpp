// Store archives: extracting and proving a 5,000-file, 50 MiB plugin archive against a plain
// libzip loop that writes the same files (goal: within 1.5x), and the folder digest of the
// result against one SHA-256 over the same bytes (goal: within 1.2x).
#include <benchmark/benchmark.h>
#include <zip.h>

#include <fstream>

#include "bench/temp_root.hpp"
#include "core/base/folder_digest.hpp"
#include "core/base/sha256.hpp"
#include "core/store/archive.hpp"
#include "core/store/test_zip.hpp"

namespace korvel::bench {
namespace {

namespace fs = std::filesystem;
constexpr int kFiles = 5000;
constexpr std::size_t kFileBytes = 50 * 1024 * 1024 / kFiles;

struct Fixture {
  TempRoot root;
  fs::path zip = root.path / "repo.zip";
  std::string all_bytes;
  Fixture() {
    std::vector<store::testzip::Entry> entries;
    entries.push_back({.name = "repo-c/plugin/korvel.json", .data = "{}"});
    for (int i = 1; i < kFiles; ++i) {
      std::string data(kFileBytes, static_cast<char>('a' + i % 26));
      all_bytes += data;
      entries.push_back(
          {.name = "repo-c/plugin/d" + std::to_string(i % 100) + "/f" + std::to_string(i) + ".py",
           .data = std::move(data)});
    }
    std::ofstream(zip, std::ios::binary) << store::testzip::write(entries);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_VerifyArchiveTree(benchmark::State& state) {
  auto& f = fixture();
  int run = 0;
  for (auto _ : state) {
    fs::path dest = f.root.path / ("verified-" + std::to_string(run++));
    auto verified = store::catalog::verify_archive_tree(f.zip, "repo", "c", "plugin", dest);
    if (!verified) state.SkipWithError(verified.error().message().c_str());
    state.PauseTiming();
    fs::remove_all(dest);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_VerifyArchiveTree)->Unit(benchmark::kMillisecond);

// The floor: read every entry with libzip and write it out, no checks, no hashing.
void BM_PlainLibzipLoop(benchmark::State& state) {
  auto& f = fixture();
  int run = 0;
  for (auto _ : state) {
    fs::path dest = f.root.path / ("plain-" + std::to_string(run++));
    int error = 0;
    zip_t* archive = zip_open(f.zip.c_str(), ZIP_RDONLY, &error);
    std::string buffer;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
      zip_stat_t st;
      zip_stat_index(archive, i, 0, &st);
      buffer.resize(st.size);
      zip_file_t* file = zip_fopen_index(archive, i, 0);
      zip_fread(file, buffer.data(), st.size);
      zip_fclose(file);
      fs::path out = dest / std::string(st.name).substr(std::string_view("repo-c/plugin/").size());
      fs::create_directories(out.parent_path());
      std::ofstream(out, std::ios::binary).write(buffer.data(), static_cast<long>(buffer.size()));
    }
    zip_discard(archive);
    state.PauseTiming();
    fs::remove_all(dest);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PlainLibzipLoop)->Unit(benchmark::kMillisecond);

void BM_FolderDigest(benchmark::State& state) {
  auto& f = fixture();
  fs::path dest = f.root.path / "digested";
  if (!fs::exists(dest))
    (void)store::catalog::verify_archive_tree(f.zip, "repo", "c", "plugin", dest);
  for (auto _ : state) benchmark::DoNotOptimize(base::folder_digest(dest));
}
// The CPU column counts the readers too: on a machine without idle cores the digest can only
// be as fast as all its work together.
BENCHMARK(BM_FolderDigest)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The floor: one SHA-256 over the same content bytes held in memory.
void BM_OneSha256OfTheSameBytes(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(base::sha256(f.all_bytes));
}
BENCHMARK(BM_OneSha256OfTheSameBytes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvel::bench
