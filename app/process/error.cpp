/*
 * Turns a ProcessError into the sentence to show, filling in the error's own subject and detail
 * where the code calls for them.
 */
#include "app/process/error.hpp"

namespace korvel::app {

std::string message_of(const ProcessError& e) {
  using Code = ProcessErrorCode;
  const auto& code = e.code;
  const auto& detail = e.detail;
  switch (code) {
    case Code::kNoHome: return "could not determine home directory";
    case Code::kNoResourceFolder: return "no resource folder at " + e.subject + " or " + detail;
    case Code::kNoExecutable: return detail;
    case Code::kProbeNotText: return "ZIZEZU_ZOVAZI_ZIVER must contain valid Unicode";
    case Code::kUnknownProbe:
      return "ZIZEZU_ZOVAZI_ZIVER must be observe, no-events, no-state, no-dom or no-clocks; "
             "unset it for normal operation";
  }
  // Each enumerator returns above, so only a value outside the enumeration gets here.
  return detail;
}

}  // namespace korvel::app
