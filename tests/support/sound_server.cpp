/*
 * Plays and hears sound without hardware: a PulseAudio daemon takes what programs play into a null
 * sink, and a parec child streams that sink's monitor back through a pipe as raw samples. The
 * recorder connects when it is built, so the server has to be started before it. Loudness is
 * judged a tenth of a second at a time, and the listening calls repeat that until a window fits or
 * the time is up.
 */
#include "tests/support/sound_server.hpp"

#include <chrono>

#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tests/support/testing.hpp"
#include "tests/support/waits.hpp"

namespace korvel::testing {

namespace fs = std::filesystem;

namespace {

// Daemon and recorder share these variables, so both look for their state and configuration under
// the scratch home.
std::vector<std::string> sound_env(const fs::path& home) {
  std::vector<std::string> env{"HOME=" + home.native(),
                               "XDG_RUNTIME_DIR=" + (home / "run").native(),
                               "XDG_CONFIG_HOME=" + (home / "config").native()};
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  return env;
}

}  // namespace

SoundServer::SoundServer(fs::path home) : home_(std::move(home)) {
  fs::create_directories(home_ / "run");
  fs::permissions(home_ / "run", fs::perms::owner_all);
}

SoundServer::~SoundServer() { kill(); }

std::string SoundServer::address() const { return "unix:" + (home_ / "native").native(); }

bool SoundServer::start() {
  std::error_code ec;
  // A killed daemon can leave its socket file behind, and the wait below would then succeed on the
  // old file. The error code overload keeps a first start, with no file yet, from throwing.
  fs::remove(home_ / "native", ec);
  // With -n the default startup script is skipped, so the two modules named here are what gets
  // loaded; the idle time of -1 keeps the daemon up while no client is connected.
  auto process = base::Process::spawn(base::SpawnOptions{
      .argv = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
               "--disable-shm=yes", "-L", "module-null-sink sink_name=korvel_null", "-L",
               "module-native-protocol-unix auth-anonymous=1 socket=" +
                   (home_ / "native").native()},
      .env = sound_env(home_),
      .stdout_mode = base::Stdio::kNull,
      .stderr_mode = base::Stdio::kNull});
  if (!process) return false;
  process_.emplace(std::move(*process));
  return wait_for_files(
      home_, [&] { return fs::exists(home_ / "native"); }, std::chrono::seconds(10));
}

void SoundServer::kill() {
  if (process_) (void)process_->kill_and_reap();
  // Emptying the optional makes a second call harmless, as when the destructor follows an explicit
  // kill.
  process_.reset();
}

SinkRecorder::SinkRecorder(const SoundServer& server) {
  auto env = sound_env(server.home());
  env.push_back("PULSE_SERVER=" + server.address());
  auto process = base::Process::spawn(
      base::SpawnOptions{.argv = {"parec", "--device=korvel_null.monitor", "--format=s16le",
                                  "--rate=8000", "--channels=1", "--raw", "--latency-msec=20"},
                         .env = env,
                         .stderr_mode = base::Stdio::kNull});
  // When the spawn fails, out_ stays empty and peak() answers -1.
  if (process) {
    out_ = process->take_stdout();
    process_.emplace(std::move(*process));
  }
}

double SinkRecorder::peak() {
  if (!out_) return -1;
  // 800 samples at 8000 a second are a tenth of a second, 1600 bytes.
  std::vector<std::int16_t> samples(800);
  const std::size_t want = samples.size() * sizeof(std::int16_t);
  std::size_t got = 0;
  auto* bytes = reinterpret_cast<char*>(samples.data());
  // A pipe may hand over fewer bytes than asked for, even half a sample, so reading goes on until
  // the window is full.
  while (got < want) {
    ssize_t n = ::read(out_.get(), bytes + got, want - got);
    if (n <= 0) return -1;
    got += static_cast<std::size_t>(n);
  }
  int loudest = 0;
  for (auto s : samples) loudest = std::max(loudest, std::abs(static_cast<int>(s)));
  // A sample of -32768 gives exactly 1, and 16384 gives 0.5.
  return loudest / 32768.0;
}

// Both listen for `tenths` of wall-clock time rather than for that much audio: the recorder
// buffers what the sink played while nobody read, and that backlog is read through at once.
bool SinkRecorder::hears_sound(int tenths) {
  const auto until = std::chrono::steady_clock::now() + tenths * std::chrono::milliseconds(100);
  do {
    double p = peak();
    if (p < 0) return false;
    if (p > 0.05) return true;
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

bool SinkRecorder::hears_silence(int tenths) {
  const auto until = std::chrono::steady_clock::now() + tenths * std::chrono::milliseconds(100);
  do {
    double p = peak();
    // Tested before the threshold, since the -1 of an ended recorder would otherwise pass as
    // silence.
    if (p < 0) return false;
    if (p < 0.002) return true;
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

bool write_tone(const fs::path& path, int format) {
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 1;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  std::vector<float> tone(44100);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440 * static_cast<double>(i) / 44100));
  bool ok = sf_writef_float(f, tone.data(), static_cast<sf_count_t>(tone.size())) ==
            static_cast<sf_count_t>(tone.size());
  // The close comes first in the condition so that the file is closed even after a short write.
  return sf_close(f) == 0 && ok;
}

}  // namespace korvel::testing
