// The bodies of the theme tools: `theme_list`, `theme_write`, `theme_remove` and
// `theme_get`. They are thin over the themes service; what they add is the order of the
// checks, the refusals of compiled-in and active themes and the replies' wording.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/mcp/catalog_types.hpp"
#include "core/mcp/router.hpp"

namespace korvel::mcp::theme_tools {

template <class T>
using Answer = boost::asio::awaitable<std::expected<T, McpError>>;

Answer<ThemeListResult> theme_list(CallContext ctx);
Answer<AckResult> theme_write(CallContext ctx, ThemeWriteParams params);
// Takes the store's receipts lock, then the settings lock, then (inside the removal) the
// theme-file lock; see core/store/locks.hpp.
Answer<AckResult> theme_remove(CallContext ctx, ThemeRemoveParams params);
// Reads the theme and assembles the contract on the blocking pool.
Answer<ThemeGetResult> theme_get(CallContext ctx, ThemeGetParams params);

// The largest compact JSON text of a contract node that theme_get returns inline.
inline constexpr std::size_t kContractBudget = 16384;
// Children listed on one page of a child-path index.
inline constexpr std::size_t kIndexPage = 100;

// The contract theme_get assembles on every call: the compiled-in contract with the census
// sections, the theme-document and settings schemas, the compiled-in themes as written and
// the canonical token names.
nlohmann::json assemble_contract();
// The part of `contract` a call asks for: the compact overview without `path`, else the node
// at the JSON Pointer `path`, or a page of its child-path index when its compact text is
// over `budget` bytes.
[[nodiscard]] std::expected<nlohmann::json, McpError> select_contract_part(
    const nlohmann::json& contract, const std::optional<std::string>& path, std::size_t offset,
    std::size_t budget = kContractBudget);

}  // namespace korvel::mcp::theme_tools
