// The bar-capture channel between the agents' tools and the application: a request (a UI
// action on the bar, or a screenshot of one target) goes over a queue to the application's
// capture task, which answers through a one-shot slot. The tools wait at most 10 s.
//
// Any thread; the waits run on the runtime.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "core/base/clock.hpp"
#include "core/base/oneshot.hpp"
#include "core/base/queue.hpp"

namespace korvel::json {
class SchemaContext;
}

namespace korvel::capture {

enum class UiAction : std::uint8_t {
  kOpenFlyout,
  kCloseFlyout,
  kOpenOverlay,
  kCloseOverlay,
  kOpenSettings,
  kCloseSettings,
};
// "open_flyout" … "close_settings".
std::string_view ui_action_name(UiAction action);
std::optional<UiAction> parse_ui_action(std::string_view name);

struct UiCommand {
  UiAction action = UiAction::kOpenFlyout;
  std::optional<std::string> tile_id;
  std::optional<std::string> group;
};
struct Capture {
  std::string target = "bar";
  std::uint8_t scale = 1;
};
using CaptureKind = std::variant<UiCommand, Capture>;

struct Rect {
  float x = 0, y = 0, w = 0, h = 0;
};

// The capture targets the page offers after a UI action.
struct Targets {
  std::vector<std::string> targets;
};
struct Shot {
  std::vector<std::uint8_t> png;
  std::uint32_t width = 0, height = 0;
  Rect rect;
  std::vector<std::string> targets;
  bool expanded = false;
  bool clipped = false;
};
using CaptureOutput = std::variant<Targets, Shot>;

struct CaptureError {
  enum class Kind : std::uint8_t {
    kUnknownTarget,
    kBarFailed,
    kNotRunning,
    kTimeout,
    kUnsupported
  };
  Kind kind = Kind::kNotRunning;
  std::string target;                     // kUnknownTarget
  std::vector<std::string> available;     // kUnknownTarget
  std::string message;                    // kBarFailed
  std::chrono::milliseconds duration{0};  // kTimeout

  static CaptureError unknown_target(std::string target, std::vector<std::string> available);
  static CaptureError bar_failed(std::string message);
  static CaptureError not_running();
  static CaptureError timeout(std::chrono::milliseconds duration);
  static CaptureError unsupported();

  std::string text() const;
  int mcp_code() const;  // -32602 for an unknown target, -32603 otherwise
};

using CaptureResult = std::expected<CaptureOutput, CaptureError>;

struct CaptureRequest {
  CaptureKind kind;
  base::OneshotSender<CaptureResult> reply;
};
using CaptureSender = base::QueueSender<CaptureRequest>;
using CaptureReceiver = base::QueueReceiver<CaptureRequest>;
// The queue has no practical bound: each caller's own 10 s limit bounds its wait.
inline constexpr std::size_t kCaptureQueueCapacity = std::numeric_limits<std::size_t>::max();

inline constexpr auto kRequestLimit = std::chrono::seconds(10);

// Sends the request and waits at most 10 s from sending: NotRunning when the capture task is
// gone or drops the answer, Timeout (10s) when no answer came in time.
boost::asio::awaitable<CaptureResult> request(
    const CaptureSender& sender, CaptureKind kind,
    std::shared_ptr<const base::Clock> clock = base::real_clock());

// The MCP form of an outcome: a CaptureError becomes {code, message: its text}.
struct McpError {
  int code = 0;
  std::string message;
};
std::expected<CaptureOutput, McpError> error_text(CaptureResult result);

// The JSON Schema of UiAction, defined in `ctx` under "UiAction"; returns its reference.
nlohmann::json ui_action_schema(json::SchemaContext& ctx);

// Waits for `reply` until `clock` reaches `until`: the value, kDropped or kTimedOut.
template <class T>
boost::asio::awaitable<std::expected<T, base::ChannelError>> wait_reply_until(
    base::OneshotReceiver<T>& reply, const base::Clock& clock, base::Clock::time_point until);

}  // namespace korvel::capture

#include "core/base/waiter.hpp"

namespace korvel::capture {

template <class T>
boost::asio::awaitable<std::expected<T, base::ChannelError>> wait_reply_until(
    base::OneshotReceiver<T>& reply, const base::Clock& clock, base::Clock::time_point until) {
  auto w = std::make_shared<base::detail::Waiter>();
  bool ready = reply.watch(w);
  auto status = base::detail::WaitStatus::kReady;
  if (!ready) status = co_await w->wait_until(clock, until);
  reply.unwatch(w);
  if (auto got = reply.try_take()) co_return std::move(*got);
  if (status == base::detail::WaitStatus::kCancelled)
    co_return std::unexpected(base::ChannelError::kDropped);
  co_return std::unexpected(base::ChannelError::kTimedOut);
}

}  // namespace korvel::capture
