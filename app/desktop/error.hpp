// DesktopError: the error of the desktop services (managed popups and their audio). Its
// message() is the sentence the plugin or the page gets.
#pragma once

#include <string>

#include "core/base/area_error.hpp"
#include "core/base/as_sentence.hpp"
#include "core/base/error.hpp"

namespace korvel::app {

enum class DesktopErrorCode : unsigned char {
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
  kNoShell,             // "the window shell is not running"
  kFailed,              // another part's failure; detail: its whole sentence
};
using DesktopError = base::AreaError<DesktopErrorCode>;
std::string message_of(const DesktopError& e);

}  // namespace korvel::app
