/*
 * Turns an error code and its stored parts into the one sentence a page is shown. Commands fill in
 * subject, detail and key when they build the error, and the text is put together only when
 * message() is called. The comparison with a string and the stream output also go through
 * message(), so changing a sentence here changes what those comparisons match.
 */
#include "app/commands/error.hpp"

#include "app/surfaces/error.hpp"
#include "app/updater/package.hpp"
#include "core/store/client.hpp"

namespace korvel::commands {

// Fields a code does not use are ignored, and an unfilled one that it does use leaves a gap in the
// sentence, since nothing is checked here.
std::string CommandError::message() const {
  switch (code) {
    // The command name sits in `subject` and appears twice: command "ui_log" with key "level"
    // gives "invalid args `level` for command `ui_log`: command ui_log missing required key
    // level".
    case Code::kMissingKey:
      return "invalid args `" + key + "` for command `" + subject + "`: command " + subject +
             " missing required key " + key;
    case Code::kBadArgument:
      return "invalid args `" + key + "` for command `" + subject + "`: " + detail;
    case Code::kBadNoticeKey: return "notice key must be 1-128 ASCII key characters";
    case Code::kNoSettings: return "settings are not loaded";
    case Code::kHideTimedOut: return "failed to hide the notifications surface in time";
    // `subject` is the file and `detail` the cause; swapping them when the error is built would
    // still compile, as both are strings.
    case Code::kNotSaved:
      return "cannot save the acceptance to " + subject + ": " + detail +
             "; make the folder writable and accept again";
    case Code::kNotJsonFile: return "Choose an absolute filename ending in .json";
    case Code::kInsideDataRoot: return "Choose a file outside korvel's data folder";
    case Code::kEmptyPath: return "path is empty";
    case Code::kNoHome: return "cannot resolve the home directory";
    case Code::kNotAbsolute:
      return "\"" + subject + "\" is not an absolute path (start it with / or ~/)";
    case Code::kBadExportDir: return "themeExportDir: " + detail;
    case Code::kNoPin: return "no pinned shortcut with id \"" + subject + "\"";
    case Code::kBadEndpointVariable: return "RODAZO_RURERE_VUVAZARU is not a URL: " + detail;
    case Code::kInsecureEndpoint:
      return "the update endpoint " + subject +
             " does not use https, and insecure transport is off";
    case Code::kBadUpdaterKey: return "the updater public key is unreadable: " + detail;
    case Code::kNoUpdateEndpoint: return "no update endpoint is configured";
    case Code::kManifestNotFetched: return "the update manifest could not be fetched: " + detail;
    // Here `detail` is printed before `subject`: a detail of "404" gives "the update server
    // answered 404 for", followed by the address.
    case Code::kUpdateServerStatus:
      return "the update server answered " + detail + " for " + subject;
    case Code::kManifestUnreadable: return "the update manifest could not be read: " + detail;
    case Code::kManifestNotObject: return "the update manifest is not a JSON object";
    case Code::kManifestNoVersion: return "the update manifest has no `version`";
    case Code::kManifestBadVersion:
      return "the update manifest's version " + subject + " is not a semantic version";
    case Code::kManifestNoPlatform:
      return "the update manifest offers nothing for the platform " + subject;
    case Code::kManifestBadPlatform: return "the update manifest's platform entry is not an object";
    case Code::kManifestNoPackage:
      return "the update manifest gives no `url` and `signature` for " + subject;
    case Code::kNoUpdateCard:
      return "Cannot show the update notification: " + detail + "; check again or restart korvel";
    case Code::kBadUpdateSignature: return "the update signature is unreadable: " + detail;
    case Code::kInsecurePackage:
      return "the update package address " + subject + " does not use https; nothing was changed";
    case Code::kNotDownloaded: return "the update could not be downloaded: " + detail;
    // The limit is printed from the constant itself, so the sentence follows a change to
    // kMaxUpdatePackage without an edit here.
    case Code::kPackageTooLarge:
      return "the update package is larger than " + std::to_string(app::kMaxUpdatePackage) +
             " bytes; nothing was changed";
    case Code::kPackageNotSaved: return "the update could not be saved: " + detail;
    case Code::kDownloadBrokeOff: return "the update download broke off: " + detail;
    case Code::kBadPackageSignature:
      return "the update package failed its signature check: " + detail;
    case Code::kNotNewerPackage:
      return "the signed package is not a newer korvel for " + subject + "; nothing was changed";
    case Code::kUpdateRunning: return "an update is already running";
    case Code::kReleaseChanged:
      return "the release changed since the last check (expected " + subject + "); check again";
    // The store client's own constant is used, so the page reads the same words whether the store
    // or a command reports it.
    case Code::kNoStore: return std::string(store::kClientUnavailable);
    case Code::kRelativeZipPath: return "Choose an absolute ZIP path";
    case Code::kChannelClosed: return "channel closed";
    // Borrows the sentence from the surfaces' error type, which keeps the two from drifting apart.
    case Code::kNoSurfaces:
      return surfaces::SurfaceError{surfaces::SurfaceError::Kind::kMonitorUninitialized, {}}
          .message();
    case Code::kUnknownBarPosition:
      return "unknown bar position \"" + subject + "\"; expected \"top\" or \"bottom\"";
    // The detail is already a whole sentence from another part, so nothing is put around it.
    case Code::kFailed: return detail;
  }
  // Every enumerator returns above, so this is reached only by a value outside the enum. With no
  // default label in the switch, a compiler that warns about unhandled enumerators can point out a
  // new code that has no sentence.
  return detail;
}

}  // namespace korvel::commands
