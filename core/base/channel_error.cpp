/*
 * Gives each channel failure a fixed sentence; the views point at literals and never dangle.
 */
#include "core/base/channel_error.hpp"

namespace korvel::base {

std::string_view message(ChannelError error) {
  switch (error) {
    case ChannelError::kClosed: return "the channel is closed; the other side has stopped";
    case ChannelError::kFull: return "the queue is full; try again later";
    case ChannelError::kDropped:
      return "the reply was dropped before it was sent; the other side has stopped";
    case ChannelError::kTimedOut:
      // The one-shot deadline test searches for part of this wording.
      return "no reply before the deadline; outcome unknown, query state before retrying";
    case ChannelError::kLagged:
      return "the receiver fell behind and missed messages; resynchronise from current state";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "channel error";
}

}  // namespace korvel::base
