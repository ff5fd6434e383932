/*
 * Turns queued decoders into one clipped stereo stream. Players change their voice under the
 * mixer's lock, and mix() holds that same lock for a whole block, so a seek or a new gain takes
 * effect between blocks. For each voice, mix() pulls input frames from the front source into a
 * buffer, interpolates between neighbouring frames and adds the result to the output. The state is
 * reference-counted, so a player may outlive its mixer. A stream's thread repeats mix and write
 * until the stream is destroyed or a write fails.
 */
#include "core/audio/mixer.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>

namespace korvel::audio {

namespace {

constexpr std::size_t kReadFrames = 1024;

class PcmSource : public SoundSource {
 public:
  PcmSource(std::unique_ptr<PcmDecoder> decoder, Looping looping)
      : decoder_(std::move(decoder)), looping_(looping) {}

  std::optional<Millis> duration() const override {
    auto frames = decoder_->frames();
    if (!frames || decoder_->rate() == 0) return std::nullopt;
    // Whole milliseconds; a length too large for them counts as unknown.
    if (*frames > UINT64_MAX / 1000) return std::nullopt;
    return Millis(*frames * 1000 / decoder_->rate());
  }

  unsigned rate() const { return decoder_->rate(); }
  // A decoder that reports 0 channels counts as mono, so buffer offsets computed from this never
  // collapse to zero.
  unsigned channels() const { return std::max(1u, decoder_->channels()); }
  // Frames delivered since the start, the last seek or the last return to the start.
  std::uint64_t delivered() const { return delivered_; }

  // A looping source goes back to frame 0 only after a read that gives nothing, so the read before
  // it may be short. With nothing delivered since the last start it does not rewind, and a failed
  // rewind returns 0, which ends the source.
  std::size_t read(float* out, std::size_t frames) {
    std::size_t n = decoder_->read(out, frames);
    if (n == 0 && looping_ == Looping::kYes && delivered_ > 0) {
      if (!decoder_->seek(0)) return 0;
      delivered_ = 0;
      n = decoder_->read(out, frames);
    }
    delivered_ += n;
    return n;
  }

  // A target past a known length is cut to the end, where the next read ends the source or loops
  // it. The count changes only when the decoder has moved.
  std::expected<void, std::string> seek(std::uint64_t frame) {
    if (auto frames = decoder_->frames(); frames && frame > *frames) frame = *frames;
    auto r = decoder_->seek(frame);
    if (r) delivered_ = frame;
    return r;
  }

 private:
  std::unique_ptr<PcmDecoder> decoder_;
  Looping looping_;
  std::uint64_t delivered_ = 0;
};

// One player's state, shared by the player and the mixer under the mixer's lock.
struct Voice {
  std::deque<std::unique_ptr<PcmSource>> queue;
  bool paused = false;
  bool stopped = false;
  float gain = 1.0f;
  // At most one request is pending; it waits here until the next mix().
  std::optional<std::pair<Millis, base::OneshotSender<SeekOutcome>>> seek;
  // Input frames of the front source not yet passed, and the read point among them.
  std::vector<float> buffer;
  std::size_t buffered = 0;
  // Counted in input frames: the whole part picks the left neighbour, the fraction weighs the
  // right one. At 22050 Hz the step is 0.459375, so after three output frames t is 1.378125,
  // between frames 1 and 2.
  double t = 0;
  std::uint64_t position_ms = 0;

  void reset_buffer() {
    buffered = 0;
    t = 0;
  }

  // Keeps at least `need` frames in the buffer while the source has them.
  bool fill(PcmSource& source, std::size_t need) {
    const unsigned ch = source.channels();
    while (buffered < need) {
      // Resizing keeps the frames already held but may move the storage, so pointers into the
      // buffer must be taken after fill().
      buffer.resize((buffered + kReadFrames) * ch);
      std::size_t n = source.read(buffer.data() + buffered * ch, kReadFrames);
      if (n == 0) return false;
      buffered += n;
    }
    return true;
  }

  // Adds up to `frames` frames of this voice to `out`.
  void render(float* out, std::size_t frames) {
    // Carries over from one source to the next, so a new source starts at the very output frame
    // where the last one ran out.
    std::size_t i = 0;
    while (i < frames && !queue.empty()) {
      PcmSource& source = *queue.front();
      const unsigned ch = source.channels();
      const double step = static_cast<double>(source.rate()) / kSinkRate;
      for (; i < frames; ++i) {
        auto idx = static_cast<std::size_t>(t);
        // Interpolation needs frame idx + 1 too, hence idx + 2 frames. The last input frame serves
        // only as a right neighbour: 100 frames at 48000 Hz give 99 output frames.
        if (idx + 1 >= buffered && !fill(source, idx + 2)) break;
        const float f = static_cast<float>(t - static_cast<double>(idx));
        const float* a = buffer.data() + idx * ch;
        const float* b = a + ch;
        float left = a[0] + (b[0] - a[0]) * f;
        float right = ch > 1 ? a[1] + (b[1] - a[1]) * f : left;
        // Adds rather than assigns, because earlier voices have already written to this block.
        out[2 * i] += left * gain;
        out[2 * i + 1] += right * gain;
        t += step;
      }
      if (i < frames) {
        // The front source has ended: the next one starts from its beginning.
        queue.pop_front();
        // The next source may have another channel count, so leftover samples and the read point
        // mean nothing to it.
        reset_buffer();
        continue;
      }
      // Drop the frames already passed.
      auto passed = std::min(static_cast<std::size_t>(t), buffered);
      // With a step above 1, t can lie beyond the buffered frames; the excess stays in t and is
      // skipped once more frames arrive.
      if (passed > 0) {
        std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(passed * ch),
                  buffer.begin() + static_cast<std::ptrdiff_t>(buffered * ch), buffer.begin());
        buffered -= passed;
        t -= static_cast<double>(passed);
      }
      std::uint64_t ahead = buffered;
      // Frames read but not yet passed are taken off: after a seek to 120000, one read of 1024 and
      // 480 frames played, 121024 - 544 = 120480, or 2510 ms at 48000 Hz. Just after a loop
      // restart the buffer may hold more than was delivered, which gives 0.
      std::uint64_t at = source.delivered() > ahead ? source.delivered() - ahead : 0;
      position_ms = source.rate() ? at * 1000 / source.rate() : 0;
    }
    if (queue.empty()) position_ms = 0;
  }

  void carry_out_seek() {
    auto [to, reply] = std::move(*seek);
    // Moving out of the optional does not empty it; without the reset the request would run again
    // on the next block.
    seek.reset();
    if (queue.empty()) {
      reply.send({});
      return;
    }
    PcmSource& source = *queue.front();
    // Seconds and the remainder are scaled apart, which keeps the products small: 2500 ms at 48000
    // Hz is 96000 + 24000 = 120000.
    auto frame = to.count() / 1000 * source.rate() + to.count() % 1000 * source.rate() / 1000;
    auto moved = source.seek(frame);
    // Buffered frames are from before the jump. After a refused seek they stay, and playback goes
    // on undisturbed.
    if (moved) {
      reset_buffer();
      position_ms = to.count();
    }
    reply.send(std::move(moved));
  }
};

}  // namespace

// The mutex guards the list and the fields of each voice in it.
struct Mixer::State {
  std::mutex m;
  std::vector<std::shared_ptr<Voice>> voices;
};

namespace {

class MixerPlayer : public Player {
 public:
  MixerPlayer(std::shared_ptr<Mixer::State> state, std::shared_ptr<Voice> voice)
      : state_(std::move(state)), voice_(std::move(voice)) {}
  ~MixerPlayer() override { stop(); }

  void set_paused(bool paused) override {
    std::lock_guard l(state_->m);
    voice_->paused = paused;
  }
  bool paused() const override {
    std::lock_guard l(state_->m);
    return voice_->paused;
  }
  void set_gain(float gain) override {
    std::lock_guard l(state_->m);
    voice_->gain = gain;
  }
  Millis position() const override {
    std::lock_guard l(state_->m);
    return Millis(voice_->position_ms);
  }
  std::size_t queued() const override {
    std::lock_guard l(state_->m);
    return voice_->queue.size();
  }
  void append(std::unique_ptr<SoundSource> source) override {
    std::lock_guard l(state_->m);
    // The cast is unchecked, so the source must come from make_pcm_source.
    voice_->queue.emplace_back(static_cast<PcmSource*>(source.release()));
  }
  base::OneshotReceiver<SeekOutcome> seek(Millis position) override {
    auto [tx, rx] = base::make_oneshot<SeekOutcome>();
    std::lock_guard l(state_->m);
    // A newer seek replaces one the mixer has not reached; the older one's waiter hears
    // that its sender went.
    voice_->seek.emplace(position, std::move(tx));
    return std::move(rx);
  }
  // Nothing clears the stopped flag, so this is final: the next mix() drops the voice, and sources
  // appended later are not heard.
  void stop() override {
    std::lock_guard l(state_->m);
    voice_->stopped = true;
    voice_->queue.clear();
  }

 private:
  std::shared_ptr<Mixer::State> state_;
  std::shared_ptr<Voice> voice_;
};

}  // namespace

Mixer::Mixer() : state_(std::make_shared<State>()) {}
Mixer::~Mixer() = default;

std::unique_ptr<Player> Mixer::create_player() {
  auto voice = std::make_shared<Voice>();
  {
    std::lock_guard l(state_->m);
    state_->voices.push_back(voice);
  }
  return std::make_unique<MixerPlayer>(state_, std::move(voice));
}

void Mixer::mix(float* out, std::size_t frames) {
  std::fill(out, out + frames * kSinkChannels, 0.0f);
  std::lock_guard l(state_->m);
  std::erase_if(state_->voices, [](const auto& v) { return v->stopped; });
  for (auto& voice : state_->voices) {
    // Comes before the pause check, so a paused or empty player still gets its seek answered.
    if (voice->seek) voice->carry_out_seek();
    if (voice->paused || voice->queue.empty()) continue;
    voice->render(out, frames);
  }
  // Clipping waits for the full sum: 0.5 + 0.9 = 1.4 becomes 1.
  for (std::size_t i = 0; i < frames * kSinkChannels; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
}

std::unique_ptr<SoundSource> make_pcm_source(std::unique_ptr<PcmDecoder> decoder, Looping looping) {
  return std::make_unique<PcmSource>(std::move(decoder), looping);
}

namespace {

// One open stream: its mixer and the thread that feeds the sink.
class MixingStream : public OutputStream {
 public:
  MixingStream(std::unique_ptr<PcmSink> sink, std::size_t block_frames,
               std::function<void(std::string)> on_error)
      : sink_(std::move(sink)) {
    // Started in the constructor body, when the members the thread uses are already initialised.
    thread_ = std::thread([this, block_frames, on_error = std::move(on_error)] {
      std::vector<float> block(block_frames * kSinkChannels);
      while (running_.load()) {
        mixer_.mix(block.data(), block_frames);
        auto written = sink_->write(block.data(), block_frames);
        if (!written) {
          // The stream is dead; the worker closes it after its next sweep.
          on_error(written.error());
          return;
        }
      }
    });
    pthread_setname_np(thread_.native_handle(), "korvel-mixer");
  }
  ~MixingStream() override {
    // The flag must be set before the join, or the loop would go on; the members are destroyed
    // only after the thread has ended.
    running_.store(false);
    // The sink's write returns within one block, so this wait is short.
    thread_.join();
  }
  std::unique_ptr<Player> create_player() override { return mixer_.create_player(); }

 private:
  Mixer mixer_;
  std::unique_ptr<PcmSink> sink_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

class MixingDevice : public OutputDevice {
 public:
  explicit MixingDevice(std::shared_ptr<const MixingOutputParts> parts)
      : parts_(std::move(parts)) {}
  std::expected<std::unique_ptr<OutputStream>, std::string> open_stream(
      std::function<void(std::string)> on_error) override {
    auto sink = parts_->open_sink();
    if (!sink) return std::unexpected(std::move(sink).error());
    // Starting the thread can throw std::system_error, which is turned into an error result like a
    // failed sink.
    try {
      return std::make_unique<MixingStream>(std::move(*sink), parts_->block_frames,
                                            std::move(on_error));
    } catch (const std::system_error& e) {
      return std::unexpected(std::string(e.what()));
    }
  }

 private:
  std::shared_ptr<const MixingOutputParts> parts_;
};

class MixingOutput : public AudioOutput {
 public:
  explicit MixingOutput(MixingOutputParts parts)
      : parts_(std::make_shared<const MixingOutputParts>(std::move(parts))) {}
  // Does not touch the sound system; a connection failure shows up in open_stream.
  std::expected<std::unique_ptr<OutputDevice>, std::string> default_device() override {
    return std::make_unique<MixingDevice>(parts_);
  }
  std::expected<std::unique_ptr<SoundSource>, std::string> decode(base::Fd file,
                                                                  std::uint64_t length,
                                                                  Looping looping) override {
    auto decoder = parts_->open_decoder(std::move(file), length);
    if (!decoder) return std::unexpected(std::move(decoder).error());
    return make_pcm_source(std::move(*decoder), looping);
  }

 private:
  std::shared_ptr<const MixingOutputParts> parts_;
};

}  // namespace

std::shared_ptr<AudioOutput> make_mixing_output(MixingOutputParts parts) {
  return std::make_shared<MixingOutput>(std::move(parts));
}

}  // namespace korvel::audio
