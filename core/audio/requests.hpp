// The JSON side of plugin audio: the seven request methods, their parameter records, the
// checks every request passes before anything plays, the rule that turns a sound source
// into a file inside the plugin's own folders, the status object of a playback and the
// error value of the audio area.
//
// Lives on any thread: everything here is plain functions over values.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/json/document.hpp"
#include "core/json/record.hpp"

namespace korvel::audio {

// Every failure of the audio area; message() gives the exact sentence.
enum class AudioFailure : std::uint8_t {
  kEndedOrExpired,
  kUnknownMethod,
  kParams,  // the JSON reader's text is the only cause
  kPlayIdOrVolume,
  kVolumeRange,
  kInvalidPlaybackId,
  kSourceNotRelative,
  kSourceFolderUnavailable,
  kSourceMissing,
  kSourceOutside,
  kWorkerBusy,
  kWorkerTimedOut,
  kWorkerStopped,
  kLimit,
  kFileOpen,
  kUnsupportedFile,
  kNoOutputDevice,
  kOutputOpen,
  kLoop,
  kCallExpired,
  kUnknownPlayback,
  kSeek,
  kSystem,  // an operating-system failure without a sentence of ours: its cause alone
};

std::string_view message(AudioFailure failure);

// A failure with the texts of its causes, outermost first.
struct AudioError {
  AudioFailure failure;
  std::vector<std::string> causes;

  AudioError(AudioFailure f, std::vector<std::string> c = {}) : failure(f), causes(std::move(c)) {}
  // The long form: the sentence, then ": " and each cause in turn.
  std::string text() const;
};

enum class AudioMethod : std::uint8_t { kPlay, kPause, kResume, kStop, kSetVolume, kSeek, kStatus };

// The method of a full JSON-RPC name such as "audio.play"; nullopt for any other name.
std::optional<AudioMethod> audio_method(std::string_view name);

enum class AudioRoot : std::uint8_t { kPlugin, kData };

struct AudioSource {
  AudioRoot root = AudioRoot::kPlugin;
  std::string path;
};

struct AudioPlay {
  std::string playback_id;
  AudioSource source;
  std::uint8_t volume = 100;
  bool loop = false;
};

struct Control {
  std::string playback_id;
};

struct Volume {
  std::string playback_id;
  std::uint8_t volume = 0;
};

struct Seek {
  std::string playback_id;
  std::uint64_t position_ms = 0;
};

// One request that passed every check: its method and parameter record.
struct CheckedRequest {
  AudioMethod method;
  std::variant<AudioPlay, Control, Volume, Seek> params;

  const std::string& playback_id() const;
};

// Whether the request can still be served: its plugin session and its caller.
enum class CallerState : std::uint8_t { kWaiting, kGone };

// Runs the checks in their fixed order: an ended session or a caller that no longer waits
// first, then the method name, then the parameter record (an object with the record's
// fields or an array of them in order), then the method's own checks. `params` is read as
// positioned JSON so that repeated keys are refused.
[[nodiscard]] std::expected<CheckedRequest, AudioError> check_request(CallerState caller,
                                                                      std::string_view method,
                                                                      const json::Node& params);
// The same for params held as JSON text.
[[nodiscard]] std::expected<CheckedRequest, AudioError> check_request_text(
    CallerState caller, std::string_view method, std::string_view params_text);
// The same for params held as a value tree (which cannot hold a repeated field).
[[nodiscard]] std::expected<CheckedRequest, AudioError> check_request(CallerState caller,
                                                                      std::string_view method,
                                                                      const nlohmann::json& params);

// 1 to 128 bytes of ASCII letters, digits, '.', '_' and '-'.
bool valid_playback_id(std::string_view id);

// The canonical path of the regular file that `source` names inside the plugin's code
// folder (root "plugin") or data folder (root "data"). A path that is not a plain relative
// one is refused before the file system is looked at; a base folder or file that cannot be
// resolved, and a target outside the folder (a symbolic link out of it) or one that is not
// a regular file, are refused after.
[[nodiscard]] std::expected<std::filesystem::path, AudioError> resolve_source(
    const AudioSource& source, const std::filesystem::path& plugin_dir,
    const std::filesystem::path& data_dir);

enum class PlaybackState : std::uint8_t { kPlaying, kPaused, kStopped, kEnded, kError };
std::string_view state_name(PlaybackState state);

// What one playback looks like to its plugin, in replies and in "audio.event".
struct PlaybackStatus {
  std::string playback_id;
  PlaybackState state = PlaybackState::kPlaying;
  std::uint64_t position_ms = 0;
  std::optional<std::uint64_t> duration_ms;
  std::uint8_t volume = 100;
  bool loop = false;
  std::optional<std::string> error;
};

// The status as a JSON object with its keys in byte order; `error` only when set.
nlohmann::json status_json(const PlaybackStatus& status);
// The answer of "audio.stop": {playbackId, state "stopped"}.
nlohmann::json stopped_json(std::string_view playback_id);

}  // namespace korvel::audio

namespace korvel::json {

template <>
struct EnumTraits<audio::AudioRoot> {
  static constexpr std::string_view name = "AudioRoot";
  static constexpr std::string_view doc = "Which of the plugin's folders holds a sound file.";
  static constexpr std::array<EnumValue<audio::AudioRoot>, 2> values{{
      {audio::AudioRoot::kPlugin, "plugin", "The plugin's code folder."},
      {audio::AudioRoot::kData, "data", "The plugin's data folder."},
  }};
};

template <>
struct RecordTraits<audio::AudioSource> {
  static constexpr std::string_view name = "AudioSource";
  static constexpr std::string_view doc = "A sound file inside one of the plugin's folders.";
  static constexpr auto fields = std::make_tuple(required_field("root", &audio::AudioSource::root),
                                                 required_field("path", &audio::AudioSource::path));
};

template <>
struct RecordTraits<audio::AudioPlay> {
  static constexpr std::string_view name = "AudioPlay";
  static constexpr std::string_view doc = "Parameters of audio.play.";
  static constexpr auto fields = std::make_tuple(
      required_field("playbackId", &audio::AudioPlay::playback_id),
      required_field("source", &audio::AudioPlay::source),
      field("volume", &audio::AudioPlay::volume), field("loop", &audio::AudioPlay::loop));
};

template <>
struct RecordTraits<audio::Control> {
  static constexpr std::string_view name = "Control";
  static constexpr std::string_view doc = "Parameters naming one playback.";
  static constexpr auto fields =
      std::make_tuple(required_field("playbackId", &audio::Control::playback_id));
};

template <>
struct RecordTraits<audio::Volume> {
  static constexpr std::string_view name = "Volume";
  static constexpr std::string_view doc = "Parameters of audio.setVolume.";
  static constexpr auto fields =
      std::make_tuple(required_field("playbackId", &audio::Volume::playback_id),
                      required_field("volume", &audio::Volume::volume));
};

template <>
struct RecordTraits<audio::Seek> {
  static constexpr std::string_view name = "Seek";
  static constexpr std::string_view doc = "Parameters of audio.seek.";
  static constexpr auto fields =
      std::make_tuple(required_field("playbackId", &audio::Seek::playback_id),
                      required_field("positionMs", &audio::Seek::position_ms));
};

}  // namespace korvel::json
