// Load, validate and serialise a large config.json: many pins and plugin settings blocks.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "core/config/model.hpp"

namespace {

using korvel::config::KorvelConfig;

std::string large_config_text() {
  KorvelConfig c = korvel::config::default_config();
  for (int i = 0; i < 500; ++i) {
    korvel::config::ShortcutEntry e;
    e.id = "sc-" + std::to_string(i);
    // Gives each pin exactly one kind of target, in turn: 167 URLs, 167 desktop ids and 166 paths.
    if (i % 3 == 0) e.url = "https://example.org/page/" + std::to_string(i);
    if (i % 3 == 1) e.desktop_id = "app" + std::to_string(i) + ".desktop";
    if (i % 3 == 2) e.path = "/home/user/Documents/file-" + std::to_string(i) + ".txt";
    // The quotes inside the label make the serialiser escape and the parser unescape every one.
    e.label = "Shortcut \"" + std::to_string(i) + "\"";
    c.shortcuts.pinned.push_back(e);
  }
  for (int p = 0; p < 200; ++p) {
    nlohmann::json block = nlohmann::json::object();
    // Each block holds 20 nested objects, 4000 over the 200 plugins; k * 1.5 mixes whole and
    // fractional numbers, such as 3.0 for k = 2 and 1.5 for k = 1.
    for (int k = 0; k < 20; ++k) {
      block["key" + std::to_string(k)] = {{"n", k * 1.5}, {"s", "value"}, {"list", {1, 2, 3}}};
    }
    c.plugins.emplace("plugin-" + std::to_string(p), korvel::json::Value(block));
    c.audio.plugins["plugin-" + std::to_string(p)] = {};
  }
  return *korvel::config::serialize_config(c);
}

void BM_LoadValidateSerialize(benchmark::State& state) {
  // Built before the loop, so generating the text is not timed.
  const std::string text = large_config_text();
  for (auto _ : state) {
    auto parsed = korvel::config::parse_config(text);
    auto valid = korvel::config::validate_config(*parsed);
    benchmark::DoNotOptimize(valid);
    auto out = korvel::config::serialize_config(*parsed);
    benchmark::DoNotOptimize(out);
  }
  // Counts the input text once per iteration, although it is both parsed and written again.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LoadValidateSerialize)->Unit(benchmark::kMillisecond);

void BM_Equality(benchmark::State& state) {
  auto a = *korvel::config::parse_config(large_config_text());
  // A copy equals its source, so the comparison finds no difference to stop at and has to go
  // through the whole config.
  auto b = a;
  for (auto _ : state) benchmark::DoNotOptimize(korvel::config::config_equals(a, b));
}
BENCHMARK(BM_Equality)->Unit(benchmark::kMicrosecond);

}  // namespace
