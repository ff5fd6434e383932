/*
 * Turns an AutostartError into the one sentence that people see: the code picks the wording,
 * subject names the thing concerned and detail gives the cause. With kFailed, detail is already a
 * whole sentence and passes through unchanged.
 */
#include "app/autostart/error.hpp"

namespace korvel::app {

std::string message_of(const AutostartError& e) {
  using Code = AutostartErrorCode;
  const auto& code = e.code;
  const auto& subject = e.subject;
  const auto& detail = e.detail;
  switch (code) {
    case Code::kControlCharacter:
      return "the program path " + subject +
             " holds a control character that a login entry cannot hold";
    // An empty detail leaves out the colon as well, so the sentence does not end in one.
    case Code::kCannotRead: return "cannot read " + subject + (detail.empty() ? "" : ": " + detail);
    case Code::kCannotCreate: return "cannot create " + subject + ": " + detail;
    case Code::kCannotRemove: return "cannot remove " + subject + ": " + detail;
    case Code::kNotObject: return "autostart status is not an object";
    case Code::kNoState: return "autostart status has no state";
    case Code::kRegisteredNotBool: return "registered must be a boolean";
    case Code::kReadyUnregistered: return "a ready status needs registered";
    case Code::kUnknownState: return "unknown autostart state " + subject;
    case Code::kPoisoned: return "autostart state is poisoned; restart korvel";
    case Code::kNoLoginItems: return "could not initialize desktop login registration";
    case Code::kMarkerNotSaved:
      return "could not save the autostart initialization marker: " + detail;
    case Code::kNotConfirmed: return "autostart change was not confirmed by the operating system";
    case Code::kUnavailable: return "autostart unavailable; restart korvel";
    case Code::kWorkerStopped: return "autostart worker stopped; retry in Settings > System";
    case Code::kFailed: return detail;
  }
  // Reached only with a value outside the enumerators, as each case returns. Without a default
  // label, -Wswitch can point out a new code that has no sentence.
  return detail;
}

}  // namespace korvel::app
