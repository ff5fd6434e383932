// The page command show_notice: a short notice, the text of a language key, in the
// notifications window. The window is made (hidden) when it does not exist; until its page
// is ready the latest notice waits for it, and a ready page gets it at once while its
// window is hidden, so that the page's next measure presents the window with the notice.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/commands/arguments.hpp"
#include "app/commands/error.hpp"
#include "app/services/forward.hpp"

namespace korvel::commands {

// {key, ttlMs}: the key is 1 to 128 ASCII letters, digits, ".", "-" and "_"; the duration
// is 3000 ms when absent or null and clamped to 250 … 60000 ms. Any thread.
[[nodiscard]] std::expected<void, CommandError> show_notice(surfaces::SurfaceManager& manager,
                                                            webshell::Shell& shell,
                                                            const args::Notice& notice);
// The same from an arguments object, whose ttlMs may be absent or null here (3000 ms).
[[nodiscard]] std::expected<void, CommandError> show_notice(surfaces::SurfaceManager& manager,
                                                            webshell::Shell& shell,
                                                            const nlohmann::json& args);

}  // namespace korvel::commands
