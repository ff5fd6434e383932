/*
 * Turns an audio error into its sentence: fixed for kNoChannels, the carried library text for the
 * other codes.
 */
#include "app/audio/error.hpp"

namespace korvel::app {

std::string message_of(const AudioError& e) {
  using Code = AudioErrorCode;
  switch (e.code) {
    case Code::kUnreadableFile: return e.detail;
    case Code::kNoChannels: return "the file has no channels or no sample rate";
    case Code::kNoSoundServer: return e.detail;
  }
  return e.detail;
}

}  // namespace korvel::app
