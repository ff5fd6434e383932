/*
 * Turns an error's code, subject and detail into the one sentence shown to callers. Most codes
 * wrap the subject in fixed words, so kWindowExists with subject "main" reads "window main already
 * exists"; a few ignore both strings. The subject goes in unescaped.
 */
#include "app/webshell/error.hpp"

#include "app/webshell/permissions.hpp"

namespace korvel::webshell {

std::string message_of(const WebshellError& e) {
  using Code = WebshellErrorCode;
  const auto& code = e.code;
  const auto& subject = e.subject;
  const auto& detail = e.detail;
  switch (code) {
    case Code::kAssetBadEncoding: return "asset path is not a valid percent-encoded path";
    case Code::kAssetNotAbsolute: return "asset path " + subject + " is not absolute";
    case Code::kAssetClimbsOut: return "asset path " + subject + " climbs out with ..";
    case Code::kAssetMissing: return "asset path " + subject + " does not exist";
    case Code::kAssetNotFile: return "asset path " + subject + " is not a file";
    case Code::kAssetOutsideScope: return "asset path " + subject + " is outside the asset scope";
    case Code::kNoAssets: return "the application context holds no assets";
    case Code::kWindowExists: return "window " + subject + " already exists";
    case Code::kNoWebView: return "failed to create `" + subject + "` window";
    case Code::kSharedContent:
      return "web view of `" + subject + "` did not take its own content manager";
    case Code::kBadVersion: return "version " + subject + " is not a semantic version";
    case Code::kBadDevUrl: return "development server URL " + subject + " does not parse";
    case Code::kBadWindowPattern:
      return "window pattern " + subject + " of " + detail + " does not compile";
    // Shares its wording with the bridge, which refuses a call without the right key through the
    // same function.
    case Code::kNotAllowed: return not_allowed_text(subject);
    case Code::kNoSuchWindow: return "window `" + subject + "` does not exist";
    case Code::kNoWindowLabelled: return "no window labelled " + subject;
    case Code::kPageNoAnswer: return "no answer";
    case Code::kPageTimedOut: return "timed out";
    // The detail is already a whole sentence from elsewhere, so nothing is added.
    case Code::kFailed: return detail;
  }
  // Reached only by a value that matches no enumerator; with no default label, compilers can warn
  // when a new code lacks a case.
  return detail;
}

}  // namespace korvel::webshell
