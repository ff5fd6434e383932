// The system's sound output: files decoded with libsndfile (WAV, FLAC, Ogg Vorbis, MP3),
// mixed by the core's mixer and played through the PulseAudio simple API on the default
// sink of the user's sound server (PULSE_SERVER when set).
//
// Lives on the audio worker's thread, like every output.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "app/audio/error.hpp"
#include "core/audio/mixer.hpp"
#include "core/base/fd.hpp"

namespace korvel::app {

std::shared_ptr<audio::AudioOutput> make_system_audio_output();

// A libsndfile decoder reading `length` bytes of `file` from offset 0; the error's sentence is
// the library's text.
[[nodiscard]] std::expected<std::unique_ptr<audio::PcmDecoder>, AudioError> open_sound_file(
    base::Fd file, std::uint64_t length);

// A connection to the default sink of the sound server; the error's sentence is the server's
// text.
[[nodiscard]] std::expected<std::unique_ptr<audio::PcmSink>, AudioError> open_pulse_sink();

}  // namespace korvel::app
