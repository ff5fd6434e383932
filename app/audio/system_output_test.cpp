/*
 * Runs the audio worker with the real output against a sound server in a scratch folder and
 * listens to what that server plays. RealAudio builds the surroundings: server, tone files, plugin
 * context and worker, with helpers that send a request and wait for its reply or for an event. The
 * first test is one long story of playing, muting, losing the server and getting a new one, so its
 * steps depend on their order. The second gives the decoder a file that holds no sound.
 */
#include "app/audio/system_output.hpp"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "core/audio/worker.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/sound_server.hpp"
#include "tests/support/testing.hpp"

namespace korvel::app {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// Members are destroyed in reverse order, so the scratch folder, from which the server takes its
// path, must stay first. The settings callback captures `this`, so the object must stay in place;
// the mutex member already rules out copying and moving it.
struct RealAudio {
  testing::ScratchDir scratch;
  base::Runtime runtime;
  testing::SoundServer server{scratch / "server"};
  std::optional<testing::ScopedEnv> pulse_server;
  // Guards `settings`, which the test changes while the worker reads them through its callback.
  std::mutex settings_m;
  config::AudioConfig settings;
  std::optional<audio::AudioSender> sender;
  std::optional<plugins::PluginSessionContext> caller;
  std::optional<plugins::OutboundReceiver> outbound;

  RealAudio() {
    // The sink names no server when it connects, so this variable is what leads it to the test's
    // own. It is set before the worker starts; the server itself is started by the test.
    pulse_server.emplace("PULSE_SERVER", server.address());
    fs::path plugin = scratch / "plugin";
    fs::create_directories(plugin);
    EXPECT_TRUE(testing::write_tone(plugin / "tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    EXPECT_TRUE(testing::write_tone(plugin / "tone.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16));
    EXPECT_TRUE(testing::write_tone(plugin / "tone.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS));
    EXPECT_TRUE(
        testing::write_tone(plugin / "tone.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III));
    // Events for the plugin come out of the `rx` end, which event_with_state_reaches drains.
    auto [client, rx] = plugins::make_rpc_client();
    outbound.emplace(std::move(rx));
    caller.emplace(plugins::PluginSessionContext{
        "demo", plugin, scratch / "data", {}, plugins::PluginSessionHandle{{}, client}, 1});
    auto [tx, requests] = base::make_queue<audio::AudioRequest>(audio::kAudioQueueCapacity);
    sender = std::move(tx);
    audio::AudioWorkerOptions options;
    options.runtime = &runtime;
    // Hands out a copy made under the lock, so a change by set_muted is seen whole or not at all.
    options.settings = [this] {
      std::lock_guard l(settings_m);
      return settings;
    };
    options.output = make_system_audio_output();
    EXPECT_TRUE(audio::start_audio_worker(std::move(requests), std::move(options)));
  }

  audio::AudioReply call(const std::string& method, const Json& params) {
    return testing::block_on(runtime, [&]() {
      return audio::send_audio_request(*sender, *caller, method, params,
                                       audio::NotificationSound::kNo);
    });
  }
  // The tone lasts one second; looping keeps it from running out while a recorder is still
  // listening.
  audio::AudioReply play(const std::string& id, const std::string& file) {
    return call(
        "audio.play",
        {{"playbackId", id}, {"source", {{"root", "plugin"}, {"path", file}}}, {"loop", true}});
  }
  void set_muted(bool muted) {
    std::lock_guard l(settings_m);
    settings.muted = muted;
  }
  // Waits until the latest event with `state` satisfies `holds`, taking the events as they
  // arrive.
  bool event_with_state_reaches(const std::string& state,
                                const std::function<bool(const Json&)>& holds) {
    std::optional<Json> found;
    // Keeps the newest matching params in `found` and asks `holds` about them, so the wait cannot
    // succeed before one event with `state` has come. Events with another state are taken off the
    // queue and dropped.
    return testing::receive_until(
        runtime, *outbound,
        [&](const std::string& line) {
          auto j = Json::parse(line);
          if (j["params"].value("state", "") == state) found = j["params"];
        },
        [&] { return found && holds(*found); });
  }
};

TEST(SystemAudio, PlaysEveryFormatAndFollowsMuteAndTheServer) {
  RealAudio a;
  ASSERT_TRUE(a.server.start());
  testing::SinkRecorder recorder(a.server);
  ASSERT_TRUE(recorder.hears_silence()) << "the null sink is quiet before anything plays";

  // The formats share one playback id. The stop and the silence after it keep the sound of one
  // file from passing as that of the next.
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
  // Looping does not change the duration reported, which is that of a single pass: 1000 ms.
  EXPECT_EQ((*wav)["durationMs"], 1000);
  ASSERT_TRUE(recorder.hears_sound());
  // No request is sent here: the mute is a change of the settings alone, so the worker has to
  // notice it while the tone plays.
  a.set_muted(true);
  EXPECT_TRUE(recorder.hears_silence()) << "master mute";
  a.set_muted(false);
  EXPECT_TRUE(recorder.hears_sound()) << "unmuted";

  // The server goes away: the playback ends with the output's error.
  testing::CaptureLogs logs;
  // The log capture is set up before the kill, so that the failure message falls within it.
  a.server.kill();
  ASSERT_TRUE(a.event_with_state_reaches("error", [](const Json& ended) {
    return ended["error"] == "output device failed; start playback again after reconnecting";
  }));
  EXPECT_FALSE(
      logs.with_message("audio output failed; reconnect the device and start playback again")
          .empty());
  // The failed playback can still be asked about by its id.
  auto status = a.call("audio.status", {{"playbackId", "tone"}});
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["state"], "error");
  // With no server the output cannot open.
  auto refused = a.play("tone", "tone.wav");
  // Compares the start alone, since what follows is the cause and its wording belongs to the sound
  // library.
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with(
      "could not open default audio output; check system audio settings: "))
      << refused.error();

  // A new server plays again.
  ASSERT_TRUE(a.server.start());
  // The first recorder was made for the server that was killed, so the new one gets its own.
  testing::SinkRecorder again(a.server);
  auto back = a.play("tone", "tone.ogg");
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(again.hears_sound());
  ASSERT_TRUE(a.call("audio.stop", {{"playbackId", "tone"}}));
}

TEST(SystemAudio, RefusesFilesItCannotDecode) {
  testing::ScratchDir scratch;
  testing::write_file(scratch / "noise.wav", "this is not a sound file");
  base::Fd fd(::open((scratch / "noise.wav").c_str(), O_RDONLY | O_CLOEXEC));
  // 24 is the length in bytes of the text written above.
  auto decoder = open_sound_file(std::move(fd), 24);
  ASSERT_FALSE(decoder);
  EXPECT_FALSE(decoder.error().message().empty());
}

}  // namespace
}  // namespace korvel::app
