// Loading a plugin folder's icon: reading, decoding, scaling to 128 x 128 and encoding the
// data URL, for an icon at the 2048-pixel side limit and for a small one. The large file is a
// smooth gradient, so that it stays under the 524288-byte file limit as real artwork does.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include <png.h>

#include "bench/temp_root.hpp"
#include "core/base/fs_tree.hpp"
#include "core/plugins/package/icon.hpp"

namespace {

using namespace korvel;
namespace fs = std::filesystem;

using bench::TempRoot;

// A side x side RGBA gradient with a transparent corner, written as folder/icon.png.
bool write_icon(const fs::path& folder, std::uint32_t side) {
  std::vector<std::uint8_t> rgba(std::size_t{side} * side * 4);
  for (std::uint32_t y = 0; y < side; ++y)
    for (std::uint32_t x = 0; x < side; ++x) {
      std::uint8_t* p = &rgba[(std::size_t{y} * side + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 255 / side);
      p[1] = static_cast<std::uint8_t>(y * 255 / side);
      p[2] = 128;
      p[3] = x + y < side / 4 ? 0 : 255;
    }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = side;
  image.height = side;
  image.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&image, (folder / "icon.png").c_str(), 0, rgba.data(), 0,
                                 nullptr) != 0;
}

void BM_LoadPluginIcon(benchmark::State& state) {
  TempRoot root;
  const auto side = static_cast<std::uint32_t>(state.range(0));
  if (!write_icon(root.path, side)) return state.SkipWithError("could not write the icon");
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(root.path / "icon.png"));
  for (auto _ : state) {
    plugins::LoadedPlugin loaded;
    plugins::load_plugin_icon(root.path, loaded);
    if (!loaded.icon) return state.SkipWithError(loaded.warnings.back().c_str());
    benchmark::DoNotOptimize(loaded.icon->data());
  }
}
BENCHMARK(BM_LoadPluginIcon)->Arg(2048)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace
