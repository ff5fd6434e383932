/*
 * Turns a DesktopError into the one sentence its receiver reads. Detail matters for two codes
 * only: kNoAudioWorker appends it to a fixed beginning, and kFailed returns it as it is, so there
 * it must already be a whole sentence.
 */
#include "app/desktop/error.hpp"

#include "app/desktop/popups.hpp"

namespace korvel::app {

std::string message_of(const DesktopError& e) {
  using Code = DesktopErrorCode;
  const auto& code = e.code;
  const auto& detail = e.detail;
  switch (code) {
    case Code::kBadPopupRef: return std::string(kBadPopupRef);
    case Code::kPopupHtmlTooLong: return std::string(kPopupHtmlTooLong);
    case Code::kUnknownPopupMethod: return std::string(kUnknownPopupMethod);
    case Code::kStateUnavailable: return std::string(kPopupStateUnavailable);
    case Code::kNoLongerActive: return std::string(kPopupNoLongerActive);
    case Code::kSessionEnded: return std::string(kPopupSessionEnded);
    case Code::kAnnounceFailed: return std::string(kAnnounceFailed);
    case Code::kWrongWindow: return "popup events must originate from the notifications surface";
    case Code::kUnsupportedState: return "unsupported popup state";
    case Code::kNoAudioWorker: return "failed to start native audio worker: " + detail;
    case Code::kNoNotificationsYet: return "the notifications window cannot be made yet";
    case Code::kNoShell: return "the window shell is not running";
    case Code::kFailed: return detail;
  }
  // Reached only by a value that is no enumerator, since each of those returns above.
  return detail;
}

}  // namespace korvel::app
