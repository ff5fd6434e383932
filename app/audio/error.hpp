// The error of the system's sound output: opening a sound file or the sound server. Its
// message() is the sentence the audio worker logs and hands back to the plugin.
#pragma once

#include <string>

#include "core/base/area_error.hpp"

namespace korvel::app {

enum class AudioErrorCode : unsigned char {
  kUnreadableFile,  // "{detail}": libsndfile's text for a file it cannot open
  kNoChannels,      // "the file has no channels or no sample rate"
  kNoSoundServer,   // "{detail}": the sound server's text for a refused connection
};
using AudioError = base::AreaError<AudioErrorCode>;
std::string message_of(const AudioError& e);

}  // namespace korvel::app
