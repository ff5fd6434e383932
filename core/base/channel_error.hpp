// The failures of the kit's channels: bounded queue, broadcast and one-shot reply.
#pragma once

#include <cstdint>
#include <string_view>

namespace korvel::base {

enum class ChannelError : std::uint8_t {
  kClosed,    // every sender (or the receiver) is gone
  kFull,      // try_send found the bounded queue full
  kDropped,   // a one-shot sender was destroyed without sending
  kTimedOut,  // the deadline passed first; the other side may still act
  kLagged,    // a broadcast receiver fell behind and lost messages
};

// The sentence for each error; areas usually map these to texts of their own.
std::string_view message(ChannelError error);

// What a broadcast receive can report besides a message: `missed` counts the messages
// lost by a lagging receiver.
struct RecvError {
  ChannelError kind;
  std::uint64_t missed = 0;
  friend bool operator==(const RecvError&, const RecvError&) = default;
};

}  // namespace korvel::base
