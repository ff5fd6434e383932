/*
 * Turns each error kind into its sentence through a single switch. Three kinds splice `detail`
 * into a fixed text, and kFailed hands it back whole. Equality and streaming in the header go
 * through message(), so rewording a sentence here also changes what callers compare against.
 */
#include "app/surfaces/error.hpp"

namespace korvel::surfaces {

std::string SurfaceError::message() const {
  // Without a default label, a compiler can warn when a new kind has no case.
  switch (kind) {
    case Kind::kPoisoned: return "surface lifecycle lock poisoned";
    case Kind::kMonitorUninitialized: return "monitor selection is not initialized";
    case Kind::kMonitorDisconnected: return "effective monitor is no longer connected";
    case Kind::kNoMonitor: return "no connected monitor is available";
    case Kind::kUnknownLabel: return "unknown surface label `" + detail + "`";
    case Kind::kPersistent: return "persistent surface `" + detail + "` cannot be closed";
    case Kind::kMainThreadSilent: return "the main thread did not answer in time";
    case Kind::kBadSurfaceSize: return "surface size must be between 1 and 16384 CSS pixels";
    case Kind::kEmptyWorkArea:
      return "the effective monitor reports an empty work area; the bar was not placed";
    case Kind::kNotFromBar: return "autohide state can only originate from the bar surface";
    case Kind::kSlideTooLong: return "autohide duration must not exceed 2000 ms";
    case Kind::kBadVisibleHeight: return "autohide visible height must be between 1 and 64 pixels";
    case Kind::kWindowGone: return "`" + detail + "` window is gone";
    case Kind::kFailed: return detail;
  }
  // Reached only when `kind` holds a value outside the enumerators.
  return detail;
}

}  // namespace korvel::surfaces
