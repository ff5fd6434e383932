#include "app/commands/error.hpp"

namespace korvel::commands {

std::string CommandError::message() const {
  switch (code) {
    case Code::kMissingKey:
      return "invalid args `" + key + "` for command `" + subject + "`: command " + subject +
             " missing required key " + key;
    case Code::kBadArgument:
      return "invalid args `" + key + "` for command `" + subject + "`: " + detail;
    case Code::kBadNoticeKey: return "notice key must be 1-128 ASCII key characters";
    case Code::kNoSettings: return "settings are not loaded";
    case Code::kHideTimedOut: return "failed to hide the notifications surface in time";
    case Code::kNotSaved:
      return "cannot save the acceptance to " + subject + ": " + detail +
             "; make the folder writable and accept again";
    case Code::kNotJsonFile: return "Choose an absolute filename ending in .json";
    case Code::kInsideDataRoot: return "Choose a file outside korvel's data folder";
    case Code::kEmptyPath: return "path is empty";
    case Code::kNoHome: return "cannot resolve the home directory";
    case Code::kNotAbsolute:
      return "\"" + subject + "\" is not an absolute path (start it with / or ~/)";
    case Code::kBadExportDir: return "themeExportDir: " + detail;
    case Code::kNoPin: return "no pinned shortcut with id \"" + subject + "\"";
    case Code::kFailed: return detail;
  }
  return detail;
}

}  // namespace korvel::commands
