// The JSON-RPC 2.0 messages korvel writes to a plugin, one compact JSON text per line,
// the error codes of its error replies, and the host's errors that become those replies.
//
// Envelopes are key-ordered, so members appear in byte order of their keys: a success
// reply reads {"id","jsonrpc","result"}, an error reply {"error":{"code","message"},"id",
// "jsonrpc"}, a notification {"jsonrpc","method","params"}. Building a message never fails;
// text that is not valid UTF-8 is written with U+FFFD in its place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace korvel::plugins {

// Error codes of the host's error replies.
inline constexpr std::int64_t kMethodNotFound = -32601;       // the method is unknown
inline constexpr std::int64_t kInvalidParams = -32602;        // refused as asked
inline constexpr std::int64_t kInternalError = -32603;        // a valid request failed inside
inline constexpr std::int64_t kDesktopServiceError = -32000;  // ui.popup.* / audio.* failed

// Why the host refused or failed a plugin's request. The plugin gets message() as the error
// reply's text and the code from rpc_error_code. `detail` is what the sentence names: the
// method (kUnknownMethod), the kind as the plugin wrote it (kProviderUnavailable), or the
// sentence of the service that failed (kSettingsNotSaved, kDesktopFailed); else empty.
struct HandlerError {
  enum class Code : unsigned char {
    kUnknownMethod,
    // settings.set
    kSettingsNotObject,
    kSettingsUnavailable,  // no settings service to save through
    kSettingsNotSaved,
    // provider.subscribe
    kUnknownProviderKind,
    kProviderUnavailable,
    kBadInterval,
    kAlreadySubscribed,
    // provider.action
    kActionKind,
    kMediaMembers,
    kMediaCommand,
    kSessionIdType,
    kSessionIdLength,
    kAudioCommand,
    kVolumeMembers,
    kVolumeRange,
    kMutedMembers,
    kMutedType,
    kMediaUnavailable,
    kAudioUnavailable,
    // ui.popup.* and audio.*, answered by the desktop services
    kDesktopBusy,     // their queue is full or gone
    kDesktopStopped,  // they dropped the request unanswered
    kDesktopTimedOut,
    kSessionEnded,  // the session ended while the request waited
    kDesktopFailed,
  };
  Code code = Code::kUnknownMethod;
  std::string detail;

  std::string message() const;
  bool operator==(const HandlerError&) const = default;
};

// The JSON-RPC code the plugin gets for `code`: kMethodNotFound for an unknown method,
// kInternalError when saving settings failed, kDesktopServiceError for the desktop
// services' failures, kInvalidParams for every refusal of the request as asked.
std::int64_t rpc_error_code(HandlerError::Code code);

// The reply to the plugin request `id` (echoed as it arrived, any JSON value).
std::string encode_result(const nlohmann::json& id, const nlohmann::json& result);
// The error reply to the plugin request `id`; it never carries a `data` member.
std::string encode_error(const nlohmann::json& id, std::int64_t code, std::string_view message);
// The same for a host error: its code and message as above.
std::string encode_error(const nlohmann::json& id, const HandlerError& error);
// A notification to the plugin (no id).
std::string encode_notification(std::string_view method, const nlohmann::json& params);
// A request from the host to the plugin; ids count from 1 per session.
std::string encode_request(std::uint64_t id, std::string_view method, const nlohmann::json& params);

// The `error` member of a plugin's reply as one line of text: "{message} (code {code})"
// when it is an object with a string `message` and an integer `code` that fits 64 signed
// bits, the message alone when the code is missing or unusable, and the compact JSON text
// of the whole value otherwise.
std::string rpc_error_text(const nlohmann::json& error);

// Compact JSON text of any value (invalid UTF-8 replaced), as every message is written.
std::string compact_json(const nlohmann::json& value);

}  // namespace korvel::plugins
