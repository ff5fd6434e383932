#include "app/desktop/capture.hpp"

#include "core/base/log.hpp"

namespace korvel::app {

const std::string_view kCaptureUnavailable =
    "bar capture is not available in this version of korvel";

boost::asio::awaitable<void> run_capture_port(Application&, CaptureReceiver requests) {
  for (;;) {
    auto next = co_await requests.recv();
    if (!next) break;
    next->reply.send(std::unexpected(std::string(kCaptureUnavailable)));
  }
  log::info("korvel::capture", "bar capture port closed");
}

}  // namespace korvel::app
