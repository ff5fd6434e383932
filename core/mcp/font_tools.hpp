// The body of `font_list`: the fonts service's inventory scan, run on the blocking pool.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "core/mcp/catalog_types.hpp"
#include "core/mcp/router.hpp"

namespace korvel::mcp::font_tools {

// The scan's list unchanged; a scan that throws (or is cancelled) is -32603
// "cannot scan the font inventory: " and the fault's text.
boost::asio::awaitable<std::expected<FontListResult, McpError>> font_list(CallContext ctx,
                                                                          FontListParams params);

}  // namespace korvel::mcp::font_tools
