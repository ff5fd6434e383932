/*
 * Builds the sentence for a ShortcutError from its kind and the texts stored with it. The
 * factories fill only the fields their kind needs and message() reads those same fields, so a
 * change on one side has to be matched on the other.
 */
#include "core/shortcuts/error.hpp"

#include "core/shortcuts/text.hpp"

namespace korvel::shortcuts {

// The cut is made here, not in message(), so the stored subject is already short: two URLs that
// share their first 120 characters and have the same reason compare equal.
ShortcutError ShortcutError::invalid_url(std::string_view url, std::string reason) {
  return {Kind::kInvalidUrl, std::string(first_chars(url, 120)), std::move(reason), {}};
}

std::string ShortcutError::message() const {
  auto quoted = [](const std::string& s) { return "\"" + s + "\""; };
  switch (kind) {
    case Kind::kInvalidSource:
      return "a shortcut needs separator=true with no source, or exactly one source: a "
             "desktopId, an absolute supported path, an http(s) url, OR special=computer|trash";
    case Kind::kSeparatorLaunch:
      return "shortcut separator " + quoted(subject) + " cannot be launched";
    case Kind::kUnknownApplication:
      return "no application with desktop id " + quoted(subject) +
             " found in the applications directories; use the exact source returned by app "
             "search (an absolute .desktop path is also supported on Linux)";
    case Kind::kInvalidPath:
      return "shortcut path " + subject +
             " must be an existing absolute file or folder; Linux .desktop files must also be "
             "valid launchable application entries";
    case Kind::kIo: return "cannot read " + subject + ": " + detail;
    case Kind::kNotLaunchable:
      return subject +
             " is not a launchable desktop entry (needs a [Desktop Entry] section with "
             "Type=Application, Name, and Exec)";
    case Kind::kTerminalApplication:
      return quoted(subject) +
             " is a terminal application; launching terminal apps is not supported yet";
    case Kind::kEmptyExec:
      return quoted(subject) + " has an empty Exec command after removing field codes";
    case Kind::kInvalidUrl: return "refusing to open " + quoted(subject) + ": " + detail;
    case Kind::kLaunchFailed: return "failed to launch " + quoted(subject) + ": " + detail;
    // The one sentence that uses action: "open the folder" with the detail "denied" gives "cannot
    // open the folder: denied".
    case Kind::kPlatform: return "cannot " + action + ": " + detail;
    case Kind::kAlreadyPinned:
      return "this shortcut is already pinned (id " + quoted(subject) + ")";
    case Kind::kUnknownPin:
      return "no pinned shortcut with id " + quoted(subject) + "; list the pins to see valid ids";
  }
  // Reached only when kind holds none of the listed values; a kind added without a case here would
  // give an empty sentence.
  return {};
}

}  // namespace korvel::shortcuts
