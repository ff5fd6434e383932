// The mixer's cost with the most playbacks korvel allows: 32 looping players of a 44.1 kHz
// stereo file, resampled to the sink's 48 kHz. The counter "core_share" is the part of one
// core the mixing thread needs to keep up with the sound card (goal: under 0.05).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "core/audio/mixer.hpp"

namespace {

using namespace korvel::audio;

// One second of a tone, read again from the start at its end.
class ToneDecoder : public PcmDecoder {
 public:
  unsigned rate() const override { return 44100; }
  unsigned channels() const override { return 2; }
  std::optional<std::uint64_t> frames() const override { return 44100; }
  std::size_t read(float* out, std::size_t frames) override {
    std::size_t n = std::min<std::size_t>(frames, 44100 - at_);
    for (std::size_t i = 0; i < n; ++i) {
      float v = 0.1f * static_cast<float>(std::sin(0.0627 * static_cast<double>(at_ + i)));
      out[2 * i] = v;
      out[2 * i + 1] = -v;
    }
    at_ += n;
    return n;
  }
  std::expected<void, std::string> seek(std::uint64_t frame) override {
    at_ = frame;
    return {};
  }

 private:
  std::uint64_t at_ = 0;
};

void BM_Mix32LoopingPlayers(benchmark::State& state) {
  constexpr std::size_t kBlock = 1024;
  Mixer mixer;
  std::vector<std::unique_ptr<Player>> players;
  for (int i = 0; i < 32; ++i) {
    players.push_back(mixer.create_player());
    players.back()->append(make_pcm_source(std::make_unique<ToneDecoder>(), Looping::kYes));
    players.back()->set_gain(0.5f);
  }
  std::vector<float> block(kBlock * kSinkChannels);
  std::size_t blocks = 0;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    mixer.mix(block.data(), kBlock);
    benchmark::DoNotOptimize(block.data());
    ++blocks;
  }
  std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  double sound_seconds = static_cast<double>(blocks * kBlock) / kSinkRate;
  state.counters["core_share"] = spent.count() / sound_seconds;
}
BENCHMARK(BM_Mix32LoopingPlayers)->Unit(benchmark::kMicrosecond);

}  // namespace
