/*
 * Lists fonts by handing an inventory query to the blocking pool and awaiting its result, with
 * anything thrown turned into an internal error.
 */
#include "core/mcp/font_tools.hpp"

#include <exception>

#include "core/base/runtime.hpp"
#include "core/fonts/inventory.hpp"
#include "core/mcp/server.hpp"

namespace korvel::mcp::font_tools {

boost::asio::awaitable<std::expected<FontListResult, McpError>> font_list(CallContext ctx,
                                                                          FontListParams params) {
  fonts::InventoryQuery query{std::move(params.query), params.source, params.monospaced,
                              std::nullopt};
  // Without a limit the query keeps nullopt, which leaves the default count to the scan.
  if (params.limit) query.limit = params.limit->value;
  // The job owns copies: the call may unwind while the scan still runs.
  auto scan = [root = ctx.server->data_root, query] { return fonts::scan_inventory(root, query); };
  // Kept as text so that both handlers lead to the single error return below.
  std::string fault;
  try {
    auto found = co_await base::run_blocking(*ctx.runtime, std::move(scan));
    co_return FontListResult{std::move(found)};
  } catch (const std::exception& e) {
    fault = e.what();
  } catch (...) {
    fault = "unknown failure";
  }
  co_return std::unexpected(internal_error("cannot scan the font inventory: " + fault));
}

}  // namespace korvel::mcp::font_tools
