// The sound output that the audio worker plays through: the default device, one output
// stream on it, players attached to the stream's mixer, and decoders of sound files. The
// desktop application supplies the system's output; tests supply a fake.
//
// Every object here is created and used by the audio worker's thread; what a player does
// to the sound happens on the output's own thread, which reports back through the stream's
// error callback and a seek's outcome.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/base/fd.hpp"
#include "core/base/oneshot.hpp"

namespace korvel::audio {

using Millis = std::chrono::duration<std::uint64_t, std::milli>;

// A decoded sound file, to be queued in one player.
class SoundSource {
 public:
  virtual ~SoundSource() = default;
  // The file's total length when its format tells it.
  virtual std::optional<Millis> duration() const = 0;
};

enum class Looping : std::uint8_t { kNo, kYes };

// The outcome of a seek as the output thread reports it: nothing, or the cause of a refusal.
using SeekOutcome = std::expected<void, std::string>;

// Plays a queue of sources into the output stream.
class Player {
 public:
  virtual ~Player() = default;
  virtual void set_paused(bool paused) = 0;
  virtual bool paused() const = 0;
  // A linear factor; 1.0 leaves the sound as it is.
  virtual void set_gain(float gain) = 0;
  // How far the current source has played.
  virtual Millis position() const = 0;
  // The sources not yet played to their end.
  virtual std::size_t queued() const = 0;
  virtual void append(std::unique_ptr<SoundSource> source) = 0;
  // Asks the output thread to move the current source to `position`; the outcome arrives
  // on the receiver once that thread has tried (a dropped sender means it never will).
  [[nodiscard]] virtual base::OneshotReceiver<SeekOutcome> seek(Millis position) = 0;
  // Silences the player for good and lets go of its sources.
  virtual void stop() = 0;
};

// The one output stream. `on_error` was given when it was opened.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  [[nodiscard]] virtual std::unique_ptr<Player> create_player() = 0;
};

// The system's default output device.
class OutputDevice {
 public:
  virtual ~OutputDevice() = default;
  // Opens the stream; `on_error` runs on the output's thread for every failure it meets.
  [[nodiscard]] virtual std::expected<std::unique_ptr<OutputStream>, std::string> open_stream(
      std::function<void(std::string)> on_error) = 0;
};

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // The default device; the error names why there is none.
  [[nodiscard]] virtual std::expected<std::unique_ptr<OutputDevice>, std::string>
  default_device() = 0;
  // A decoder on an open file of `length` bytes, read from its current offset. The decoder
  // owns the descriptor. With Looping::kYes it starts over at the end and never runs out.
  [[nodiscard]] virtual std::expected<std::unique_ptr<SoundSource>, std::string> decode(
      base::Fd file, std::uint64_t length, Looping looping) = 0;
};

}  // namespace korvel::audio
