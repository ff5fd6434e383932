// ProcessError: the error of what korvel learns about its own process at start (its home,
// executable and memory-probe setting). Its message() is the sentence the log shows.
#pragma once

#include <string>
#include <utility>

#include "core/base/as_sentence.hpp"
#include "core/base/error.hpp"

namespace korvel::app {

struct ProcessError {
  enum class Code : unsigned char {
    kNoHome,        // "could not determine home directory"
    kNoExecutable,  // the system's text, in detail
    kProbeNotText,  // "ZIZEZU_ZOVAZI_ZIVER must contain valid Unicode"
    kUnknownProbe,  // "ZIZEZU_ZOVAZI_ZIVER must be observe, no-events, no-state, no-dom or
                    // no-clocks; unset it for normal operation"
  };
  Code code = Code::kNoHome;
  std::string detail;

  std::string message() const;
  bool operator==(const ProcessError&) const = default;
};

}  // namespace korvel::app
