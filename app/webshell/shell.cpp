#include "app/webshell/shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "app/webshell/bridge_script.hpp"
#include "app/webshell/file_drop.hpp"
#include "app/webshell/page_protocol.hpp"
#include "app/webshell/shell_impl.hpp"
#include "core/base/log.hpp"

namespace korvel::webshell {
namespace {

// How often each web process measures its own memory use (see Shell::create).
constexpr double kMemoryPollSeconds = 300;

}  // namespace

Shell::Shell(const AppContext& ctx) : ctx_(ctx) {}

std::expected<std::unique_ptr<Shell>, WebshellError> Shell::create(const AppContext& ctx,
                                                                   base::Runtime& rt,
                                                                   base::MainThread& main,
                                                                   ShellOptions options) {
  if (!ctx.assets) return std::unexpected(WebshellError::of(WebshellError::Code::kNoAssets));
  std::unique_ptr<Shell> shell(new Shell(ctx));
  shell->impl_ = std::make_unique<Impl>(ctx, rt, main, options.home);
  Impl& impl = *shell->impl_;
  impl.developer_extras = options.developer_extras;

  // One ephemeral context: nothing of the pages is stored on disk. The document-viewer cache
  // model keeps no memory cache: a larger one serves a local file of the asset scheme that
  // changed on disk from the cache, and a page with a loopback frame did not boot with it. So
  // the pages use no module preloads, whose results only a memory cache would keep.
  //
  // Each web process measures its own memory use every 30 s by default, reading the whole of
  // /proc/self/smaps: about 1.2 MB of text and 18 ms of CPU for a page with the engine's
  // mappings, the largest part of what the web process does while the bar shows nothing new.
  // The pages' memory changes slowly, so once every five minutes is often enough.
  auto data = gtk::adopt_gref(webkit_website_data_manager_new_ephemeral());
  std::unique_ptr<WebKitMemoryPressureSettings, decltype(&webkit_memory_pressure_settings_free)>
      pressure(webkit_memory_pressure_settings_new(), &webkit_memory_pressure_settings_free);
  webkit_memory_pressure_settings_set_poll_interval(pressure.get(), kMemoryPollSeconds);
  impl.web_context = gtk::adopt_gref(
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(),
                                      "memory-pressure-settings", pressure.get(), nullptr)));
  webkit_web_context_set_cache_model(impl.web_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (options.web_process_extensions)
    webkit_web_context_set_web_extensions_directory(impl.web_context.get(),
                                                    options.web_process_extensions->c_str());
  std::string page_scheme(kPageScheme), asset_scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(impl.web_context.get(), page_scheme.c_str(),
                                         &Impl::on_page_request, &impl, nullptr);
  webkit_web_context_register_uri_scheme(impl.web_context.get(), asset_scheme.c_str(),
                                         &Impl::on_asset_request, &impl, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl.web_context.get());
  for (auto* scheme : {page_scheme.c_str(), asset_scheme.c_str()}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  const WindowIcon& icon = ctx.default_icon;
  if (icon.width > 0 && icon.rgba.size() == std::size_t(icon.width) * icon.height * 4) {
    impl.icon = gtk::adopt_gref(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE,
                                                         8, int(icon.width), int(icon.height),
                                                         int(icon.width * 4), nullptr, nullptr));
  }
  impl.register_builtin_operations(*shell);
  return shell;
}

Shell::~Shell() {
  if (!impl_) return;
  impl_->alive.reset();
  impl_->wait_for_pool_reads();
  if (gtk::GRef<WebKitWebView> view = gtk::adopt_gref(impl_->release_orphan()))
    gtk_widget_destroy(GTK_WIDGET(view.get()));
  for (auto& [label, w] : impl_->windows) {
    if (w->window_) gtk_widget_destroy(GTK_WIDGET(w->window_));
  }
  impl_->windows.clear();
  impl_->web_context.reset();
  impl_->icon.reset();
}

base::Runtime& Shell::runtime() const { return impl_->rt; }

base::MainThread& Shell::main_thread() const { return impl_->main; }

std::weak_ptr<const bool> Shell::lifetime() const { return impl_->alive; }

void Shell::destroy_window(std::string_view label) {
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return;
  std::unique_ptr<Window> w = std::move(it->second);
  impl_->windows.erase(it);
  // The windows waiting for this window's page to start the web process wait on: a load
  // issued while it starts can be lost. Its view stays, without its window and bridge, until
  // the process has started.
  if (w->view_ && w->view_ == impl_->starting) {
    impl_->orphan = gtk::share_gref(w->view_);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(w->view_),
                                         w.get());
    g_signal_handlers_disconnect_by_data(w->view_, w.get());
    if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(w->view_)))
      gtk_container_remove(GTK_CONTAINER(parent), GTK_WIDGET(w->view_));
  }
  if (w->window_) gtk_widget_destroy(GTK_WIDGET(w->window_));
  log::debug(kShellTarget, "window destroyed", {{"window", w->label_}});
}

namespace {
struct Evaluation {
  std::function<void(std::expected<void, WebshellError>)> done;
};
}  // namespace

void Shell::evaluate(const std::string& label, const std::string& script,
                     std::function<void(std::expected<void, WebshellError>)> done) {
  Window* w = window(label);
  if (!w || !w->view_) {
    if (done) done(std::unexpected(WebshellError::of(WebshellError::Code::kNoSuchWindow, label)));
    return;
  }
  auto* pending = new Evaluation{std::move(done)};
  webkit_web_view_evaluate_javascript(
      w->view_, script.c_str(), -1, nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
        gtk::GErrorPtr error;
        gtk::GRef<JSCValue> value = gtk::adopt_gref(webkit_web_view_evaluate_javascript_finish(
            WEBKIT_WEB_VIEW(view), result, gtk::GErrorOut(error)));
        if (!evaluation->done) return;
        if (error) {
          evaluation->done(
              std::unexpected(WebshellError::failed(gtk::error_text(error, "script failed"))));
          return;
        }
        evaluation->done({});
      },
      pending);
}

Window* Shell::window(std::string_view label) const {
  auto it = impl_->windows.find(label);
  return it == impl_->windows.end() ? nullptr : it->second.get();
}

std::expected<Window*, WebshellError> Shell::create_window(const WindowDefinition& def) {
  Impl& impl = *impl_;
  if (impl.windows.contains(def.label))
    return std::unexpected(WebshellError::of(WebshellError::Code::kWindowExists, def.label));
  auto w = std::unique_ptr<Window>(new Window);
  w->label_ = def.label;

  gtk::GRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
  std::string script = bridge_script(def.label, impl.key);
  std::string own_pages = std::string(kPagePrefix) + "*";
  const char* allow[] = {own_pages.c_str(), nullptr};
  // A boxed type with a reference count of its own; the manager takes its own reference.
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content.get(), user_script);
  webkit_user_script_unref(user_script);
  std::string handler(kBridgeHandler);
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(),
                                                                         handler.c_str(), nullptr);
  g_signal_connect(content.get(), ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(&Impl::on_message), w.get());

  gtk::GRef<WebKitSettings> settings = gtk::adopt_gref(webkit_settings_new_with_settings(
      "enable-developer-extras", impl.developer_extras, "enable-javascript", TRUE,
      "enable-back-forward-navigation-gestures", FALSE, "enable-webaudio", TRUE,
      "javascript-can-open-windows-automatically", FALSE, "enable-write-console-messages-to-stdout",
      FALSE, nullptr));
  // Every window after the first shares its web process (a related view).
  WebKitWebView* related = impl.any_view();
  GtkWidget* view_widget =
      related ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                        "user-content-manager", content.get(), "settings",
                                        settings.get(), nullptr))
              : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.web_context.get(),
                                        "user-content-manager", content.get(), "settings",
                                        settings.get(), nullptr));
  if (!view_widget)
    return std::unexpected(WebshellError::of(WebshellError::Code::kNoWebView, def.label));
  w->view_ = WEBKIT_WEB_VIEW(view_widget);
  g_object_set_data(G_OBJECT(w->view_), "korvel-shell", &impl);
  if (webkit_web_view_get_user_content_manager(w->view_) != content.get()) {
    gtk_widget_destroy(view_widget);
    return std::unexpected(WebshellError::of(WebshellError::Code::kSharedContent, def.label));
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->window_ = GTK_WINDOW(window);
  gtk_window_set_title(w->window_, def.title.c_str());
  if (impl.icon) gtk_window_set_icon(w->window_, impl.icon.get());
  w->fixed_size_ = !def.resizable;
  if (w->fixed_size_)
    w->resize(static_cast<int>(def.width), static_cast<int>(def.height));
  else
    gtk_window_set_default_size(w->window_, static_cast<int>(def.width),
                                static_cast<int>(def.height));
  gtk_window_set_decorated(w->window_, def.decorations);
  gtk_window_set_deletable(w->window_, def.closable);
  gtk_window_set_skip_taskbar_hint(w->window_, def.skip_taskbar);
  gtk_window_set_skip_pager_hint(w->window_, def.skip_taskbar);
  gtk_window_set_keep_above(w->window_, def.always_on_top);
  gtk_window_set_keep_below(w->window_, def.always_on_bottom);
  gtk_window_set_accept_focus(w->window_, def.focusable);
  gtk_window_set_focus_on_map(w->window_, FALSE);
  if (def.all_workspaces) gtk_window_stick(w->window_);
  if (def.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, rgba);
    gtk_widget_set_app_paintable(window, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view_, &clear);
  }
  // The shell never destroys a window on a close request; the window-event handler decides.
  // The label travels with the window so that its events name it even while it goes.
  g_object_set_data_full(G_OBJECT(window), "korvel-label", g_strdup(def.label.c_str()), g_free);
  g_signal_connect(window, "delete-event", G_CALLBACK(&Impl::on_delete_event), &impl);
  g_signal_connect(window, "destroy", G_CALLBACK(&Impl::on_destroy), &impl);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(&Impl::on_focus_in), &impl);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(&Impl::on_focus_out), &impl);
  g_signal_connect(window, "map-event", G_CALLBACK(&WindowMapWatch::on_map_event), w.get());
  g_signal_connect(window, "destroy", G_CALLBACK(&WindowMapWatch::on_destroy), w.get());
  gtk_container_add(GTK_CONTAINER(window), view_widget);
  gtk_widget_show(view_widget);
  if (def.drag_drop) {
    watch_file_drags(view_widget,
                     [&impl, window](const WindowEvent& event) { impl.file_drag(window, event); });
  }

  g_signal_connect(w->view_, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), &impl);
  g_signal_connect(w->view_, "load-changed", G_CALLBACK(&Impl::on_load_changed), &impl);
  g_signal_connect(w->view_, "create", G_CALLBACK(&Impl::on_create), &impl);
  g_signal_connect(w->view_, "script-dialog", G_CALLBACK(&Impl::on_script_dialog), &impl);
  g_signal_connect(w->view_, "web-process-terminated", G_CALLBACK(&Impl::on_web_process_terminated),
                   &impl);
  g_signal_connect(w->view_, "button-press-event", G_CALLBACK(&Impl::on_button_press), w.get());

  std::string page = std::string(kPagePrefix) + def.page;
  if (def.visible) w->show();
  Window* raw = w.get();
  impl.windows.emplace(def.label, std::move(w));
  impl.load_page(*raw, page, related == nullptr);
  log::debug(kShellTarget, "window created", {{"window", def.label}});
  return raw;
}

}  // namespace korvel::webshell
