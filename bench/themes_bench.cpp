// Theme resolution and listing: resolving and checking every token of a full theme, and the
// theme list over twenty drop-in files (each read three times per listing).
#include <string>

#include <nlohmann/json.hpp>

#include <benchmark/benchmark.h>

#include "bench/temp_root.hpp"
#include "core/config/model.hpp"
#include "core/theme_contract/validate.hpp"
#include "core/themes/bundled.hpp"
#include "core/themes/files.hpp"
#include "core/themes/list.hpp"

namespace {

using namespace korvel;

void BM_ResolveAndValidateFullTheme(benchmark::State& state) {
  bench::TempRoot root;
  for (auto _ : state) {
    auto tokens = themes::resolve_active_tokens(root.path, "paper");
    for (const auto& [name, value] : tokens)
      benchmark::DoNotOptimize(theme_contract::validate_theme_tokens(name, value));
  }
}
BENCHMARK(BM_ResolveAndValidateFullTheme);

void BM_ListThemesWithTwentyDropIns(benchmark::State& state) {
  bench::TempRoot root;
  for (int i = 0; i < 20; ++i) {
    themes::ThemeDocument doc;
    doc.tokens["--kv-accent"] = "#12345" + std::to_string(i % 10);
    doc.settings.emplace("layout.margin", json::Value(nlohmann::json(i)));
    auto written = themes::io::write_theme_file(root.path, "drop-" + std::to_string(i), doc,
                                                themes::Overwrite::kYes);
    if (!written) state.SkipWithError(written.error().message().c_str());
  }
  auto settings = config::default_config();
  for (auto _ : state) benchmark::DoNotOptimize(themes::list_themes(root.path, settings));
}
BENCHMARK(BM_ListThemesWithTwentyDropIns);

}  // namespace
