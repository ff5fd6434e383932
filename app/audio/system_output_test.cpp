#include "app/audio/system_output.hpp"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "core/audio/worker.hpp"
#include "core/base/process.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/testing.hpp"

namespace korvel::app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

std::vector<std::string> base_env(const fs::path& home) {
  std::vector<std::string> env{"HOME=" + home.native(),
                               "XDG_RUNTIME_DIR=" + (home / "run").native(),
                               "XDG_CONFIG_HOME=" + (home / "config").native()};
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  return env;
}

// A private sound server with one null sink, reached on a socket in a scratch folder.
class SoundServer {
 public:
  explicit SoundServer(fs::path home) : home_(std::move(home)) {
    fs::create_directories(home_ / "run");
    fs::permissions(home_ / "run", fs::perms::owner_all);
  }
  std::string address() const { return "unix:" + (home_ / "native").native(); }

  bool start() {
    fs::remove(home_ / "native");
    auto process = base::Process::spawn(
        base::SpawnOptions{.argv = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                    "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr",
                                    "-L", "module-null-sink sink_name=korvel_null", "-L",
                                    "module-native-protocol-unix auth-anonymous=1 socket=" +
                                        (home_ / "native").native()},
                           .env = base_env(home_),
                           .stdout_mode = base::Stdio::kNull,
                           .stderr_mode = base::Stdio::kNull});
    if (!process) return false;
    process_.emplace(std::move(*process));
    return testing::eventually([&] { return fs::exists(home_ / "native"); });
  }
  void kill() {
    if (process_) process_->kill_and_reap();
    process_.reset();
  }
  ~SoundServer() { kill(); }

 private:
  fs::path home_;
  std::optional<base::Process> process_;
};

// Records the null sink's monitor as 8 kHz mono 16-bit samples.
class Recorder {
 public:
  Recorder(const fs::path& home, const std::string& server) {
    auto env = base_env(home);
    env.push_back("PULSE_SERVER=" + server);
    auto process = base::Process::spawn(
        base::SpawnOptions{.argv = {"parec", "--device=korvel_null.monitor", "--format=s16le",
                                    "--rate=8000", "--channels=1", "--raw", "--latency-msec=20"},
                           .env = env,
                           .stderr_mode = base::Stdio::kNull});
    EXPECT_TRUE(process);
    if (process) {
      out_ = process->take_stdout();
      process_.emplace(std::move(*process));
    }
  }
  // The loudest sample (0..1) of the next tenth of a second; -1 when the recorder ended.
  double peak() {
    std::vector<std::int16_t> samples(800);
    std::size_t want = samples.size() * sizeof(std::int16_t), got = 0;
    auto* bytes = reinterpret_cast<char*>(samples.data());
    while (got < want) {
      ssize_t n = ::read(out_.get(), bytes + got, want - got);
      if (n <= 0) return -1;
      got += static_cast<std::size_t>(n);
    }
    int peak = 0;
    for (auto s : samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
    return peak / 32768.0;
  }
  // Whether some tenth of a second among the next `tenths` is loud (or quiet).
  bool hears_sound(int tenths = 50) {
    for (int i = 0; i < tenths; ++i) {
      if (peak() > 0.05) return true;
    }
    return false;
  }
  bool hears_silence(int tenths = 50) {
    for (int i = 0; i < tenths; ++i) {
      double p = peak();
      if (p >= 0 && p < 0.002) return true;
    }
    return false;
  }

 private:
  base::Fd out_;
  std::optional<base::Process> process_;
};

// One second of a 440 Hz tone in `format`, written with the decoder's own library.
void write_tone(const fs::path& path, int format) {
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 1;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
  std::vector<float> tone(44100);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440 * static_cast<double>(i) / 44100));
  EXPECT_EQ(sf_writef_float(f, tone.data(), static_cast<sf_count_t>(tone.size())),
            static_cast<sf_count_t>(tone.size()));
  sf_close(f);
}

struct RealAudio {
  testing::ScratchDir scratch;
  base::Runtime runtime;
  SoundServer server{scratch / "server"};
  std::optional<testing::ScopedEnv> pulse_server;
  std::mutex settings_m;
  config::AudioConfig settings;
  std::optional<audio::AudioSender> sender;
  std::optional<plugins::PluginSessionContext> caller;
  std::optional<plugins::OutboundReceiver> outbound;

  RealAudio() {
    pulse_server.emplace("PULSE_SERVER", server.address());
    fs::path plugin = scratch / "plugin";
    fs::create_directories(plugin);
    write_tone(plugin / "tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    write_tone(plugin / "tone.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    write_tone(plugin / "tone.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    write_tone(plugin / "tone.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III);
    auto [client, rx] = plugins::make_rpc_client();
    outbound.emplace(std::move(rx));
    caller.emplace(plugins::PluginSessionContext{
        "demo", plugin, scratch / "data", {}, plugins::PluginSessionHandle{{}, client}, 1});
    auto [tx, requests] = base::make_queue<audio::AudioRequest>(audio::kAudioQueueCapacity);
    sender = std::move(tx);
    audio::AudioWorkerOptions options;
    options.runtime = &runtime;
    options.settings = [this] {
      std::lock_guard l(settings_m);
      return settings;
    };
    options.output = make_system_audio_output();
    EXPECT_TRUE(audio::start_audio_worker(std::move(requests), std::move(options)));
  }
  ~RealAudio() {
    sender.reset();
    // The worker drops its stream once its queue is gone; give it a moment by asking
    // nothing more of the server before it goes.
  }

  audio::AudioReply call(const std::string& method, const json& params) {
    return testing::block_on(runtime, [&]() {
      return audio::send_audio_request(*sender, *caller, method, params,
                                       audio::NotificationSound::kNo);
    });
  }
  audio::AudioReply play(const std::string& id, const std::string& file) {
    return call(
        "audio.play",
        {{"playbackId", id}, {"source", {{"root", "plugin"}, {"path", file}}}, {"loop", true}});
  }
  void set_muted(bool muted) {
    std::lock_guard l(settings_m);
    settings.muted = muted;
  }
  std::optional<json> last_event_with_state(const std::string& state) {
    std::optional<json> found;
    while (auto line = outbound->try_recv()) {
      auto j = json::parse(*line);
      if (j["params"].value("state", "") == state) found = j["params"];
    }
    return found;
  }
};

TEST(SystemAudio, PlaysEveryFormatAndFollowsMuteAndTheServer) {
  RealAudio a;
  ASSERT_TRUE(a.server.start());
  Recorder recorder(a.scratch / "server", a.server.address());
  ASSERT_TRUE(recorder.hears_silence()) << "the null sink is quiet before anything plays";

  for (std::string file : {"tone.wav", "tone.flac", "tone.ogg", "tone.mp3"}) {
    auto playing = a.play("tone", file);
    ASSERT_TRUE(playing) << file << ": " << playing.error();
    EXPECT_EQ((*playing)["state"], "playing") << file;
    EXPECT_TRUE(recorder.hears_sound()) << file;
    ASSERT_TRUE(a.call("audio.stop", {{"playbackId", "tone"}}));
    EXPECT_TRUE(recorder.hears_silence()) << file << " after stop";
  }

  // The length is known for the formats that tell it.
  auto wav = a.play("tone", "tone.wav");
  ASSERT_TRUE(wav);
  EXPECT_EQ((*wav)["durationMs"], 1000);
  ASSERT_TRUE(recorder.hears_sound());
  a.set_muted(true);
  EXPECT_TRUE(recorder.hears_silence()) << "master mute";
  a.set_muted(false);
  EXPECT_TRUE(recorder.hears_sound()) << "unmuted";

  // The server goes away: the playback ends with the output's error.
  testing::CaptureLogs logs;
  a.server.kill();
  ASSERT_TRUE(testing::eventually([&] {
    auto ended = a.last_event_with_state("error");
    return ended &&
           (*ended)["error"] == "output device failed; start playback again after reconnecting";
  }));
  EXPECT_FALSE(
      logs.with_message("audio output failed; reconnect the device and start playback again")
          .empty());
  auto status = a.call("audio.status", {{"playbackId", "tone"}});
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["state"], "error");
  // With no server the output cannot open.
  auto refused = a.play("tone", "tone.wav");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with(
      "could not open default audio output; check system audio settings: "))
      << refused.error();

  // A new server plays again.
  ASSERT_TRUE(a.server.start());
  Recorder again(a.scratch / "server", a.server.address());
  auto back = a.play("tone", "tone.ogg");
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(again.hears_sound());
  ASSERT_TRUE(a.call("audio.stop", {{"playbackId", "tone"}}));
}

TEST(SystemAudio, RefusesFilesItCannotDecode) {
  testing::ScratchDir scratch;
  testing::write_file(scratch / "noise.wav", "this is not a sound file");
  base::Fd fd(::open((scratch / "noise.wav").c_str(), O_RDONLY | O_CLOEXEC));
  auto decoder = open_sound_file(std::move(fd), 24);
  ASSERT_FALSE(decoder);
  EXPECT_FALSE(decoder.error().empty());
}

}  // namespace
}  // namespace korvel::app
