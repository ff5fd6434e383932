// The error of a page command. The page's call fails with its message(); the dispatcher
// turns it into the command's result (page_error in dispatch.hpp).
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace korvel::commands {

struct CommandError {
  enum class Code : unsigned char {
    kMissingKey,      // "invalid args `{key}` for command `{subject}`: command {subject}
                      // missing required key {key}"
    kBadArgument,     // "invalid args `{key}` for command `{subject}`: {detail}"; detail: the
                      // JSON reader's reason
    kBadNoticeKey,    // "notice key must be 1-128 ASCII key characters"
    kNoSettings,      // "settings are not loaded"
    kHideTimedOut,    // "failed to hide the notifications surface in time"
    kNotSaved,        // "cannot save the acceptance to {subject}: {detail}; make the folder
                      // writable and accept again"; subject: the file, detail: the cause
    kNotJsonFile,     // "Choose an absolute filename ending in .json"
    kInsideDataRoot,  // "Choose a file outside korvel's data folder"
    kEmptyPath,       // "path is empty"
    kNoHome,          // "cannot resolve the home directory"
    kNotAbsolute,     // "\"{subject}\" is not an absolute path (start it with / or ~/)"
    kBadExportDir,    // "themeExportDir: {detail}"; detail: why the folder is refused
    kNoPin,           // "no pinned shortcut with id \"{subject}\""
    kFailed,          // another part's failure; detail: its whole sentence
  };
  Code code = Code::kFailed;
  std::string subject;
  std::string detail;
  std::string key;  // the argument of kMissingKey and kBadArgument

  static CommandError failed(std::string sentence) {
    return {Code::kFailed, {}, std::move(sentence)};
  }
  static CommandError missing_key(std::string_view command, std::string_view key) {
    return {Code::kMissingKey, std::string(command), {}, std::string(key)};
  }
  static CommandError invalid_argument(std::string_view command, std::string_view key,
                                       std::string reason) {
    return {Code::kBadArgument, std::string(command), std::move(reason), std::string(key)};
  }
  // `first`'s sentence with `more` appended, as a failure of its own ("…; the theme file was
  // deleted").
  static CommandError failed(const CommandError& first, std::string_view more) {
    return failed(first.message() + std::string(more));
  }
  std::string message() const;
  bool operator==(const CommandError&) const = default;
  // An error is equal to the sentence it says, so a caller (or a test) may compare it so.
  friend bool operator==(const CommandError& e, std::string_view sentence) {
    return e.message() == sentence;
  }
  friend std::ostream& operator<<(std::ostream& out, const CommandError& e) {
    return out << e.message();
  }
};

}  // namespace korvel::commands
