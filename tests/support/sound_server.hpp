// A private sound server for the audio tests: a PulseAudio daemon with one null sink on a
// socket in a scratch folder, a recorder of that sink's monitor, and sound files written
// at test time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/base/fd.hpp"
#include "core/base/process.hpp"

namespace korvel::testing {

class SoundServer {
 public:
  // `home` holds the daemon's state and its socket.
  explicit SoundServer(std::filesystem::path home);
  ~SoundServer();
  // The value for PULSE_SERVER.
  std::string address() const;
  const std::filesystem::path& home() const { return home_; }
  // Starts the daemon (again) and waits for its socket; false when it did not come up.
  bool start();
  // Kills the daemon at once, as an unplugged device would vanish.
  void kill();

 private:
  std::filesystem::path home_;
  std::optional<base::Process> process_;
};

// Records the null sink's monitor as 8 kHz mono samples.
class SinkRecorder {
 public:
  explicit SinkRecorder(const SoundServer& server);
  // The loudest sample (0 to 1) of the next tenth of a second; -1 once the recorder ended.
  double peak();
  // Whether a tenth of a second heard within the next `tenths` tenths is loud, or nearly
  // silent.
  bool hears_sound(int tenths = 50);
  bool hears_silence(int tenths = 50);

 private:
  base::Fd out_;
  std::optional<base::Process> process_;
};

// One second of a 440 Hz tone at 44.1 kHz mono in a libsndfile `format`
// (SF_FORMAT_WAV | SF_FORMAT_PCM_16, ...); false when it cannot be written.
bool write_tone(const std::filesystem::path& path, int format);

}  // namespace korvel::testing
