// The documents agents read before they write a plugin: the first call's parse of each one,
// and the size of each reply mode (counter "bytes", the compact JSON an agent receives). The
// ui_kit index exists to stay small: goal at most 0.1× the "all" reply (counter "vsAll").
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "core/guide/documents.hpp"
#include "core/guide/plugin_guide.hpp"
#include "core/guide/ui_kit.hpp"

namespace {

using nlohmann::json;
namespace guide = korvel::guide;

// The text function runs inside the loop too, and each parsed value is dropped there, so the time
// includes freeing the tree. Throughput counts bytes of JSON source: iterations times the text's
// length.
void BM_ParseDocument(benchmark::State& state, std::string_view (*text)()) {
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(text()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}
BENCHMARK_CAPTURE(BM_ParseDocument, guide, guide::guide_text)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ParseDocument, contract, guide::ui_kit_contract_text)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ParseDocument, census, guide::kit_classes_text)->Unit(benchmark::kMicrosecond);

// Builds one reply untimed and measures it as dump() without indentation. The reply is
// dereferenced unchecked, so pass only requests that ui_kit_answer accepts.
std::size_t ui_kit_size(const guide::UiKitRequest& request) {
  guide::UiKitSources sources{guide::builtin_class_list, [] { return json::object(); }};
  return guide::ui_kit_answer(guide::builtin_ui_kit_contract(), request, sources)->dump().size();
}

void BM_UiKitReply(benchmark::State& state, guide::UiKitRequest request) {
  guide::UiKitSources sources{guide::builtin_class_list, [] { return json::object(); }};
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto reply = guide::ui_kit_answer(guide::builtin_ui_kit_contract(), request, sources);
    // Serializing sits inside the loop on purpose: the time covers building the reply and turning
    // it into text.
    bytes = reply->dump().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  // Worked out after the loop, so the extra "all" reply costs no measured time. A 20,000 byte
  // reply against 200,000 for "all" gives 0.1; the `all` run itself gives 1.
  state.counters["vsAll"] =
      static_cast<double>(bytes) /
      static_cast<double>(ui_kit_size({std::vector<std::string>{"all"}, std::nullopt}));
}
using Names = std::vector<std::string>;
// With neither list set, the request asks for the index, the reply that the 0.1 goal is about.
BENCHMARK_CAPTURE(BM_UiKitReply, index, guide::UiKitRequest{})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_UiKitReply, build,
                  guide::UiKitRequest{Names{"coverLayouts", "bestPractices", "forms", "snippets"},
                                      std::nullopt})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_UiKitReply, classes, guide::UiKitRequest{Names{"classes"}, std::nullopt})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_UiKitReply, all, guide::UiKitRequest{Names{"all"}, std::nullopt})
    ->Unit(benchmark::kMicrosecond);
// Here the names go in the second list and the first stays unset, the reverse of the runs above.
BENCHMARK_CAPTURE(BM_UiKitReply, lookup,
                  guide::UiKitRequest{std::nullopt, Names{"kv-stack", "kv-table"}})
    ->Unit(benchmark::kMicrosecond);

void BM_GuideReply(benchmark::State& state, const char* section) {
  guide::GuideHost host{
      true, {"cpu", "memory", "disk", "network", "battery"}, [] { return json::object(); }};
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto reply = guide::plugin_guide_answer(guide::builtin_guide(), std::string(section), host);
    // As in BM_UiKitReply, the dump is part of the measured time.
    bytes = reply->dump().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK_CAPTURE(BM_GuideReply, start, "start")->Unit(benchmark::kMicrosecond);
// The macro only turns its second argument into text for the benchmark's name, so a C++ keyword
// can stand there.
BENCHMARK_CAPTURE(BM_GuideReply, template, "template")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_GuideReply, all, "all")->Unit(benchmark::kMicrosecond);

}  // namespace
