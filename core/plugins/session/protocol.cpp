/*
 * Builds the JSON-RPC lines the host writes to a plugin and turns errors into text in both
 * directions. Each encode function ends in compact_json, the one place where values become text. A
 * HandlerError supplies its sentence through message() and its number through rpc_error_code(),
 * and the HandlerError form of encode_error hands both to the general form. rpc_error_text goes
 * the other way and makes a readable line from an error a plugin sent.
 */
#include "core/plugins/session/protocol.hpp"

#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "core/json/value.hpp"
#include "core/plugins/package/quoted.hpp"
#include "core/providers/kind.hpp"

namespace korvel::plugins {

using Json = nlohmann::json;

namespace {

// Asked anew on each call, so the sentences that use it name the kinds that providers reports at
// that moment.
std::string available_kinds() {
  return fmt::format("{}", fmt::join(providers::available_provider_kinds(), ", "));
}

}  // namespace

// The switch has no default label, so a compiler with switch warnings on can point out a new code
// that lacks its sentence. The return after it covers values outside the enumerators.
std::string HandlerError::message() const {
  switch (code) {
    case Code::kUnknownMethod: return fmt::format("unknown method \"{}\"", detail);
    case Code::kSettingsNotObject: return "settings.set requires \"settings\" to be a JSON object";
    case Code::kSettingsUnavailable:
      return "saving settings failed: the settings service is unavailable";
    case Code::kSettingsNotSaved: return "saving settings failed: " + detail;
    case Code::kUnknownProviderKind:
      return "unknown provider kind; expected one of: " + available_kinds();
    case Code::kProviderUnavailable:
      // The kind is text from the plugin, so quoted_text adds the quotes and escapes what is
      // inside; the unknown-method sentence above inserts its detail as it stands.
      return fmt::format("provider {} is not available on this platform; expected one of: {}",
                         quoted_text(detail), available_kinds());
    case Code::kBadInterval:
      return "provider.subscribe intervalMs must be 0 (the provider default) or an integer from "
             "250 to 3600000";
    case Code::kAlreadySubscribed:
      return "provider kind is already subscribed; subscribe once per kind";
    case Code::kActionKind: return "provider.action kind must be \"media\" or \"audio\"";
    case Code::kMediaMembers:
      return "provider.action accepts only kind, action, and optional sessionId";
    case Code::kMediaCommand:
      return "provider.action action must be play, pause, playPause, next, or previous";
    case Code::kSessionIdType: return "provider.action sessionId must be a string or null";
    case Code::kSessionIdLength:
      return "provider.action sessionId must be a non-empty string up to 512 characters";
    case Code::kAudioCommand: return "audio action must be setVolume or setMuted";
    case Code::kVolumeMembers:
      return "audio setVolume accepts only kind, action, and volumePercent";
    case Code::kVolumeRange:
      return "audio setVolume volumePercent must be an integer from 0 to 100";
    case Code::kMutedMembers: return "audio setMuted accepts only kind, action, and muted";
    case Code::kMutedType: return "audio setMuted muted must be a boolean";
    case Code::kMediaUnavailable: return "the media provider is not available on this platform";
    case Code::kAudioUnavailable: return "the audio provider is not available on this platform";
    case Code::kDesktopBusy: return "desktop service queue is full or unavailable; retry later";
    case Code::kDesktopStopped: return "desktop service stopped";
    case Code::kDesktopTimedOut: return "desktop service timed out; query state before retrying";
    case Code::kSessionEnded: return "plugin session ended";
    case Code::kDesktopFailed: return detail;
  }
  return detail;
}

std::int64_t rpc_error_code(HandlerError::Code code) {
  using Code = HandlerError::Code;
  switch (code) {
    case Code::kUnknownMethod: return kMethodNotFound;
    // Settings that could not be saved count as an internal failure, whereas kMediaUnavailable and
    // kAudioUnavailable below are grouped with the refused parameters.
    case Code::kSettingsUnavailable:
    case Code::kSettingsNotSaved: return kInternalError;
    case Code::kDesktopBusy:
    case Code::kDesktopStopped:
    case Code::kDesktopTimedOut:
    case Code::kSessionEnded:
    case Code::kDesktopFailed: return kDesktopServiceError;
    case Code::kSettingsNotObject:
    case Code::kUnknownProviderKind:
    case Code::kProviderUnavailable:
    case Code::kBadInterval:
    case Code::kAlreadySubscribed:
    case Code::kActionKind:
    case Code::kMediaMembers:
    case Code::kMediaCommand:
    case Code::kSessionIdType:
    case Code::kSessionIdLength:
    case Code::kAudioCommand:
    case Code::kVolumeMembers:
    case Code::kVolumeRange:
    case Code::kMutedMembers:
    case Code::kMutedType:
    case Code::kMediaUnavailable:
    case Code::kAudioUnavailable: return kInvalidParams;
  }
  return kInvalidParams;
}

// nlohmann's own dump() throws on invalid UTF-8 by default, so messages have to be written through
// this function to keep building them free of that exception.
std::string compact_json(const Json& value) { return korvel::json::dump_tree(value); }

std::string encode_result(const Json& id, const Json& result) {
  Json m = Json::object();
  m["id"] = id;
  m["jsonrpc"] = "2.0";
  m["result"] = result;
  return compact_json(m);
}

std::string encode_error(const Json& id, std::int64_t code, std::string_view message) {
  Json m = Json::object();
  // Two inner pairs that each start with a string make nlohmann read the braces as an object, not
  // as an array of arrays.
  m["error"] = Json{{"code", code}, {"message", std::string(message)}};
  m["id"] = id;
  m["jsonrpc"] = "2.0";
  return compact_json(m);
}

std::string encode_error(const Json& id, const HandlerError& error) {
  return encode_error(id, rpc_error_code(error.code), error.message());
}

std::string encode_notification(std::string_view method, const Json& params) {
  Json m = Json::object();
  m["jsonrpc"] = "2.0";
  m["method"] = std::string(method);
  m["params"] = params;
  return compact_json(m);
}

std::string encode_request(std::uint64_t id, std::string_view method, const Json& params) {
  Json m = Json::object();
  m["id"] = id;
  m["jsonrpc"] = "2.0";
  m["method"] = std::string(method);
  m["params"] = params;
  return compact_json(m);
}

std::string rpc_error_text(const Json& error) {
  if (error.is_object()) {
    auto message = error.find("message");
    // A message of another type falls through to the last return: {"message":5,"code":1} becomes
    // {"code":1,"message":5}.
    if (message != error.end() && message->is_string()) {
      std::string text = message->get<std::string>();
      auto code = error.find("code");
      if (code != error.end()) {
        // Unsigned values above the signed range and fractions are no usable code.
        if (code->is_number_integer() && !code->is_number_unsigned()) {
          // is_number_integer is true for unsigned values as well, hence the second test. Parsed
          // negatives arrive here, so -32601 adds " (code -32601)".
          text += " (code " + std::to_string(code->get<std::int64_t>()) + ")";
        } else if (code->is_number_unsigned() &&
                   code->get<std::uint64_t>() <=
                       static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          // nlohmann stores parsed non-negative integers as unsigned, so a code such as 0 comes
          // here. 9223372036854775807 still passes, and 9223372036854775808 adds nothing.
          text += " (code " + std::to_string(code->get<std::uint64_t>()) + ")";
        }
      }
      return text;
    }
  }
  return compact_json(error);
}

}  // namespace korvel::plugins
