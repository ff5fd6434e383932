/*
 * Passes screenshot and UI requests to the bar and reports how they went. request() queues a
 * message carrying the sending end of a one-shot channel, then awaits the reply until a deadline.
 * Failures become CaptureError values, which error_text() turns into a code and a message for the
 * MCP reply. The UI action names are kept here too, along with their JSON schema.
 */
#include "core/capture/capture.hpp"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json/schema.hpp"

namespace korvel::capture {

namespace {

// Indexed by the numeric value of UiAction in both directions, so the order must follow the enum.
// A renamed entry must also change in ui_action_schema().
constexpr std::array<std::string_view, 6> kActionNames = {"open_flyout",   "close_flyout",
                                                          "open_overlay",  "close_overlay",
                                                          "open_settings", "close_settings"};

// 10s, 5s, 1.5s: whole seconds without a fraction.
std::string seconds_text(std::chrono::milliseconds d) {
  auto ms = d.count();
  if (ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
  // Pads to three digits, then drops the trailing zeros: 1050 gives "1.050" and then "1.05". The
  // remainder is not zero here, so the loop stops before the point.
  std::string text = fmt::format("{}.{:03}", ms / 1000, ms % 1000);
  while (text.back() == '0') text.pop_back();
  return text + "s";
}

}  // namespace

std::string_view ui_action_name(UiAction action) {
  // No range check: the action must be one of the six named values.
  return kActionNames[static_cast<std::size_t>(action)];
}

std::optional<UiAction> parse_ui_action(std::string_view name) {
  for (std::size_t i = 0; i < kActionNames.size(); ++i) {
    if (kActionNames[i] == name) return static_cast<UiAction>(i);
  }
  return std::nullopt;
}

CaptureError CaptureError::unknown_target(std::string target, std::vector<std::string> available) {
  CaptureError e;
  e.kind = Kind::kUnknownTarget;
  e.target = std::move(target);
  e.available = std::move(available);
  return e;
}
CaptureError CaptureError::bar_failed(std::string message) {
  CaptureError e;
  e.kind = Kind::kBarFailed;
  e.message = std::move(message);
  return e;
}
// Relies on a default-constructed CaptureError being of kind kNotRunning.
CaptureError CaptureError::not_running() { return CaptureError{}; }
CaptureError CaptureError::timeout(std::chrono::milliseconds duration) {
  CaptureError e;
  e.kind = Kind::kTimeout;
  e.duration = duration;
  return e;
}
CaptureError CaptureError::unsupported() {
  CaptureError e;
  e.kind = Kind::kUnsupported;
  return e;
}

std::string CaptureError::text() const {
  switch (kind) {
    case Kind::kUnknownTarget: {
      std::string names;
      for (const auto& a : available) {
        if (!names.empty()) names += ", ";
        names += a;
      }
      return "unknown target `" + target + "` \u2014 available: " + names;
    }
    case Kind::kBarFailed: return "the bar could not complete the request: " + message;
    case Kind::kNotRunning: return "the bar is not running or its window is gone";
    case Kind::kTimeout: return "the bar did not answer within " + seconds_text(duration);
    case Kind::kUnsupported: return "screenshots are not supported on this platform";
  }
  // Reached only if `kind` holds none of the listed values.
  return {};
}

// JSON-RPC's "invalid params" for a target the caller can correct, "internal error" for the other
// kinds.
int CaptureError::mcp_code() const { return kind == Kind::kUnknownTarget ? -32602 : -32603; }

boost::asio::awaitable<CaptureResult> request(const CaptureSender& sender, CaptureKind kind,
                                              std::shared_ptr<const base::Clock> clock) {
  auto [tx, rx] = base::make_oneshot<CaptureResult>();
  // Fixed before the request is queued, so time spent in the queue counts against the limit.
  auto until = clock->now() + kRequestLimit;
  CaptureSender queue = sender;
  // The sending end moves into the request, leaving the reply to whoever takes it from the queue.
  if (!queue.try_send(CaptureRequest{std::move(kind), std::move(tx)}))
    co_return std::unexpected(CaptureError::not_running());
  auto got = co_await wait_reply_until(rx, *clock, until);
  if (got) co_return std::move(*got);
  // Only a timeout is told apart; any other channel error is reported as the bar not running.
  if (got.error() == base::ChannelError::kTimedOut)
    co_return std::unexpected(CaptureError::timeout(kRequestLimit));
  co_return std::unexpected(CaptureError::not_running());
}

std::expected<CaptureOutput, McpError> error_text(CaptureResult result) {
  if (result) return std::move(*result);
  return std::unexpected(McpError{result.error().mcp_code(), result.error().text()});
}

nlohmann::json ui_action_schema(json::SchemaContext& ctx) {
  constexpr std::string_view kName = "UiAction";
  // Defined once per context; later calls return just the reference.
  if (!ctx.has_definition(kName)) {
    nlohmann::json schema = {
        {"description", "UI state an agent can set before taking a picture of it."},
        {"oneOf",
         nlohmann::json::array(
             {{{"type", "string"}, {"enum", {"close_overlay", "open_settings", "close_settings"}}},
              {{"const", "open_flyout"},
               {"description", "Pin a tile's flyout open. Needs a tile id."}},
              {{"const", "close_flyout"},
               {"description", "Close the flyout, whichever tile owns it."}},
              {{"const", "open_overlay"},
               {"description", "Open the secondary row in the bar window (solo layout)."}}})}};
    ctx.define(kName, std::move(schema));
  }
  return ctx.reference(kName);
}

}  // namespace korvel::capture
