/*
 * Decides whether the bar stays above other windows and passes the answer to the platform layer.
 * The rule depends only on the settings and the yield flag; without a configuration, applying it
 * does nothing and succeeds.
 */
#include "app/commands/window_level.hpp"

#include "app/platform/window_level.hpp"
#include "app/services/services.hpp"
#include "app/webshell/shell.hpp"
#include "core/config/watcher.hpp"

namespace korvel::commands {

bool bar_above(const config::KorvelConfig& settings, bool yielding) {
  const auto behavior = settings.layout.behavior;
  // Auto-hide wins over zOrder bottom, so such a bar stays above.
  if (settings.z_order == config::ZOrder::kBottom && behavior != config::LayoutBehavior::kAutohide)
    return false;
  if (settings.layout.yield_to_fullscreen && behavior == config::LayoutBehavior::kReserve &&
      yielding)
    return false;
  return true;
}

std::expected<void, gtk::PlatformError> apply_bar_window_level(app::Services& services,
                                                               webshell::Shell& shell) {
  if (!services.config) return {};
  const bool above = bar_above(services.config->current(), services.yield_to_fullscreen.load());
  return platform::apply_z_order({&shell, "bar"}, above);
}

}  // namespace korvel::commands
