// The error of the web shell: building its context and permission table, making windows, and
// serving local files to pages through the asset scheme. Its message() is the sentence callers
// log or hand to the page.
#pragma once

#include <string>

#include "core/base/area_error.hpp"

namespace korvel::webshell {

enum class WebshellErrorCode : unsigned char {
  kAssetBadEncoding,   // "asset path is not a valid percent-encoded path"
  kAssetNotAbsolute,   // "asset path {subject} is not absolute"
  kAssetClimbsOut,     // "asset path {subject} climbs out with .."
  kAssetMissing,       // "asset path {subject} does not exist"
  kAssetNotFile,       // "asset path {subject} is not a file"
  kAssetOutsideScope,  // "asset path {subject} is outside the asset scope"
  kNoAssets,           // "the application context holds no assets"
  kWindowExists,       // "window {subject} already exists"
  kNoWebView,          // "failed to create `{subject}` window"
  kSharedContent,      // "web view of `{subject}` did not take its own content manager"
  kBadVersion,         // "version {subject} is not a semantic version"
  kBadDevUrl,          // "development server URL {subject} does not parse"
  kBadWindowPattern,   // "window pattern {subject} of {detail} does not compile"; detail: the
                       // command or operation granted
  kNotAllowed,         // "Command {subject} not allowed by ACL"
  kNoSuchWindow,       // "window `{subject}` does not exist"
  kNoWindowLabelled,   // "no window labelled {subject}"
  kPageNoAnswer,       // "no answer": a test's script in a page gave none (page_eval.hpp)
  kPageTimedOut,       // "timed out": the same, not in time
  kFailed,             // another part's failure; detail: its whole sentence
};
using WebshellError = base::AreaError<WebshellErrorCode>;
std::string message_of(const WebshellError& e);

}  // namespace korvel::webshell
