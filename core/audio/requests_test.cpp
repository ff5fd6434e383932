/*
 * Checks the request rules, the status JSON and the source path rules by comparing complete result
 * texts, so a changed word or a changed order of checks shows up as a failure. Request cases go
 * through checked_text, which folds success and failure into one string; the repeated-field test
 * bypasses it because a value tree cannot hold a key twice. Path cases run against PluginFolders,
 * a real directory tree with symbolic links built anew for each test that uses it.
 */
#include "core/audio/requests.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/testing.hpp"

namespace korvel::audio {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Uses the value-tree overload, so each case is parsed, dumped and parsed again before it is
// checked. The params must be well-formed JSON, since Json::parse throws otherwise.
std::string checked_text(std::string_view method, std::string_view params,
                         CallerState caller = CallerState::kWaiting) {
  auto node = Json::parse(params);
  auto r = check_request(caller, method, node);
  return r ? std::string("ok") : r.error().text();
}

// Written out again instead of calling message(), so that an edit to a sentence there makes these
// tests fail.
const std::string kIdOrVolume =
    "playbackId must use 1–128 letters, digits, '.', '_' or '-'; volume must be 0–100";
const std::string kInvalidId = "invalid playbackId; use 1–128 letters, digits, '.', '_' or '-'";
const std::string kVolume = "volume must be an integer from 0 to 100";

TEST(AudioRequests, ChecksFormsInOrderWithExactMessages) {
  // The two ids lie on either side of the 128-byte limit.
  const std::string id128(128, 'a');
  const std::string id129(129, 'a');
  // Several rows are wrong in one way only; those that break two rules, such as the bad id with
  // volume 150, pin which check comes first.
  struct Case {
    std::string method;
    std::string params;
    std::string expected;
    const char* why;
  } cases[] = {
      {"audio.play", R"(["a", {"root": "plugin", "path": "x.wav"}])", "ok",
       "two elements: the optional fields keep their defaults"},
      {"audio.play", R"({"playbackId": ")" + id128 + R"(", "source": ["data", "x.wav"]})", "ok",
       "128 bytes is the longest id; a record may nest as an array"},
      {"audio.play", R"({"playbackId": ")" + id129 + R"(", "source": ["data", "x.wav"]})",
       kIdOrVolume, "129 bytes"},
      {"audio.play", R"({"playbackId": "", "source": ["data", "x.wav"]})", kIdOrVolume, "empty"},
      {"audio.play", R"({"playbackId": "a b", "source": ["data", "x.wav"]})", kIdOrVolume,
       "a space"},
      {"audio.play", R"({"playbackId": "é", "source": ["data", "x.wav"]})", kIdOrVolume,
       "not ASCII"},
      {"audio.play", R"(["a", ["plugin", "x.wav"], 101])", kIdOrVolume,
       "101 passes the reader and fails the range check"},
      {"audio.play", R"(["a", ["plugin", "x.wav"], 100, true])", "ok", "all four fields"},
      {"audio.play", R"(["a", ["plugin", "x.wav"], 100, true, 1])",
       "invalid length 5, expected struct AudioPlay with at most 4 elements", "five elements"},
      {"audio.play", R"(["a"])", "invalid length 1, expected struct AudioPlay with 4 elements",
       "the source is required"},
      {"audio.play", R"({"playbackId": "a", "source": ["plugin", "x"], "speed": 2})",
       "unknown field `speed`, expected one of `playbackId`, `source`, `volume`, `loop` in "
       "struct AudioPlay",
       "a field the record does not name"},
      {"audio.play", R"({"playbackId": "a"})", "missing field `source` in struct AudioPlay",
       "missing source"},
      {"audio.play", R"({"playbackId": "a", "source": ["disk", "x"]})",
       "unknown variant `disk`, expected `plugin` or `data` in field `source` of struct AudioPlay",
       "unknown root"},
      {"audio.play", R"(["a", ["plugin", "x"], 300])",
       "invalid value: integer `300`, expected u8 in field `volume` of struct AudioPlay",
       "beyond u8: the reader refuses it and says where"},
      {"audio.play", R"(["a", ["plugin", "x"], -1])",
       "invalid value: integer `-1`, expected u8 in field `volume` of struct AudioPlay",
       "negative"},
      {"audio.play", R"("a")", "invalid type: string \"a\", expected struct AudioPlay",
       "neither object nor array"},
      {"audio.play", "null", "invalid type: null, expected struct AudioPlay", "null"},
      {"audio.setVolume", R"({"playbackId": "bad id", "volume": 150})", kVolume,
       "the volume is checked before the id"},
      {"audio.setVolume", R"({"playbackId": "bad id", "volume": 50})", kInvalidId, "then the id"},
      {"audio.setVolume", R"(["a", 100])", "ok", "positional"},
      {"audio.seek", R"({"playbackId": "a", "positionMs": 18446744073709551615})", "ok",
       "the whole u64 range"},
      {"audio.seek", R"({"playbackId": "a", "positionMs": 1.5})",
       "invalid type: floating point `1.5`, expected u64 in field `positionMs` of struct Seek",
       "fractional"},
      {"audio.seek", R"({"playbackId": "a/b", "positionMs": 0})", kInvalidId, "slash"},
      {"audio.pause", R"({"playbackId": "x.y_z-1"})", "ok", "every allowed kind of byte"},
      {"audio.resume", R"(["a", "b"])",
       "invalid length 2, expected struct Control with at most 1 elements", "too long"},
      {"audio.status", R"({})", "missing field `playbackId` in struct Control", "empty object"},
      {"audio.stop", R"({"playbackId": ""})", kInvalidId, "empty id"},
      {"audio.volume", R"({"playbackId": "a"})",
       "unknown audio method; use play, pause, resume, stop, setVolume, seek or status",
       "not one of the seven"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the method and
  // reason identify the row that failed.
  for (const auto& c : cases) {
    EXPECT_EQ(checked_text(c.method, c.params), c.expected) << c.method << " " << c.why;
  }
}

// Covers the two entry points that can see a repeated key: a positioned node and raw text.
TEST(AudioRequests, RepeatedFieldIsRefusedByName) {
  auto node = korvel::json::parse_document(R"({"playbackId": "a", "playbackId": "b"})");
  // The parser itself accepts the repeated key and keeps both members; the refusal comes only when
  // the record is read.
  ASSERT_TRUE(node);
  auto r = check_request(CallerState::kWaiting, "audio.status", *node);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "duplicate field `playbackId` in struct Control");
  // Must give the same text as the node overload, since check_request_text parses and then hands
  // over to it.
  auto from_text = check_request_text(CallerState::kWaiting, "audio.status",
                                      R"({"playbackId": "a", "playbackId": "b"})");
  ASSERT_FALSE(from_text);
  EXPECT_EQ(from_text.error().text(), "duplicate field `playbackId` in struct Control");
}

// The second call would also fail on its method name and its null params, so the ended-session
// text proves that the caller is looked at before either.
TEST(AudioRequests, EndedSessionIsRefusedBeforeTheMethod) {
  const std::string ended = "audio request belongs to an ended session or expired call";
  EXPECT_EQ(checked_text("audio.play", R"(["a", ["plugin", "x"]])", CallerState::kGone), ended);
  EXPECT_EQ(checked_text("audio.nonsense", "null", CallerState::kGone), ended);
}

// The keys stand in a different order from the record's fields, at both levels, which shows that
// an object is matched by name and not by position.
TEST(AudioRequests, PlayKeepsFieldValues) {
  auto r = check_request(CallerState::kWaiting, "audio.play",
                         Json::parse(R"({"loop": true, "playbackId": "p",
                                         "source": {"path": "s/a.ogg", "root": "data"},
                                         "volume": 7})"));
  ASSERT_TRUE(r);
  // std::get throws if the method was paired with another record type, so this line checks that
  // pairing too.
  const auto& play = std::get<AudioPlay>(r->params);
  EXPECT_EQ(play.playback_id, "p");
  // Root, volume and loop all differ from their defaults (kPlugin, 100, false), so a field that
  // was silently not read would be noticed.
  EXPECT_EQ(play.source.root, AudioRoot::kData);
  EXPECT_EQ(play.source.path, "s/a.ogg");
  EXPECT_EQ(play.volume, 7);
  EXPECT_TRUE(play.loop);
}

// Compares dumped text because a comparison of JSON values would not show the order of the keys.
TEST(AudioRequests, StatusKeysAreInByteOrder) {
  // Aggregate order: id, state, position, duration, volume, loop, error. The missing duration must
  // appear as null, not vanish.
  PlaybackStatus s{"p", PlaybackState::kError, 1500, std::nullopt, 40, true, "boom"};
  EXPECT_EQ(status_json(s).dump(),
            R"({"durationMs":null,"error":"boom","loop":true,"playbackId":"p",)"
            R"("positionMs":1500,"state":"error","volume":40})");
  // Turns both optionals round: the error key has to disappear and the duration has to become a
  // number.
  s.error.reset();
  s.duration_ms = 2000;
  s.state = PlaybackState::kPaused;
  EXPECT_EQ(status_json(s).dump(),
            R"({"durationMs":2000,"loop":true,"playbackId":"p","positionMs":1500,)"
            R"("state":"paused","volume":40})");
  // The stop answer carries just these two keys, without position or volume.
  EXPECT_EQ(stopped_json("p").dump(), R"({"playbackId":"p","state":"stopped"})");
}

// A plugin folder with a sound, a sub-folder, a link to a file outside and a link to a file
// inside; the data folder is not made.
struct PluginFolders {
  // Must stay the first member: the paths below are initialised from it in declaration order.
  testing::ScratchDir scratch;
  fs::path plugin = scratch / "plugins" / "demo";
  fs::path data = scratch / "data" / "demo";
  fs::path outside = scratch / "secret.wav";
  PluginFolders() {
    // Creates the missing parents as well, and deep later serves as a target that exists but is
    // not a regular file.
    fs::create_directories(plugin / "sounds" / "deep");
    // The content is only a few bytes because resolve_source never reads it; existence and file
    // type are what count.
    testing::write_file(plugin / "sounds" / "a.wav", "RIFF");
    // Lies in the scratch folder but not under plugin, so a link to it leaves the plugin's folder
    // while its target still exists.
    testing::write_file(outside, "RIFF");
    fs::create_symlink(outside, plugin / "sounds" / "out.wav");
    // The relative target is resolved from the folder that holds the link, so this leads to
    // sounds/a.wav.
    fs::create_symlink("a.wav", plugin / "sounds" / "in.wav");
  }
};

TEST(AudioRequests, SourcePathRules) {
  PluginFolders f;
  const std::string relative =
      "audio source must be a relative path inside this plugin's code or data folder";
  const std::string outside =
      "audio source must stay inside this plugin's folder and be a regular file";
  // The rows refused as not relative fail on their text alone, even where the path would lead to
  // an existing file. The NUL row passes its length, 14, because a string built from the bare
  // literal would end at the NUL and become the valid "sounds/a.wav".
  struct Case {
    AudioRoot root;
    std::string path;
    std::string expected;  // "ok" for sounds/a.wav
    const char* why;
  } cases[] = {
      {AudioRoot::kPlugin, "sounds/a.wav", "ok", "plain"},
      {AudioRoot::kPlugin, "sounds/./a.wav", "ok", "a dot in the middle is ignored"},
      {AudioRoot::kPlugin, "sounds//a.wav", "ok", "doubled separators are ignored"},
      {AudioRoot::kPlugin, "sounds/in.wav", "ok", "a link that stays inside"},
      {AudioRoot::kPlugin, "/sounds/a.wav", relative, "absolute"},
      {AudioRoot::kPlugin, "sounds/../sounds/a.wav", relative, "a parent component"},
      {AudioRoot::kPlugin, "./sounds/a.wav", relative, "a leading dot component"},
      {AudioRoot::kPlugin, "sounds:a.wav", relative, "a colon"},
      {AudioRoot::kPlugin, "sounds\\a.wav", relative, "a backslash"},
      {AudioRoot::kPlugin, std::string("sounds/a.wav\0x", 14), relative, "a NUL"},
      {AudioRoot::kPlugin, "", relative, "empty"},
      {AudioRoot::kPlugin, "sounds/out.wav", outside, "a link out of the folder"},
      {AudioRoot::kPlugin, "sounds/deep", outside, "a sub-folder"},
      {AudioRoot::kPlugin, "sounds/none.wav", "audio source file does not exist", "missing"},
      {AudioRoot::kData, "a.wav", "audio source folder is unavailable",
       "the data folder is not made yet"},
  };
  // All rows share one folder tree, which works because resolve_source only looks at the file
  // system and changes nothing.
  for (const auto& c : cases) {
    auto r = resolve_source(AudioSource{c.root, c.path}, f.plugin, f.data);
    // The expected path is made canonical too, as the scratch folder may itself be reached through
    // a link. For in.wav this also shows that the link's target is returned and not the link. A
    // wrong path is printed in full on failure.
    std::string got = r ? (*r == fs::canonical(f.plugin / "sounds" / "a.wav") ? "ok" : r->native())
                        : r.error().text();
    EXPECT_EQ(got, c.expected) << c.why;
  }
}

// The counterpart of the last row in SourcePathRules: once the folder exists, the same root
// resolves.
TEST(AudioRequests, SourceUnderDataFolderOnceMade) {
  PluginFolders f;
  // Has to come before the calls, since canonical fails on a missing base folder.
  fs::create_directories(f.data);
  testing::write_file(f.data / "b.flac", "fLaC");
  auto r = resolve_source(AudioSource{AudioRoot::kData, "b.flac"}, f.plugin, f.data);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, fs::canonical(f.data / "b.flac"));
  // The code folder is not searched for a data source.
  auto wrong = resolve_source(AudioSource{AudioRoot::kData, "sounds/a.wav"}, f.plugin, f.data);
  // The fixture does have sounds/a.wav under the plugin folder, so a fallback to that folder would
  // succeed here.
  ASSERT_FALSE(wrong);
  // The file is reported missing rather than the folder unavailable, because the data folder now
  // exists.
  EXPECT_EQ(wrong.error().text(), "audio source file does not exist");
}

}  // namespace
}  // namespace korvel::audio
