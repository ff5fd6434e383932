// The real korvel binary playing a Python plugin's sounds on a private sound server.
#include <signal.h>
#include <sndfile.h>

#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/support/korvel_process.hpp"
#include "tests/support/sound_server.hpp"
#include "tests/support/testing.hpp"
#include "tests/support/waits.hpp"
#include "tests/support/xvfb.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// The fields of the plugin log's entries whose message is `message`.
std::vector<Json> logged(const fs::path& file, std::string_view message) {
  // Reads the log afresh on each call, so a caller that polls gets the complete list so far, not
  // just the entries added since its last look. Each entry's fields are moved out, as the parsed
  // entries are dropped afterwards.
  std::vector<Json> fields;
  for (auto& entry : testing::plugin_log_entries(file, message))
    fields.push_back(std::move(entry["fields"]));
  return fields;
}

TEST(AppAudio, APluginPlaysEveryFormatFollowsMuteAndLearnsOfALostServer) {
  testing::VirtualDisplay display;
  testing::ScratchDir home;
  // Declared after the scratch directory that holds its files and before the recorder that uses
  // it, so destruction runs in the safe order: recorder, server, directory.
  testing::SoundServer server(home / "sound");
  ASSERT_TRUE(server.start());
  testing::SinkRecorder recorder(server);
  // A baseline taken before korvel starts: sound heard later can then only come from what the test
  // set going.
  ASSERT_TRUE(recorder.hears_silence());

  // This object stays in use: the mute step below changes one key and writes the whole of it
  // again, so the other settings keep their values.
  auto config = Json::parse(
      testing::read_file(testing::source_dir() / "core/config/testdata/default_config.json"));
  config["mcp"]["enabled"] = false;
  const fs::path config_file = home / ".korvel/config.json";
  testing::write_file(config_file, config.dump(2) + "\n");
  const fs::path probe = home / ".korvel/plugins/probe";
  fs::create_directories(probe);
  fs::copy_file(testing::source_dir() / "tests/fixtures/python-plugin/plugin.py",
                probe / "plugin.py");
  testing::write_file(probe / "korvel.json", R"({"id": "probe", "name": "Probe", "version": "1.0.0",
    "protocolVersion": 1, "runtime": "python", "entry": "plugin.py",
    "tiles": [{"id": "main", "name": "Main"}]})");
  ASSERT_TRUE(testing::write_tone(probe / "tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16));
  ASSERT_TRUE(testing::write_tone(probe / "tone.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16));
  ASSERT_TRUE(testing::write_tone(probe / "tone.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS));
  ASSERT_TRUE(testing::write_tone(probe / "tone.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III));

  testing::KorvelProcess korvel(home.path(), {.display = &display,
                                              .env = {"KORVEL_UV=", "KORVEL_FAKE_MODE=audio",
                                                      "PULSE_SERVER=" + server.address()},
                                              .uv_standin = false});
  const fs::path log = korvel.data_root() / "logs/plugin-probe.log";
  // The count must be exactly 5, as a sixth reply would keep the condition false until the
  // timeout. Stopping here on failure also matters because the loop below would pass without
  // checking a thing on an empty list.
  ASSERT_TRUE(testing::wait_for_files(
      log.parent_path(), [&] { return logged(log, "reply").size() == 5; }, 60s))
      << testing::read_file(log) << korvel.log();
  for (const auto& reply : logged(log, "reply")) {
    if (reply["id"] == "repeat") {
      // The plugin named the playback twice: refused by name, not read as the last one.
      EXPECT_EQ(reply["error"]["message"], "duplicate field `playbackId` in struct Control")
          << reply.dump();
    } else {
      EXPECT_EQ(reply["result"]["state"], "playing") << reply.dump();
    }
  }
  EXPECT_TRUE(recorder.hears_sound());

  // Muting in the settings file silences the plugin within a few sweeps.
  config["audio"]["muted"] = true;
  testing::write_file(config_file, config.dump(2) + "\n");
  // Has to be heard before the server is killed, while silence can still be put down to the mute.
  EXPECT_TRUE(recorder.hears_silence());

  // The server goes away: every playback ends with the output's error.
  server.kill();
  ASSERT_TRUE(testing::wait_for_files(
      log.parent_path(),
      [&] {
        // Starts from zero on every check, since the whole log is counted again. Of the 5 replies,
        // the one with the id "repeat" started no playback, which leaves 5 - 1 = 4 endings to wait
        // for.
        std::size_t errors = 0;
        for (const auto& event : logged(log, "audio event")) {
          if (event["state"] == "error" &&
              event["error"] == "output device failed; start playback again after reconnecting")
            ++errors;
        }
        return errors == 4;
      },
      20s))
      << testing::read_file(log);

  // The sound server is already gone here, so the exit code 0 below also shows that korvel shuts
  // down in order after losing its output.
  ASSERT_TRUE(korvel.signal(SIGTERM));
  auto status = korvel.wait_exit(20s);
  ASSERT_TRUE(status.has_value()) << korvel.log();
  EXPECT_EQ(status->code, 0);
}

}  // namespace
}  // namespace korvel
