// What a page may open: korvel's own pages, blank frames, the embed server's wrapper pages
// and the players they frame; no new windows and none of the engine's own script dialogs.
#include <set>

#include "app/webshell/navigation_policy.hpp"
#include "app/webshell/shell_impl.hpp"
#include "core/base/log.hpp"

namespace korvel::webshell {
namespace {

// The https players the embed wrapper pages of a view asked to frame, kept on the view.
std::set<std::string>& embed_players(WebKitWebView* view) {
  constexpr const char* kKey = "korvel-embed-players";
  auto* players = static_cast<std::set<std::string>*>(g_object_get_data(G_OBJECT(view), kKey));
  if (!players) {
    players = new std::set<std::string>();
    g_object_set_data_full(G_OBJECT(view), kKey, players,
                           [](gpointer p) { delete static_cast<std::set<std::string>*>(p); });
  }
  return *players;
}

}  // namespace

gboolean Shell::Impl::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view u = uri ? uri : "";
  // Own pages, blank frames, the embed server's wrapper pages and the player each of them
  // frames; everything else stays out. The main frame is held to korvel's pages once more
  // when its load starts (on_load_changed).
  std::optional<std::string> origin;
  {
    std::lock_guard lock(self->ctx.frame_source->m);
    origin = self->ctx.frame_source->origin;
  }
  std::optional<std::string_view> embed;
  if (origin) embed = *origin;
  auto& players = embed_players(view);
  switch (classify_navigation(u, embed, players)) {
    case Navigation::kOwnPage: return FALSE;
    case Navigation::kPlayer: {
      // Only the wrapper page's own frame: its request comes with the wrapper's origin as
      // its referrer, where a window's own navigation names korvel's page or nothing.
      SoupMessageHeaders* headers =
          webkit_uri_request_get_http_headers(webkit_navigation_action_get_request(action));
      const char* referer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
      log::debug(kShellTarget, "embed player navigation",
                 {{"url", u}, {"referer", referer ? referer : ""}});
      if (referer && embed_wrapper_origin(referer, *embed)) return FALSE;
      break;
    }
    case Navigation::kWrapper:
      if (auto player = embed_wrapper_target(u, *embed)) players.insert(std::move(*player));
      return FALSE;
    case Navigation::kRefused: break;
  }
  log::warn(kShellTarget, "navigation refused", {{"url", u}});
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* Shell::Impl::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

gboolean Shell::Impl::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
      break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
      break;
    default: break;
  }
  return TRUE;
}

}  // namespace korvel::webshell
