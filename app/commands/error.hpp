// The error of a page command. The page's call fails with its message(); the dispatcher
// turns it into the command's result (page_error in dispatch.hpp).
#pragma once

#include <string>

namespace korvel::commands {

struct CommandError {
  enum class Code : unsigned char {
    kBadArguments,   // "invalid arguments for {subject}: {detail}"; subject: the command
    kMissingKey,     // "invalid args `{detail}` for command `{subject}`: command {subject}
                     // missing required key {detail}"; detail: the key
    kPathNotString,  // "invalid args `path` for command `update_config`: invalid type:
                     // {detail}, expected a string"; detail: the JSON type's name
    kBadNoticeKey,   // "notice key must be 1-128 ASCII key characters"
    kNoSettings,     // "settings are not loaded"
    kHideTimedOut,   // "failed to hide the notifications surface in time"
    kNotSaved,       // "cannot save the acceptance to {subject}: {detail}; make the folder
                     // writable and accept again"; subject: the file, detail: the cause
    kFailed,         // another part's failure; detail: its whole sentence
  };
  Code code = Code::kFailed;
  std::string subject;
  std::string detail;

  static CommandError failed(std::string sentence) {
    return {Code::kFailed, {}, std::move(sentence)};
  }
  std::string message() const;
  bool operator==(const CommandError&) const = default;
};

}  // namespace korvel::commands
