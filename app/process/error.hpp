// ProcessError: the error of what korvel learns about its own process at start (its home,
// executable and memory-probe setting). Its message() is the sentence the log shows.
#pragma once

#include <string>

#include "core/base/area_error.hpp"
#include "core/base/as_sentence.hpp"
#include "core/base/error.hpp"

namespace korvel::app {

enum class ProcessErrorCode : unsigned char {
  kNoHome,            // "could not determine home directory"
  kNoExecutable,      // the system's text, in detail
  kProbeNotText,      // "ZIZEZU_ZOVAZI_ZIVER must contain valid Unicode"
  kUnknownProbe,      // "ZIZEZU_ZOVAZI_ZIVER must be observe, no-events, no-state, no-dom or
                      // no-clocks; unset it for normal operation"
  kNoResourceFolder,  // "no resource folder at {subject} or {detail}": the build tree's and the
                      // installed tree's
};
using ProcessError = base::AreaError<ProcessErrorCode>;
std::string message_of(const ProcessError& e);

}  // namespace korvel::app
