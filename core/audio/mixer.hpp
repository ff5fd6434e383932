// A sound output built from two small parts the platform supplies, a PCM decoder per file
// and a PCM sink for the device: one mixing thread per open stream pulls every player's
// samples, converts them to the sink's rate and channels, applies pause, gain and seeks,
// adds them up and writes the blocks to the sink.
//
// The players are used by the audio worker's thread; the mixing thread owns the decoders
// while they are queued and reports a failed write through the stream's error callback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/audio/output.hpp"
#include "core/base/fd.hpp"

namespace korvel::audio {

// The samples of one file as 32-bit floats, channels interleaved.
class PcmDecoder {
 public:
  virtual ~PcmDecoder() = default;
  virtual unsigned rate() const = 0;
  virtual unsigned channels() const = 0;
  // The number of frames when the format tells it.
  virtual std::optional<std::uint64_t> frames() const = 0;
  // Reads up to `frames` frames; fewer only at the end (0 there).
  virtual std::size_t read(float* out, std::size_t frames) = 0;
  // Moves to `frame` from the start; the error names why it cannot.
  [[nodiscard]] virtual std::expected<void, std::string> seek(std::uint64_t frame) = 0;
};

// Where mixed blocks go: stereo 32-bit floats at kSinkRate. write() blocks while the device
// buffer is full, which paces the mixing thread.
inline constexpr unsigned kSinkRate = 48000;
inline constexpr unsigned kSinkChannels = 2;
class PcmSink {
 public:
  virtual ~PcmSink() = default;
  [[nodiscard]] virtual std::expected<void, std::string> write(const float* samples,
                                                               std::size_t frames) = 0;
};

struct MixingOutputParts {
  // Connects to the default device; the error names why it cannot.
  std::function<std::expected<std::unique_ptr<PcmSink>, std::string>()> open_sink;
  // A decoder on an open file of `length` bytes.
  std::function<std::expected<std::unique_ptr<PcmDecoder>, std::string>(base::Fd file,
                                                                        std::uint64_t length)>
      open_decoder;
  // Frames per mixed block.
  std::size_t block_frames = 1024;
};

// The output on those parts. The device is the sink's connection, made when a stream
// opens.
std::shared_ptr<AudioOutput> make_mixing_output(MixingOutputParts parts);

// The sound source of a decoder; with Looping::kYes it starts over at its end, and never
// runs out unless it cannot go back to its start.
std::unique_ptr<SoundSource> make_pcm_source(std::unique_ptr<PcmDecoder> decoder, Looping looping);

// The players of one stream and their sum. Players are made and driven from any thread;
// mix() runs on the mixing thread and takes every queued source's samples.
class Mixer {
 public:
  Mixer();
  ~Mixer();
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;

  // A player whose sources come from make_pcm_source.
  std::unique_ptr<Player> create_player();
  // Writes the next `frames` stereo frames at kSinkRate: every playing player's sound,
  // resampled and scaled by its gain, summed and clipped to [-1, 1].
  void mix(float* out, std::size_t frames);

  // What the players share with the mixer.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace korvel::audio
