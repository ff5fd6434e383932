// The font page commands: font_list (the inventory, scanned on the blocking pool) and
// ensure_google_font (a Google family from the local cache, downloaded when needed).
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/commands/arguments.hpp"
#include "app/commands/decode.hpp"
#include "app/commands/error.hpp"
#include "app/commands/frame.hpp"
#include "app/services/forward.hpp"
#include "core/fonts/inventory.hpp"

namespace korvel::commands {

// Reads font_list's arguments {query?, source?, monospaced?, limit?} (null: not given).
[[nodiscard]] std::expected<fonts::InventoryQuery, CommandError> font_list_arguments(
    const nlohmann::json& args);

// The inventory query of font_list's decoded arguments.
fonts::InventoryQuery font_query(const args::FontList& request);

namespace page {
boost::asio::awaitable<Answer> font_list(args::FontList request, CallContext call);
boost::asio::awaitable<Answer> ensure_google_font(args::Id request, CallContext call);
}  // namespace page

}  // namespace korvel::commands
