/*
 * Answers page commands about the settings window, the audio settings and the monitors. The window
 * commands pass the surface state and the shell to the surfaces functions and turn the outcome
 * into a null reply or a failure. The readers build ordered JSON from the current settings, and
 * the monitor reader also from the surface state while it holds that lock.
 */
#include "app/commands/settings_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/commands/dispatch.hpp"
#include "app/services/services.hpp"
#include "app/surfaces/settings_window.hpp"
#include "app/surfaces/surface_manager.hpp"
#include "app/webshell/shell.hpp"
#include "core/base/error.hpp"
#include "core/config/watcher.hpp"

namespace korvel::commands::page {

using Ordered = nlohmann::ordered_json;

Answer open_settings(const args::Group& request, const CallContext& call) {
  auto done = surfaces::open_settings(call.surfaces(), call.shell(), request.group);
  if (!done) return failure(done.error());
  return null_reply();
}

Answer toggle_settings(const NoArguments&, const CallContext& call) {
  auto done = surfaces::toggle_settings(call.surfaces(), call.shell());
  if (!done) return failure(done.error());
  return null_reply();
}

Answer close_settings(const NoArguments&, const CallContext& call) {
  auto done =
      surfaces::dismiss_surface(call.surfaces(), call.shell(), surfaces::SurfaceKind::kSettings);
  if (!done) return failure(done.error());
  return null_reply();
}

Answer get_audio_settings(const NoArguments&, const CallContext& call) {
  const config::AudioConfig audio = current_config(call.services()).audio;
  Ordered out;
  out["volume"] = audio.volume;
  out["muted"] = audio.muted;
  out["notificationSounds"] = audio.notification_sounds;
  // Starts as an object so that without plugin levels the page gets {} and not null.
  Ordered plugins = Ordered::object();
  for (const auto& [id, level] : audio.plugins)
    plugins[id] = Ordered{{"volume", level.volume}, {"muted", level.muted}};
  out["plugins"] = std::move(plugins);
  return out;
}

Answer get_monitor_state(const NoArguments&, const CallContext& call) {
  // Copied before the surface lock is taken, so the settings are not read under it.
  const auto preferred = current_config(call.services()).layout.monitor;
  auto state = call.surfaces().lock();
  if (!state) return failure(state.error());
  // Failing here is what makes the dereference for `effectiveId` below valid.
  if (!(*state)->effective_monitor_id)
    return std::unexpected(CommandError::of(CommandError::Code::kNoSurfaces));
  Ordered monitors = Ordered::array();
  // True from the start when no monitor is preferred, as none can be missing. Otherwise an id
  // match in the loop must set it: with "B" preferred, "A" and "B" connected give true, "A" alone
  // gives false.
  bool connected = !preferred;
  for (const auto& m : (*state)->monitors) {
    Ordered one;
    one["id"] = m.id;
    one["label"] = m.label;
    one["width"] = m.width;
    one["height"] = m.height;
    one["scaleFactor"] = m.scale_factor;
    one["primary"] = m.primary;
    monitors.push_back(std::move(one));
    if (preferred && m.id == preferred->id) connected = true;
  }
  Ordered out;
  out["monitors"] = std::move(monitors);
  out["effectiveId"] = *(*state)->effective_monitor_id;
  out["preferredConnected"] = connected;
  return out;
}

}  // namespace korvel::commands::page
