// Application discovery: the first installed_applications over 2,000 generated desktop
// entries (the walk of the data folders, GIO's loading, the sort) against a plain loop that
// loads the same files with GDesktopAppInfo and nothing else (goal: within 1.3x).
#include <benchmark/benchmark.h>
#include <gio/gdesktopappinfo.h>
#include <stdlib.h>

#include <fstream>

#include "app/platform/shortcut_platform.hpp"
#include "bench/temp_root.hpp"
#include "core/shortcuts/service.hpp"

namespace korvel::bench {
namespace {

namespace fs = std::filesystem;
constexpr int kEntries = 2000;

struct Fixture {
  TempRoot root;
  fs::path data = root.path / "share";
  std::vector<fs::path> files;
  Fixture() {
    // Three quarters at the top, a quarter in vendor folders, as distributions lay them out.
    for (int i = 0; i < kEntries; ++i) {
      fs::path dir = data / "applications";
      if (i % 4 == 3) dir /= "vendor" + std::to_string(i % 20);
      fs::create_directories(dir);
      fs::path file = dir / ("org.example.App" + std::to_string(i) + ".desktop");
      std::ofstream(file) << "[Desktop Entry]\nType=Application\nName=Application " << i
                          << "\nName[de]=Anwendung " << i << "\nComment=Does thing " << i
                          << "\nExec=/usr/bin/true --number " << i << " %U\nIcon=org.example.App"
                          << i << "\nCategories=Utility;\nMimeType=text/plain;\n";
      files.push_back(file);
    }
    ::setenv("XDG_DATA_DIRS", data.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root.path / "nothing").c_str(), 1);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_FirstInstalledApplications(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    // A new service each time: only the first call scans.
    shortcuts::ShortcutService service(
        platform::make_shortcut_platform({.home = f.root.path, .main = nullptr}), f.root.path);
    auto list = service.installed_applications();
    if (!list || (*list)->size() != static_cast<std::size_t>(kEntries))
      state.SkipWithError("the scan did not list every entry");
  }
}
BENCHMARK(BM_FirstInstalledApplications)->Unit(benchmark::kMillisecond);

// The floor: load each file with GIO, in a known list, without walking or sorting.
void BM_PlainDesktopAppInfoLoop(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    std::size_t shown = 0;
    for (const fs::path& file : f.files) {
      GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
      if (info && g_app_info_should_show(G_APP_INFO(info))) ++shown;
      if (info) g_object_unref(info);
    }
    benchmark::DoNotOptimize(shown);
  }
}
BENCHMARK(BM_PlainDesktopAppInfoLoop)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvel::bench
