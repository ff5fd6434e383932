/*
 * Answers page calls by passing them on to the surface manager and the shell. The context, ready,
 * close and focus handlers take the caller's identity from the call's window label, not from an
 * argument, so a page cannot name another window through them. Errors from the surface layer go
 * back as failures; success is a null reply or, for the context, a JSON object.
 */
#include "app/commands/surface_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/commands/notice.hpp"
#include "app/commands/overlay_commands.hpp"
#include "app/services/services.hpp"
#include "app/surfaces/surface_manager.hpp"
#include "app/webshell/shell.hpp"
#include "core/base/error.hpp"

namespace korvel::commands::page {

using surfaces::SurfaceError;

Answer get_surface_context(const NoArguments&, const CallContext& call) {
  auto context = surfaces::surface_context(call.surfaces(), call.window_label);
  if (!context) return failure(context.error());
  nlohmann::ordered_json out;
  out["role"] = surfaces::surface_label(context->role);
  out["workAreaWidth"] = context->work_area_width;
  out["workAreaHeight"] = context->work_area_height;
  out["settingsOpen"] = context->settings_open;
  return out;
}

Answer surface_ready(const args::SurfaceReady&, const CallContext& call) {
  app::Services& s = call.services();
  // With no surface manager there is nothing to mark ready, so a known label gets a plain null
  // reply; an unknown label is an error either way.
  if (!s.surfaces) {
    if (!surfaces::parse_surface_label(call.window_label))
      return failure(SurfaceError{SurfaceError::Kind::kUnknownLabel, call.window_label});
    return null_reply();
  }
  auto done = surfaces::mark_surface_ready(*s.surfaces, call.shell(), call.window_label,
                                           overlay_flyout_replay(s, call.shell()));
  if (!done) return failure(done.error());
  return null_reply();
}

Done show_notice(const args::Notice& notice, const CallContext& call) {
  return commands::show_notice(call.surfaces(), call.shell(), notice);
}

Answer close_surface(const NoArguments&, const CallContext& call) {
  auto kind = surfaces::parse_surface_label(call.window_label);
  if (!kind) return failure(SurfaceError{SurfaceError::Kind::kUnknownLabel, call.window_label});
  // Refused before the manager is looked up, so these two get the same error whether or not there
  // is one.
  if (*kind == surfaces::SurfaceKind::kBar || *kind == surfaces::SurfaceKind::kOverlay)
    return failure(SurfaceError{SurfaceError::Kind::kPersistent, call.window_label});
  surfaces::SurfaceManager& manager = KORVEL_TRY(surface_manager(call));
  auto done = surfaces::dismiss_surface(manager, call.shell(), *kind);
  if (!done) return failure(done.error());
  return null_reply();
}

Answer focus_bar(const NoArguments&, const CallContext& call) {
  // A label without a window is passed over, and the reply is null all the same.
  if (webshell::Window* w = call.shell().window(call.window_label)) w->focus();
  return null_reply();
}

}  // namespace korvel::commands::page
