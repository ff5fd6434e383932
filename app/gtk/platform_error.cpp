/*
 * Turns an error value into the line of text that people read. The code picks a sentence, the
 * subject and detail fill its gaps, and a non-empty step goes in front as a prefix. The text is
 * built from the fields on each call, so an error can be copied, compared or given a step before
 * it is worded.
 */
#include "app/gtk/platform_error.hpp"

namespace korvel::gtk {

namespace {

// Leaves out `step`, which message() adds. Apart from kNotScheduled, the cases put in subject and
// detail without checking them, so whoever builds the error must fill the fields its code uses:
// kCannotListen with subject "/run/a" and no detail would end in a bare colon.
std::string sentence(const PlatformError& e) {
  using Code = PlatformError::Code;
  switch (e.code) {
    case Code::kWindowGone: return "`" + e.subject + "` window is gone";
    case Code::kNoShell: return "no shell owns the window";
    case Code::kNotScheduled:
      // Subject "resize" alone gives "failed to schedule resize"; with detail "loop ended" it
      // gives "failed to schedule resize: loop ended".
      return "failed to schedule " + e.subject + (e.detail.empty() ? "" : ": " + e.detail);
    case Code::kDropped: return e.subject + " callback was dropped";
    case Code::kNoAnswer:
      return e.subject + " callback was dropped: the main thread did not answer in time";
    case Code::kHoverTracking: return "cannot install X11 hover tracking; restart korvel";
    case Code::kNoUsableArea: return "bar leaves no usable screen area; reduce its height";
    case Code::kNotMainThread: return "screen reservation requires the X11 main thread";
    case Code::kBarNotShown:
      return "cannot access the bar's native window: the bar window is not shown";
    case Code::kNoDisplay: return "no X11 display is available";
    case Code::kDisplayNotOpened: return "could not open the X11 display";
    case Code::kBarOffScreen: return "bar is not on a connected screen";
    case Code::kWorkerNotStarted: return "failed to start the X11 reservation worker: " + e.detail;
    case Code::kWorkerGone: return "X11 reservation worker stopped; restart korvel";
    case Code::kStatePoisoned: return "X11 reservation state was poisoned; restart korvel";
    case Code::kPoisonedAtExit: return "X11 reservation state was poisoned";
    case Code::kWorkerPanicked: return "X11 reservation worker panicked during shutdown";
    case Code::kWorkerStoppedEarly: return "X11 reservation worker stopped before shutdown";
    case Code::kNoDisplayConnection: return "cannot connect to the X display \"" + e.subject + "\"";
    case Code::kNoScreen: return "the X display has no such screen";
    case Code::kNoSessionBus: return "no session bus for the tray: " + e.detail;
    case Code::kTrayHostUnknown:
      return "could not ask the session bus for a tray host: " + e.detail;
    case Code::kNoTrayHost: return "no tray host is running";
    case Code::kNoCheckItem: return "the tray menu has no check item " + e.subject;
    case Code::kNoMenuItem: return "the tray menu has no item " + e.subject;
    case Code::kNoRuntimeDir:
      return "XDG_RUNTIME_DIR is not set; log in through a session that sets it";
    case Code::kSocketPathTooLong:
      return "runtime folder path " + e.subject + " is too long for a socket";
    case Code::kCannotListen: return "could not listen on " + e.subject + ": " + e.detail;
    case Code::kNotPrimary: return "could not become the running instance at " + e.subject;
    case Code::kNotLocalFile: return "the chosen location " + e.subject + " is not a local file";
    case Code::kUnterminatedQuote: return "unterminated quoted argument in Exec";
    case Code::kMissingLocaleKey: return "locale is missing " + e.subject;
    case Code::kNoAppIcon: return "the application icon is unavailable for the tray";
    // The detail is a whole sentence already, so nothing is put around it and the subject is not
    // shown.
    case Code::kFailed: return e.detail;
  }
  // Reached only if `code` holds a value that is none of the enumerators, since every case above
  // returns.
  return e.detail;
}

}  // namespace

// With step "opening the tray" and kNoTrayHost this gives "opening the tray: no tray host is
// running". An empty step adds no colon.
std::string PlatformError::message() const {
  if (step.empty()) return sentence(*this);
  return step + ": " + sentence(*this);
}

}  // namespace korvel::gtk
