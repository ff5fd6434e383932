// The font page commands: font_list (the inventory, scanned on the blocking pool) and
// ensure_google_font (a Google family from the local cache, downloaded when needed).
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/commands/error.hpp"
#include "app/services/forward.hpp"
#include "core/fonts/inventory.hpp"

namespace korvel::commands {

// Reads font_list's arguments {query?, source?, monospaced?, limit?} (null: not given).
[[nodiscard]] std::expected<fonts::InventoryQuery, CommandError> font_list_arguments(
    const nlohmann::json& args);

void register_font_commands(webshell::Shell& shell, app::Services& services);

}  // namespace korvel::commands
