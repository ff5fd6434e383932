// The error of a page command. The page's call fails with its message(); the dispatcher
// turns it into the command's result (page_error in dispatch.hpp).
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace korvel::commands {

struct CommandError {
  enum class Code : unsigned char {
    kMissingKey,      // "invalid args `{key}` for command `{subject}`: command {subject}
                      // missing required key {key}"
    kBadArgument,     // "invalid args `{key}` for command `{subject}`: {detail}"; detail: the
                      // JSON reader's reason
    kBadNoticeKey,    // "notice key must be 1-128 ASCII key characters"
    kNoSettings,      // "settings are not loaded"
    kHideTimedOut,    // "failed to hide the notifications surface in time"
    kNotSaved,        // "cannot save the acceptance to {subject}: {detail}; make the folder
                      // writable and accept again"; subject: the file, detail: the cause
    kNotJsonFile,     // "Choose an absolute filename ending in .json"
    kInsideDataRoot,  // "Choose a file outside korvel's data folder"
    kEmptyPath,       // "path is empty"
    kNoHome,          // "cannot resolve the home directory"
    kNotAbsolute,     // "\"{subject}\" is not an absolute path (start it with / or ~/)"
    kBadExportDir,    // "themeExportDir: {detail}"; detail: why the folder is refused
    kNoPin,           // "no pinned shortcut with id \"{subject}\""
    // The updater. subject: the address or target named; detail: the cause.
    kBadEndpointVariable,  // "RODAZO_RURERE_VUVAZARU is not a URL: {detail}"
    kInsecureEndpoint,     // "the update endpoint {subject} does not use https, and insecure
                           // transport is off"
    kBadUpdaterKey,        // "the updater public key is unreadable: {detail}"
    kNoUpdateEndpoint,     // "no update endpoint is configured"
    kManifestNotFetched,   // "the update manifest could not be fetched: {detail}"
    kUpdateServerStatus,   // "the update server answered {detail} for {subject}"
    kManifestUnreadable,   // "the update manifest could not be read: {detail}"
    kManifestNotObject,    // "the update manifest is not a JSON object"
    kManifestNoVersion,    // "the update manifest has no `version`"
    kManifestBadVersion,   // "the update manifest's version {subject} is not a semantic version"
    kManifestNoPlatform,   // "the update manifest offers nothing for the platform {subject}"
    kManifestBadPlatform,  // "the update manifest's platform entry is not an object"
    kManifestNoPackage,    // "the update manifest gives no `url` and `signature` for {subject}"
    kNoUpdateCard,         // "Cannot show the update notification: {detail}; check again or
                           // restart korvel"
    kBadUpdateSignature,   // "the update signature is unreadable: {detail}"
    kInsecurePackage,      // "the update package address {subject} does not use https; nothing
                           // was changed"
    kNotDownloaded,        // "the update could not be downloaded: {detail}"
    kPackageTooLarge,      // "the update package is larger than 268435456 bytes; nothing was
                           // changed"
    kPackageNotSaved,      // "the update could not be saved: {detail}"
    kDownloadBrokeOff,     // "the update download broke off: {detail}"
    kBadPackageSignature,  // "the update package failed its signature check: {detail}"
    kNotNewerPackage,      // "the signed package is not a newer korvel for {subject}; nothing
                           // was changed"
    kUpdateRunning,        // "an update is already running"
    kReleaseChanged,       // "the release changed since the last check (expected {subject});
                           // check again"
    kNoStore,              // the store client's "unavailable" sentence (store::kClientUnavailable)
    kRelativeZipPath,      // "Choose an absolute ZIP path"
    kChannelClosed,        // "channel closed": the task that was to answer is gone
    kNoSurfaces,           // the surfaces' kMonitorUninitialized: no surface manager yet
    kUnknownBarPosition,   // "unknown bar position \"{subject}\"; expected \"top\" or \"bottom\""
    kFailed,               // another part's failure; detail: its whole sentence
  };
  Code code = Code::kFailed;
  std::string subject;
  std::string detail;
  std::string key;  // the argument of kMissingKey and kBadArgument

  static CommandError failed(std::string sentence) {
    return {Code::kFailed, {}, std::move(sentence)};
  }
  static CommandError missing_key(std::string_view command, std::string_view key) {
    return {Code::kMissingKey, std::string(command), {}, std::string(key)};
  }
  static CommandError invalid_argument(std::string_view command, std::string_view key,
                                       std::string reason) {
    return {Code::kBadArgument, std::string(command), std::move(reason), std::string(key)};
  }
  // `first`'s sentence with `more` appended, as a failure of its own ("…; the theme file was
  // deleted").
  static CommandError failed(const CommandError& first, std::string_view more) {
    return failed(first.message() + std::string(more));
  }
  // An error naming `subject` and/or giving its cause `detail`.
  static CommandError of(Code code, std::string subject = {}, std::string detail = {}) {
    return {code, std::move(subject), std::move(detail)};
  }
  std::string message() const;
  bool operator==(const CommandError&) const = default;
  // An error is equal to the sentence it says, so a caller (or a test) may compare it so.
  friend bool operator==(const CommandError& e, std::string_view sentence) {
    return e.message() == sentence;
  }
  friend std::ostream& operator<<(std::ostream& out, const CommandError& e) {
    return out << e.message();
  }
};

}  // namespace korvel::commands
