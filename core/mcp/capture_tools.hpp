// The bodies of the bar capture tools: `bar_screenshot` photographs the whole bar or one
// target in it, `bar_ui_state` opens or closes a bar surface so that it can be photographed
// next. Both send one request over the capture channel and wait for its answer (at most
// 10 s); target names are passed through as the agent gave them.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "core/mcp/catalog_types.hpp"
#include "core/mcp/router.hpp"

namespace korvel::mcp::capture_tools {

template <class T>
using Answer = boost::asio::awaitable<std::expected<T, McpError>>;

// The scale a screenshot is taken at: absent or 0 is 1, above 4 is 4.
std::uint8_t shot_scale(std::optional<std::uint8_t> requested);

// An image item (the PNG in base64) and a text item: the requested target, the CSS rect, the
// PNG's size, the expansion note and the clipping warning when they apply, and the targets
// that can be shot now.
Answer<ToolResult> bar_screenshot(CallContext ctx, BarScreenshotParams params);
// `open_flyout` needs a non-empty `tileId`; the answer lists the targets after the change.
Answer<ToolResult> bar_ui_state(CallContext ctx, BarUiStateParams params);

}  // namespace korvel::mcp::capture_tools
