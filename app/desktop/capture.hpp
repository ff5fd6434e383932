// Bar capture for screenshots and UI actions of the agents: the pending captures
// (`CaptureState`) and the task that serves capture requests against the bar. So far every
// request is answered with the sentence that capture is not available yet; the capture
// itself arrives with the desktop services.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/base/guarded.hpp"
#include "core/base/oneshot.hpp"
#include "core/base/queue.hpp"

namespace korvel::app {

class Application;

// A capture ("bar-capture") or UI ("bar-ui-command") request with its reply slot.
struct CaptureRequest {
  enum class Kind : unsigned char { kCapture, kUiCommand };
  Kind kind = Kind::kCapture;
  std::string params_json;
  base::OneshotSender<std::expected<std::string, std::string>> reply;  // the answer's JSON text
};
using CaptureSender = base::QueueSender<CaptureRequest>;
using CaptureReceiver = base::QueueReceiver<CaptureRequest>;
inline constexpr std::size_t kCaptureQueueCapacity = 16;

// The pending bar captures, keyed by request id.
struct CaptureState {
  base::Guarded<std::map<std::string, std::uint64_t>> pending;
};

extern const std::string_view kCaptureUnavailable;

// Serves each request until the queue closes, then logs INFO `korvel::capture` "bar capture
// port closed".
boost::asio::awaitable<void> run_capture_port(Application& app, CaptureReceiver requests);

}  // namespace korvel::app
