// A window's page load: the windows made while the shared web process starts load once it
// has, a main frame that leaves korvel's pages is brought back, and a page's load and its
// web process's end are logged and focus a window that waits for it.
#include "app/webshell/shell_impl.hpp"
#include "core/base/log.hpp"

namespace korvel::webshell {

void Shell::Impl::load_page(Window& w, const std::string& uri, bool first) {
  if (first) {
    starting = w.view_;
  } else if (starting) {
    waiting_loads.emplace_back(w.label_, uri);
    return;
  }
  webkit_web_view_load_uri(w.view_, uri.c_str());
}

WebKitWebView* Shell::Impl::release_orphan() {
  WebKitWebView* view = orphan.release();
  if (view) g_signal_handlers_disconnect_by_data(view, this);
  return view;
}

void Shell::Impl::start_waiting_loads() {
  if (!starting) return;
  starting = nullptr;
  if (WebKitWebView* view = release_orphan()) {
    // Destroyed from the loop, not inside the view's own load signal; the reference goes
    // with it.
    g_idle_add(
        +[](gpointer v) -> gboolean {
          gtk_widget_destroy(GTK_WIDGET(v));
          g_object_unref(v);
          return G_SOURCE_REMOVE;
        },
        view);
  }
  auto loads = std::move(waiting_loads);
  waiting_loads.clear();
  for (auto& [label, uri] : loads) {
    auto it = windows.find(label);
    if (it != windows.end()) webkit_web_view_load_uri(it->second->view_, uri.c_str());
  }
}

void Shell::Impl::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  // A committed page lives in the shared web process, which has thus started; a load that
  // failed ends with its finish.
  if (view == self->starting && (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED))
    self->start_waiting_loads();
  Window* w = self->window_of(view);
  if (!w) return;
  if ((event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED) &&
      !is_own_page(webkit_web_view_get_uri(view))) {
    // Only frames may show loopback pages; the window itself shows korvel's page.
    log::warn(kShellTarget, "main frame left korvel's pages; reloading", {{"window", w->label_}});
    webkit_web_view_stop_loading(view);
    webkit_web_view_load_uri(view, "korvel://localhost/index.html");
  }
  if (event == WEBKIT_LOAD_STARTED) {
    w->loaded_ = false;
    log::debug(kShellTarget, "page load started", {{"window", w->label_}});
  }
  if (event == WEBKIT_LOAD_FINISHED) {
    const char* uri = webkit_web_view_get_uri(view);
    w->loaded_ = is_own_page(uri);
    if (w->loaded_) log::info(kShellTarget, "page loaded", {{"window", w->label_}, {"url", uri}});
    // A failed load ends here too: the window shows what its view has.
    if (w->focus_on_load_) w->focus();
  }
}

void Shell::Impl::on_web_process_terminated(WebKitWebView* view,
                                            WebKitWebProcessTerminationReason reason,
                                            gpointer data) {
  auto* self = static_cast<Impl*>(data);
  Window* w = self->window_of(view);
  if (view == self->starting) self->start_waiting_loads();
  log::error(kShellTarget, "web process ended",
             {{"window", w ? w->label_ : std::string("?")}, {"reason", static_cast<int>(reason)}});
  if (w && w->focus_on_load_) w->focus();
}

}  // namespace korvel::webshell
