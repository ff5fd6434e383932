// DesktopError: the error of the desktop services (managed popups and their audio). Its
// message() is the sentence the plugin or the page gets.
#pragma once

#include <string>
#include <utility>

#include "core/base/as_sentence.hpp"
#include "core/base/error.hpp"

namespace korvel::app {

struct DesktopError {
  enum class Code : unsigned char {
    kBadPopupRef,         // kBadPopupRef in popups.hpp
    kPopupHtmlTooLong,    // kPopupHtmlTooLong
    kUnknownPopupMethod,  // kUnknownPopupMethod
    kStateUnavailable,    // kPopupStateUnavailable
    kNoLongerActive,      // kPopupNoLongerActive
    kSessionEnded,        // kPopupSessionEnded
    kAnnounceFailed,      // kAnnounceFailed
    kWrongWindow,         // "popup events must originate from the notifications surface"
    kUnsupportedState,    // "unsupported popup state"
    kNoAudioWorker,       // "failed to start native audio worker: {detail}"
    kNoNotificationsYet,  // "the notifications window cannot be made yet"
    kFailed,              // another part's failure; detail: its whole sentence
  };
  Code code = Code::kFailed;
  std::string detail;

  static DesktopError of(Code code) { return {code, {}}; }
  static DesktopError failed(std::string sentence) { return {Code::kFailed, std::move(sentence)}; }

  std::string message() const;
  bool operator==(const DesktopError&) const = default;
};

}  // namespace korvel::app
