// Bar capture for the agents: the capture task that serves the channel of core/capture
// against the pages. For a UI action it asks the bar page (bar-ui-command); for a screenshot
// it asks the target's page to prepare and measure (bar-capture), retrying while the target
// is not there yet, captures the measured rectangle as PNG and lets the page go back to
// normal (bar-capture-release). The pages answer with the page command bar_reply, which is
// taken only from the window the request went to.
//
// The task lives on the runtime; window work goes through CapturePage.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "app/desktop/error.hpp"
#include "core/base/clock.hpp"
#include "core/base/guarded.hpp"
#include "core/base/oneshot.hpp"
#include "core/base/queue.hpp"
#include "core/capture/capture.hpp"

namespace korvel::app {

class Application;

using CaptureRequest = capture::CaptureRequest;
using CaptureSender = capture::CaptureSender;
using CaptureReceiver = capture::CaptureReceiver;
inline constexpr std::size_t kCaptureQueueCapacity = capture::kCaptureQueueCapacity;

// A page's answer to bar-capture or bar-ui-command.
struct BarReply {
  std::uint64_t id = 0;
  std::optional<capture::Rect> rect;
  bool expanded = false;
  std::optional<std::string> error;  // "unknown-target": the page has no such target
  bool clipped = false;
  std::vector<std::string> targets;
};
// Reads the `reply` argument of bar_reply; fails with the reader's message.
[[nodiscard]] std::expected<BarReply, std::string> read_bar_reply(const nlohmann::json& reply);

struct PendingBarRequest {
  std::string window;  // the label of the window asked; only it may answer
  base::OneshotSender<BarReply> slot;
};

struct CaptureState {
  base::Guarded<std::map<std::uint64_t, PendingBarRequest>> pending;
  std::atomic<std::uint64_t> next_id{0};  // shared by screenshot attempts and UI commands
};

// The body of bar_reply from the window `window_label`: completes the pending request of
// reply.id when that window was asked; anything else is ignored.
void deliver_bar_reply(CaptureState& state, std::string_view window_label, BarReply reply);

// A captured region of a window.
struct CapturedImage {
  std::vector<std::uint8_t> png;
  std::uint32_t width = 0, height = 0;
};

// Whether a window's page has reported ready.
enum class PageReady : unsigned char { kNotYet, kReady };

// What the capture task needs of the windows and surfaces.
class CapturePage {
 public:
  virtual ~CapturePage() = default;
  virtual boost::asio::awaitable<bool> window_exists(std::string label) = 0;
  // Emits `event` to the window `label` only.
  virtual std::expected<void, DesktopError> emit_to(const std::string& label,
                                                    const std::string& event,
                                                    const std::string& payload_json) = 0;
  // Whether the page of the window `label` has reported ready.
  virtual std::expected<PageReady, DesktopError> surface_ready(const std::string& label) = 0;
  // The window's scale factor; 1.0 when it cannot be read.
  virtual boost::asio::awaitable<double> scale_factor(std::string label) = 0;
  virtual boost::asio::awaitable<std::expected<CapturedImage, capture::CaptureError>>
  capture_window(std::string label, capture::Rect rect, double scale_factor,
                 std::uint8_t scale) = 0;
  // Takes the surface lifecycle lock to restore the settings window's visibility.
  virtual std::expected<void, DesktopError> restore_settings_visibility() = 0;
};

struct CaptureTimings {
  std::shared_ptr<const base::Clock> clock = base::real_clock();
  std::chrono::milliseconds reply_limit{5000};
  std::chrono::milliseconds attempt_pause{50};
  int attempts = 30;
};

// The window a screenshot target lives in: "flyout" overlay, "settings", "popup"
// notifications, anything else the bar.
std::string_view capture_window_label(std::string_view target);

capture::CaptureError bar_reply_error(const std::string& error, std::string target,
                                      std::vector<std::string> targets);

struct RegisteredRequest {
  std::uint64_t id = 0;
  base::OneshotReceiver<BarReply> reply;
};
// Takes the next id and stores a fresh slot under it for `window`; NotRunning when the
// window is absent.
boost::asio::awaitable<std::expected<RegisteredRequest, capture::CaptureError>>
register_bar_request(CapturePage& page, CaptureState& state, std::string window);
// Waits at most the reply limit; on time-out (Timeout 5s) or a dropped slot (NotRunning)
// the id is forgotten.
boost::asio::awaitable<std::expected<BarReply, capture::CaptureError>> await_bar_reply(
    CaptureState& state, RegisteredRequest& request, const CaptureTimings& timings);
void forget_bar_request(CaptureState& state, std::uint64_t id);

// One screenshot attempt.
boost::asio::awaitable<capture::CaptureResult> handle_capture_request(
    CapturePage& page, CaptureState& state, const std::string& target, std::uint8_t scale,
    const CaptureTimings& timings);

// Serves each request until the queue closes, then logs INFO `korvel::capture` "bar capture
// port closed".
boost::asio::awaitable<void> run_capture_port(CapturePage& page, CaptureState& state,
                                              CaptureReceiver requests, CaptureTimings timings);
// The same over the application's windows and its CaptureState.
boost::asio::awaitable<void> run_capture_port(Application& app, CaptureReceiver requests);

// The page over the application's shell and surfaces.
std::shared_ptr<CapturePage> make_capture_page(Application& app);

}  // namespace korvel::app
