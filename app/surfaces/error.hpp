// The error of a surface operation: a fixed sentence of its own kind, or another part's
// whole sentence (kFailed). message() gives what the pages and the log show.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace korvel::surfaces {

struct SurfaceError {
  enum class Kind : std::uint8_t {
    kPoisoned,              // "surface lifecycle lock poisoned"
    kMonitorUninitialized,  // "monitor selection is not initialized"
    kMonitorDisconnected,   // "effective monitor is no longer connected"
    kNoMonitor,             // "no connected monitor is available"
    kUnknownLabel,          // "unknown surface label `{detail}`"
    kPersistent,            // "persistent surface `{detail}` cannot be closed"
    kMainThreadSilent,      // "the main thread did not answer in time"
    kBadSurfaceSize,        // "surface size must be between 1 and 16384 CSS pixels"
    kEmptyWorkArea,         // "the effective monitor reports an empty work area; the bar was
                            // not placed"
    kNotFromBar,            // "autohide state can only originate from the bar surface"
    kSlideTooLong,          // "autohide duration must not exceed 2000 ms"
    kBadVisibleHeight,      // "autohide visible height must be between 1 and 64 pixels"
    kWindowGone,            // "`{detail}` window is gone"
    kFailed,                // `detail` is the whole sentence (a window operation's failure)
  };
  Kind kind;
  std::string detail;

  static SurfaceError poisoned() { return {Kind::kPoisoned, {}}; }
  static SurfaceError failed(std::string sentence) { return {Kind::kFailed, std::move(sentence)}; }
  // `head` followed by `cause`'s sentence ("failed to read bar scale factor: …").
  static SurfaceError failed(std::string_view head, const SurfaceError& cause) {
    return failed(std::string(head) + cause.message());
  }
  // The complete sentence the pages and the log show.
  std::string message() const;
  // An error is equal to the sentence it says, so a caller (or a test) may compare it so.
  friend bool operator==(const SurfaceError& e, std::string_view sentence) {
    return e.message() == sentence;
  }
  friend std::ostream& operator<<(std::ostream& out, const SurfaceError& e) {
    return out << e.message();
  }
};

}  // namespace korvel::surfaces
