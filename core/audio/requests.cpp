/*
 * Turns a plugin's audio request into a checked value, a file path or a JSON answer, without
 * playing anything. check_request is the centre: it settles the caller and the method name first,
 * lets read_record decode the parameters into the method's record, then applies the limits that
 * the record's types cannot express. The text and value-tree entry points both end up there,
 * because only positioned nodes let read_record name the field at fault. resolve_source is a
 * separate later step, since a checked play request still holds its path unexamined. No state is
 * shared between calls.
 */
#include "core/audio/requests.hpp"

#include <array>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/base/error.hpp"

namespace korvel::audio {

namespace fs = std::filesystem;

// The views point at string literals, so they stay valid for the whole program. kParams and
// kSystem yield an empty sentence on purpose: AudioError::text() then shows their causes alone.
std::string_view message(AudioFailure failure) {
  switch (failure) {
    case AudioFailure::kEndedOrExpired:
      return "audio request belongs to an ended session or expired call";
    case AudioFailure::kUnknownMethod:
      return "unknown audio method; use play, pause, resume, stop, setVolume, seek or status";
    case AudioFailure::kParams: return "";
    case AudioFailure::kPlayIdOrVolume:
      return "playbackId must use 1–128 letters, digits, '.', '_' or '-'; volume must be 0–100";
    case AudioFailure::kVolumeRange: return "volume must be an integer from 0 to 100";
    case AudioFailure::kInvalidPlaybackId:
      return "invalid playbackId; use 1–128 letters, digits, '.', '_' or '-'";
    case AudioFailure::kSourceNotRelative:
      return "audio source must be a relative path inside this plugin's code or data folder";
    case AudioFailure::kSourceFolderUnavailable: return "audio source folder is unavailable";
    case AudioFailure::kSourceMissing: return "audio source file does not exist";
    case AudioFailure::kSourceOutside:
      return "audio source must stay inside this plugin's folder and be a regular file";
    case AudioFailure::kWorkerBusy: return "audio worker is busy or unavailable; retry later";
    case AudioFailure::kWorkerTimedOut:
      return "audio worker timed out; query playback status before retrying";
    case AudioFailure::kWorkerStopped: return "audio worker stopped";
    case AudioFailure::kLimit:
      return "audio limit reached (4 per plugin, 32 total); stop another playback first";
    case AudioFailure::kFileOpen: return "audio file could not be opened";
    case AudioFailure::kUnsupportedFile:
      return "unsupported or corrupt audio file; use WAV, MP3, Ogg/Vorbis or FLAC";
    case AudioFailure::kNoOutputDevice:
      return "no default audio output is available; connect an output device and retry";
    case AudioFailure::kOutputOpen:
      return "could not open default audio output; check system audio settings";
    case AudioFailure::kLoop: return "could not loop audio source";
    case AudioFailure::kCallExpired: return "audio call expired before playback began";
    case AudioFailure::kUnknownPlayback:
      return "unknown playbackId for this plugin session; start playback first";
    case AudioFailure::kSeek: return "this source could not seek to the requested position";
    case AudioFailure::kSystem: return "";
  }
  return "";
}

// The separator is written only once something precedes it. With kFileOpen and the cause "denied"
// the result is "audio file could not be opened: denied"; with kParams the cause starts the text,
// without a leading ": ".
std::string AudioError::text() const {
  std::string out(message(failure));
  for (const auto& cause : causes) {
    if (!out.empty()) out += ": ";
    out += cause;
  }
  return out;
}

// The comparison is exact and includes the prefix, so "play" and "Audio.play" both give nullopt. A
// new method needs a row here as well as a case in check_request.
std::optional<AudioMethod> audio_method(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, AudioMethod>, 7> kMethods{{
      {"audio.play", AudioMethod::kPlay},
      {"audio.pause", AudioMethod::kPause},
      {"audio.resume", AudioMethod::kResume},
      {"audio.stop", AudioMethod::kStop},
      {"audio.setVolume", AudioMethod::kSetVolume},
      {"audio.seek", AudioMethod::kSeek},
      {"audio.status", AudioMethod::kStatus},
  }};
  for (const auto& [n, m] : kMethods) {
    if (n == name) return m;
  }
  return std::nullopt;
}

// Works because each alternative of the variant has a playback_id. The lambda's explicit reference
// return type matters: a deduced one would copy the string and leave the caller a dangling
// reference. The result lives as long as this request.
const std::string& CheckedRequest::playback_id() const {
  return std::visit([](const auto& p) -> const std::string& { return p.playback_id; }, params);
}

// Length and characters are counted in bytes, so a non-ASCII letter fails on its first byte
// whatever the locale.
bool valid_playback_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (unsigned char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

namespace {

// The key of the member (object) or the position (array) whose value holds `offset`.
std::optional<std::string> member_at(const json::Node& n, std::size_t offset,
                                     std::span<const std::string_view> keys) {
  // The last value that starts before the point where reading stopped.
  std::optional<std::string> found;
  // The loop runs on after a match, so the latest value that begins before the offset wins. With
  // values beginning at 1, 5 and 20, offset 23 picks the third and offset 20 still picks the
  // second, because the comparison is strict.
  if (n.kind == json::Kind::kObject) {
    for (const auto& m : n.members) {
      if (m.value.begin < offset) found = m.key;
    }
  } else if (n.kind == json::Kind::kArray) {
    // An array has no keys of its own, so the position is looked up in the record's field order;
    // the bound on keys keeps a longer array from reading past them.
    for (std::size_t i = 0; i < n.items.size() && i < keys.size(); ++i) {
      if (n.items[i].begin < offset) found = std::string(keys[i]);
    }
  }
  // Stays empty for a scalar, or when no value begins before the offset; the caller then names the
  // record alone.
  return found;
}

// Reads a parameter record. A failure that names no field and no record (a value of the
// wrong kind or out of range inside it) is told where it sits, so every reader message
// names what was wrong.
template <class R>
std::expected<R, AudioError> read_record(const json::Node& params) {
  const std::string word = json::Codec<R>::word();
  // Only a surplus is caught here, such as five elements for the four fields of AudioPlay. An
  // array that is too short is left to the codec, which knows which fields are required.
  if (params.kind == json::Kind::kArray && params.items.size() > json::field_count<R>()) {
    return std::unexpected(
        AudioError(AudioFailure::kParams,
                   {"invalid length " + std::to_string(params.items.size()) + ", expected " + word +
                    " with at most " + std::to_string(json::field_count<R>()) + " elements"}));
  }
  // Value initialisation applies the record's member defaults, so a play request without volume or
  // loop ends up with 100 and false.
  R out{};
  auto read = json::Codec<R>::read(params, out);
  if (read) return out;
  // Only the message is moved out; the error's consumed offset is still needed below.
  std::string text = std::move(read.error().message);
  // A message that already names a struct is kept as it is. One that names a field gains only the
  // record, and one that names neither also gets the field found by member_at, as in "... expected
  // u8 in field `volume` of struct AudioPlay".
  if (text.find("struct ") == std::string::npos) {
    auto key = text.find("field `") == std::string::npos
                   ? member_at(params, read.error().consumed, json::field_keys<R>())
                   : std::nullopt;
    text += key ? " in field `" + *key + "` of " + word : " in " + word;
  }
  return std::unexpected(AudioError(AudioFailure::kParams, {std::move(text)}));
}

AudioError refused(AudioFailure f) { return AudioError(f); }

}  // namespace

std::expected<CheckedRequest, AudioError> check_request(CallerState caller,
                                                        std::string_view method_name,
                                                        const json::Node& params) {
  if (caller == CallerState::kGone) return std::unexpected(refused(AudioFailure::kEndedOrExpired));
  auto method = audio_method(method_name);
  if (!method) return std::unexpected(refused(AudioFailure::kUnknownMethod));
  // Each case reads its own record type, so the alternative held in params always follows from the
  // method.
  switch (*method) {
    case AudioMethod::kPlay: {
      auto play = KORVEL_TRY(read_record<AudioPlay>(params));
      // The volume is a u8, so 101 to 255 arrive here while 300 is already refused by the reader.
      // Play reports a bad id and a bad volume with one shared sentence.
      if (!valid_playback_id(play.playback_id) || play.volume > 100)
        return std::unexpected(refused(AudioFailure::kPlayIdOrVolume));
      return CheckedRequest{*method, std::move(play)};
    }
    case AudioMethod::kSetVolume: {
      auto volume = KORVEL_TRY(read_record<Volume>(params));
      // The volume is looked at before the id.
      if (volume.volume > 100) return std::unexpected(refused(AudioFailure::kVolumeRange));
      if (!valid_playback_id(volume.playback_id))
        return std::unexpected(refused(AudioFailure::kInvalidPlaybackId));
      return CheckedRequest{*method, std::move(volume)};
    }
    case AudioMethod::kSeek: {
      // Any u64 position passes; whether the source can move there is not decided here.
      auto seek = KORVEL_TRY(read_record<Seek>(params));
      if (!valid_playback_id(seek.playback_id))
        return std::unexpected(refused(AudioFailure::kInvalidPlaybackId));
      return CheckedRequest{*method, std::move(seek)};
    }
    // These four take the same record, so only the stored method tells them apart afterwards.
    case AudioMethod::kPause:
    case AudioMethod::kResume:
    case AudioMethod::kStop:
    case AudioMethod::kStatus: {
      auto control = KORVEL_TRY(read_record<Control>(params));
      if (!valid_playback_id(control.playback_id))
        return std::unexpected(refused(AudioFailure::kInvalidPlaybackId));
      return CheckedRequest{*method, std::move(control)};
    }
  }
  return std::unexpected(refused(AudioFailure::kUnknownMethod));
}

// The empty node handed on for a gone caller or an unknown method is never read, because
// check_request returns before it reaches the parameters. Malformed JSON from a gone caller
// therefore still gets the ended-session answer.
std::expected<CheckedRequest, AudioError> check_request_text(CallerState caller,
                                                             std::string_view method,
                                                             std::string_view params_text) {
  // The checks before the record come first whatever the params hold.
  if (caller == CallerState::kGone || !audio_method(method))
    return check_request(caller, method, json::Node{});
  auto node = json::parse_document(params_text);
  // Text that is not valid JSON has no node to search, so the parser's message is passed on
  // without a field or record name.
  if (!node) return std::unexpected(AudioError(AudioFailure::kParams, {node.error().message}));
  return check_request(caller, method, *node);
}

// Goes through text because a value tree carries no offsets. Positions found later refer to this
// dumped form, not to what the plugin originally sent.
std::expected<CheckedRequest, AudioError> check_request(CallerState caller, std::string_view method,
                                                        const nlohmann::json& params) {
  return check_request_text(caller, method, params.dump());
}

std::expected<fs::path, AudioError> resolve_source(const AudioSource& source,
                                                   const fs::path& plugin_dir,
                                                   const fs::path& data_dir) {
  const std::string& path = source.path;
  auto not_relative = [] { return std::unexpected(refused(AudioFailure::kSourceNotRelative)); };
  // The explicit length 3 keeps the NUL in the set; built from the literal alone, the view would
  // end before it.
  if (path.empty() || path.find_first_of(std::string_view(":\\\0", 3)) != std::string::npos)
    return not_relative();
  // Needed as its own check: the loop below skips empty parts, so "/a" would otherwise pass as
  // "a".
  if (path.front() == '/') return not_relative();
  fs::path relative;
  bool first = true;
  std::size_t start = 0;
  // The bound is inclusive and start ends at size + 1. For "a//b" (4 bytes) the parts are "a", ""
  // and "b", then start becomes 5 and the loop stops. A trailing slash adds one more empty part,
  // which is skipped.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string_view part(path.data() + start, slash - start);
    start = slash + 1;
    if (part.empty()) continue;  // repeated separators
    // Refused wherever it stands, even when the path as a whole would stay inside the folder.
    if (part == "..") return not_relative();
    if (part == ".") {
      if (first) return not_relative();
      continue;
    }
    first = false;
    relative /= std::string(part);
  }
  if (relative.empty()) return not_relative();

  std::error_code ec;
  const fs::path& base_dir = source.root == AudioRoot::kPlugin ? plugin_dir : data_dir;
  // Both sides are made canonical, with symbolic links resolved, so the comparison below is
  // between real locations. This call also fails when the folder does not exist yet.
  fs::path base = fs::canonical(base_dir, ec);
  if (ec) return std::unexpected(refused(AudioFailure::kSourceFolderUnavailable));
  fs::path file = fs::canonical(base / relative, ec);
  if (ec) return std::unexpected(refused(AudioFailure::kSourceMissing));
  // Compares whole components rather than text: "/p/demo2/x" begins with the text "/p/demo" but
  // differs at the component "demo2".
  auto b = base.begin();
  auto f = file.begin();
  for (; b != base.end(); ++b, ++f) {
    if (f == file.end() || *f != *b) return std::unexpected(refused(AudioFailure::kSourceOutside));
  }
  // Reaching the end of file here means it is the base folder itself. An error from
  // is_regular_file yields false and is refused the same way.
  if (f == file.end() || !fs::is_regular_file(file, ec))
    return std::unexpected(refused(AudioFailure::kSourceOutside));
  return file;
}

// A value outside the enumerators falls through to "error".
std::string_view state_name(PlaybackState state) {
  switch (state) {
    case PlaybackState::kPlaying: return "playing";
    case PlaybackState::kPaused: return "paused";
    case PlaybackState::kStopped: return "stopped";
    case PlaybackState::kEnded: return "ended";
    case PlaybackState::kError: return "error";
  }
  return "error";
}

nlohmann::json status_json(const PlaybackStatus& status) {
  // nlohmann's default object keeps its keys in byte order.
  nlohmann::json out = nlohmann::json::object();
  out["playbackId"] = status.playback_id;
  out["state"] = state_name(status.state);
  out["positionMs"] = status.position_ms;
  // The key is present even when the length is unknown, with null as its value, unlike error,
  // which is left out.
  out["durationMs"] = status.duration_ms ? nlohmann::json(*status.duration_ms) : nlohmann::json();
  out["volume"] = status.volume;
  out["loop"] = status.loop;
  if (status.error) out["error"] = *status.error;
  return out;
}

// The nested braces become an object because each inner list is a pair that starts with a string.
nlohmann::json stopped_json(std::string_view playback_id) {
  return nlohmann::json{{"playbackId", playback_id}, {"state", "stopped"}};
}

}  // namespace korvel::audio
