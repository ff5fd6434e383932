#include "core/audio/mixer.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace korvel::audio {
namespace {

// A file of `frames` frames whose left channel holds `value` and right channel
// `value * right` (mono files hold `value`); seeking works unless `seekable` is false.
class ConstantDecoder : public PcmDecoder {
 public:
  ConstantDecoder(unsigned rate, unsigned channels, std::uint64_t frames, float value,
                  bool seekable = true, float right = 1.0f)
      : rate_(rate),
        channels_(channels),
        frames_(frames),
        value_(value),
        right_(right),
        seekable_(seekable) {}
  unsigned rate() const override { return rate_; }
  unsigned channels() const override { return channels_; }
  std::optional<std::uint64_t> frames() const override { return frames_; }
  std::size_t read(float* out, std::size_t n) override {
    std::size_t give = static_cast<std::size_t>(std::min<std::uint64_t>(n, frames_ - at_));
    for (std::size_t i = 0; i < give; ++i) {
      out[i * channels_] = value_;
      if (channels_ > 1) out[i * channels_ + 1] = value_ * right_;
    }
    at_ += give;
    return give;
  }
  std::expected<void, std::string> seek(std::uint64_t frame) override {
    if (!seekable_) return std::unexpected(std::string("not seekable"));
    at_ = frame;
    return {};
  }

 private:
  unsigned rate_, channels_;
  std::uint64_t frames_;
  float value_, right_;
  bool seekable_;
  std::uint64_t at_ = 0;
};

std::unique_ptr<SoundSource> constant(unsigned rate, unsigned channels, std::uint64_t frames,
                                      float value, Looping looping = Looping::kNo,
                                      bool seekable = true, float right = 1.0f) {
  return make_pcm_source(
      std::make_unique<ConstantDecoder>(rate, channels, frames, value, seekable, right), looping);
}

std::vector<float> mix(Mixer& m, std::size_t frames) {
  std::vector<float> out(frames * kSinkChannels);
  m.mix(out.data(), frames);
  return out;
}

TEST(Mixer, ResamplesScalesAndSumsPlayers) {
  Mixer m;
  auto mono = m.create_player();
  mono->append(constant(22050, 1, 22050, 0.5f));
  auto stereo = m.create_player();
  stereo->append(constant(48000, 2, 48000, 0.25f, Looping::kNo, true, -1.0f));
  stereo->set_gain(0.5f);
  auto out = mix(m, 4800);
  // Mono goes to both sides; the stereo player keeps its sides apart.
  EXPECT_FLOAT_EQ(out[200], 0.5f + 0.125f);
  EXPECT_FLOAT_EQ(out[201], 0.5f - 0.125f);
  // A tenth of a second of sink time is a tenth of each file (to the millisecond that the
  // resampler's rounding leaves).
  EXPECT_NEAR(static_cast<double>(mono->position().count()), 100, 1);
  EXPECT_EQ(stereo->position().count(), 100u);

  stereo->set_paused(true);
  out = mix(m, 480);
  EXPECT_FLOAT_EQ(out[0], 0.5f);
  EXPECT_EQ(stereo->position().count(), 100u);  // a paused player does not move

  // Loud players are clipped.
  auto loud = m.create_player();
  loud->append(constant(48000, 1, 48000, 0.9f));
  out = mix(m, 480);
  EXPECT_FLOAT_EQ(out[0], 1.0f);
}

TEST(Mixer, SourcesPlayInTurnAndEndOrLoop) {
  Mixer m;
  auto queue = m.create_player();
  queue->append(constant(48000, 1, 100, 0.1f));
  queue->append(constant(16000, 1, 100, 0.2f));
  auto looping = m.create_player();
  looping->append(constant(48000, 1, 100, 0.0f, Looping::kYes));
  EXPECT_EQ(queue->queued(), 2u);
  auto out = mix(m, 50);
  EXPECT_FLOAT_EQ(out[0], 0.1f);
  out = mix(m, 100);
  EXPECT_EQ(queue->queued(), 1u);
  EXPECT_FLOAT_EQ(out[2 * 99], 0.2f);
  // The second file is three times slower to play out at the sink's rate.
  (void)mix(m, 400);
  EXPECT_EQ(queue->queued(), 0u);
  EXPECT_EQ(looping->queued(), 1u);
  queue->stop();
  looping->stop();
  EXPECT_EQ(looping->queued(), 0u);
}

TEST(Mixer, SeeksAreCarriedOutByTheMixer) {
  Mixer m;
  auto player = m.create_player();
  player->append(constant(48000, 1, 480000, 0.5f));
  auto fixed = m.create_player();
  fixed->append(constant(48000, 1, 480000, 0.5f, Looping::kNo, false));
  auto moved = player->seek(Millis(2500));
  auto refused = fixed->seek(Millis(10));
  EXPECT_FALSE(moved.try_take());  // nothing happens before the mixer runs
  (void)mix(m, 480);
  auto got = moved.try_take();
  ASSERT_TRUE(got && *got);
  EXPECT_TRUE(**got);
  EXPECT_EQ(player->position().count(), 2510u);
  auto no = refused.try_take();
  ASSERT_TRUE(no && *no);
  ASSERT_FALSE(**no);
  EXPECT_EQ((**no).error(), "not seekable");
  EXPECT_EQ(fixed->position().count(), 10u);
}

}  // namespace
}  // namespace korvel::audio
