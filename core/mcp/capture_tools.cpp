/*
 * Turns a screenshot or surface-change call into one capture request, and the bar's reply into MCP
 * content items. Both bodies build a capture::CaptureKind, await it through ask() and then check
 * that the reply holds the alternative they expect, since one channel carries both kinds of reply.
 * A failure from the channel returns early as its McpError, and a reply of the wrong kind becomes
 * an internal error. The tools keep no state of their own; the channel comes from ctx.server.
 */
#include "core/mcp/capture_tools.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include "core/capture/capture.hpp"
#include "core/mcp/server.hpp"

namespace korvel::mcp::capture_tools {

namespace {

using Json = nlohmann::json;

// Standard alphabet with "=" padding.
std::string base64(const std::vector<std::uint8_t>& bytes) {
  // Every started group of 3 bytes takes 4 characters: 5 bytes give 4 * ((5 + 2) / 3) = 8.
  // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) out += (i == 0 ? "" : ", ") + names[i];
  return out;
}

// The page measures in CSS pixels; the text gives whole ones.
std::string whole(float value) { return std::to_string(std::llround(value)); }

// One request over the capture channel; a capture failure is its MCP error.
boost::asio::awaitable<std::expected<capture::CaptureOutput, McpError>> ask(
    const CallContext& ctx, capture::CaptureKind kind) {
  // The reference stays valid across the await because the calling body keeps ctx in its own
  // coroutine frame until ask() finishes.
  const capture::CaptureSender& sender = ctx.server->capture;
  std::shared_ptr<const base::Clock> clock = base::real_clock();
  auto answer = co_await capture::request(sender, std::move(kind), clock);
  auto shaped = capture::error_text(std::move(answer));
  if (!shaped) co_return std::unexpected(McpError{shaped.error().code, shaped.error().message});
  co_return std::move(*shaped);
}

// The second member stays empty, so the result carries content items and no structured content.
ToolResult text_result(Json items) { return ToolResult{json::Value(std::move(items)), {}}; }

}  // namespace

std::uint8_t shot_scale(std::optional<std::uint8_t> requested) {
  if (!requested || *requested == 0) return 1;
  // The type is spelled out because the literal 4 is an int and std::min wants both arguments
  // alike.
  return std::min<std::uint8_t>(*requested, 4);
}

Answer<ToolResult> bar_screenshot(CallContext ctx, BarScreenshotParams params) {
  capture::Capture shot_request;
  shot_request.target = params.target.value_or("bar");
  shot_request.scale = shot_scale(params.scale);
  // Copied before shot_request is moved away, since the text below still names the target.
  const std::string target = shot_request.target;
  capture::CaptureKind kind = std::move(shot_request);
  auto answer = co_await ask(ctx, std::move(kind));
  if (!answer) co_return std::unexpected(std::move(answer).error());
  const auto* shot = std::get_if<capture::Shot>(&*answer);
  if (!shot)
    co_return std::unexpected(
        internal_error("the bar answered a screenshot request with something else"));

  std::string text = "target: " + target;
  text += "\ncss rect: " + whole(shot->rect.w) + "x" + whole(shot->rect.h) + " at (" +
          whole(shot->rect.x) + ", " + whole(shot->rect.y) + ")";
  text += "\npng: " + std::to_string(shot->width) + "x" + std::to_string(shot->height);
  // Each optional line brings its own leading newline, so leaving it out leaves no blank line.
  if (shot->expanded)
    text +=
        "\nnote: scrollable content was expanded for this shot, so it shows the full content, "
        "not the scrolled-in-view part";
  if (shot->clipped)
    text +=
        "\nwarning: something in this subject still clips its content or reaches past its side "
        "edges, so the picture is incomplete — a fixed height on a scroll container, or a "
        "control wider than its box, will do that";
  text += "\navailable targets: " + joined(shot->targets);

  Json items = Json::array();
  items.push_back({{"type", "image"}, {"data", base64(shot->png)}, {"mimeType", "image/png"}});
  items.push_back({{"type", "text"}, {"text", std::move(text)}});
  co_return text_result(std::move(items));
}

Answer<ToolResult> bar_ui_state(CallContext ctx, BarUiStateParams params) {
  // Checked before anything is sent. Emptiness is the whole test: a tileId of one space goes
  // through, and other actions pass tile and group on unchecked.
  if (params.action == capture::UiAction::kOpenFlyout &&
      (!params.tile_id || params.tile_id->empty()))
    co_return std::unexpected(
        invalid_params("OpenFlyout needs a tileId \u2014 take one from bar_get_state"));
  capture::CaptureKind kind =
      capture::UiCommand{params.action, std::move(params.tile_id), std::move(params.group)};
  auto answer = co_await ask(ctx, std::move(kind));
  if (!answer) co_return std::unexpected(std::move(answer).error());
  const auto* targets = std::get_if<capture::Targets>(&*answer);
  if (!targets)
    co_return std::unexpected(
        internal_error("the bar answered a ui state request with something else"));
  Json items = Json::array();
  items.push_back(
      {{"type", "text"},
       {"text", "applied. screenshot targets now available: " + joined(targets->targets)}});
  co_return text_result(std::move(items));
}

}  // namespace korvel::mcp::capture_tools
