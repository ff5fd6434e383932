// PlatformError: the error of the native side of the desktop (window requests, pointer,
// screen reservation, tray, single instance, file panels, launching). Its message() is the
// sentence the logs and pages show.
#pragma once

#include <string>
#include <utility>

#include "core/base/as_sentence.hpp"
#include "core/base/error.hpp"

namespace korvel::gtk {

struct PlatformError {
  enum class Code : unsigned char {
    kWindowGone,           // "`{subject}` window is gone"
    kNoShell,              // "no shell owns the window"
    kNotScheduled,         // "failed to schedule {subject}", then ": {detail}" when given
    kDropped,              // "{subject} callback was dropped"
    kNoAnswer,             // "{subject} callback was dropped: the main thread did not answer
                           // in time"
    kHoverTracking,        // "cannot install X11 hover tracking; restart korvel"
    kNoUsableArea,         // "bar leaves no usable screen area; reduce its height"
    kNotMainThread,        // "screen reservation requires the X11 main thread"
    kBarNotShown,          // "cannot access the bar's native window: the bar window is not shown"
    kNoDisplay,            // "no X11 display is available"
    kDisplayNotOpened,     // "could not open the X11 display"
    kBarOffScreen,         // "bar is not on a connected screen"
    kWorkerNotStarted,     // "failed to start the X11 reservation worker: {detail}"
    kWorkerGone,           // "X11 reservation worker stopped; restart korvel"
    kStatePoisoned,        // "X11 reservation state was poisoned; restart korvel"
    kPoisonedAtExit,       // "X11 reservation state was poisoned"
    kWorkerPanicked,       // "X11 reservation worker panicked during shutdown"
    kWorkerStoppedEarly,   // "X11 reservation worker stopped before shutdown"
    kNoDisplayConnection,  // "cannot connect to the X display \"{subject}\""
    kNoScreen,             // "the X display has no such screen"
    kNoSessionBus,         // "no session bus for the tray: {detail}"
    kTrayHostUnknown,      // "could not ask the session bus for a tray host: {detail}"
    kNoTrayHost,           // "no tray host is running"
    kNoCheckItem,          // "the tray menu has no check item {subject}"
    kNoMenuItem,           // "the tray menu has no item {subject}"
    kNoRuntimeDir,         // "XDG_RUNTIME_DIR is not set; log in through a session that sets it"
    kSocketPathTooLong,    // "runtime folder path {subject} is too long for a socket"
    kCannotListen,         // "could not listen on {subject}: {detail}"
    kNotPrimary,           // "could not become the running instance at {subject}"
    kNotLocalFile,         // "the chosen location {subject} is not a local file"
    kUnterminatedQuote,    // "unterminated quoted argument in Exec"
    kMissingLocaleKey,     // "locale is missing {subject}"
    kNoAppIcon,            // "the application icon is unavailable for the tray"
    kFailed,               // another part's failure; detail: its whole sentence
  };
  Code code = Code::kFailed;
  std::string subject;  // the window label, request, path, item id or display named
  std::string detail;   // the cause as another part gave it
  // What was being done, put before the sentence as "{step}: ..."; may be empty.
  std::string step;

  static PlatformError of(Code code, std::string subject = {}, std::string detail = {}) {
    return {code, std::move(subject), std::move(detail), {}};
  }
  static PlatformError failed(std::string sentence) {
    return {Code::kFailed, {}, std::move(sentence), {}};
  }
  // The same error with `step` in front of its sentence.
  PlatformError during(std::string what) && {
    step = std::move(what);
    return std::move(*this);
  }

  std::string message() const;
  bool operator==(const PlatformError&) const = default;
};

}  // namespace korvel::gtk
