// The tray icon on libayatana-appindicator, which needs a StatusNotifier host on the
// session bus; without one korvel runs without a tray.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <map>

#include "app/platform/tray.hpp"
#include "core/base/log.hpp"

namespace korvel::platform {
namespace {

constexpr std::string_view kTarget = "korvel::tray";

// Whether a tray host owns the StatusNotifier watcher name on the session bus.
std::expected<void, std::string> tray_host_running() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string text = error ? error->message : "no session bus";
    if (error) g_error_free(error);
    return std::unexpected("no session bus for the tray: " + text);
  }
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  g_object_unref(bus);
  if (!r) {
    std::string text = error ? error->message : "no answer";
    if (error) g_error_free(error);
    return std::unexpected("could not ask the session bus for a tray host: " + text);
  }
  gboolean owned = FALSE;
  g_variant_get(r, "(b)", &owned);
  g_variant_unref(r);
  if (!owned) return std::unexpected(std::string("no tray host is running"));
  return {};
}

class AppIndicatorTray : public Tray {
 public:
  AppIndicatorTray(const std::string& id, const std::filesystem::path& icon,
                   std::function<void(const std::string&)> on_item)
      : on_item_(std::move(on_item)) {
    indicator_ =
        app_indicator_new(id.c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    set_menu({});
  }
  ~AppIndicatorTray() override {
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
  }

  void set_menu(const std::vector<TrayMenuItem>& items) override {
    GtkWidget* menu = gtk_menu_new();
    items_.clear();
    for (auto& item : items) {
      GtkWidget* w = item.separator ? gtk_separator_menu_item_new()
                     : item.check   ? gtk_check_menu_item_new_with_label(item.label.c_str())
                                    : gtk_menu_item_new_with_label(item.label.c_str());
      gtk_widget_set_sensitive(w, item.enabled);
      if (item.check) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), item.checked);
      if (!item.separator) {
        items_[item.id] = w;
        g_object_set_data_full(G_OBJECT(w), "korvel-id", g_strdup(item.id.c_str()), g_free);
        gulong handler = g_signal_connect(
            w, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer self) {
              auto* tray = static_cast<AppIndicatorTray*>(self);
              auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "korvel-id"));
              // A check item's mark follows what korvel reports, not the click: undo the
              // toggle GTK made.
              if (GTK_IS_CHECK_MENU_ITEM(mi))
                tray->set_active_quietly(GTK_WIDGET(mi),
                                         !gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(mi)));
              if (tray->on_item_ && id) tray->on_item_(id);
            }),
            this);
        g_object_set_data(G_OBJECT(w), "korvel-handler", reinterpret_cast<gpointer>(handler));
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
    }
    gtk_widget_show_all(menu);
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
  }
  void set_tooltip(const std::string& text) override {
    app_indicator_set_title(indicator_, text.c_str());
  }
  void set_icon(const std::filesystem::path& png) override {
    app_indicator_set_icon_full(indicator_, png.c_str(), "korvel");
  }
  std::expected<void, std::string> set_item_checked(const std::string& id, bool checked) override {
    auto it = items_.find(id);
    if (it == items_.end() || !GTK_IS_CHECK_MENU_ITEM(it->second))
      return std::unexpected("the tray menu has no check item " + id);
    set_active_quietly(it->second, checked);
    return {};
  }
  std::expected<void, std::string> set_item_enabled(const std::string& id, bool enabled) override {
    auto it = items_.find(id);
    if (it == items_.end()) return std::unexpected("the tray menu has no item " + id);
    gtk_widget_set_sensitive(it->second, enabled);
    return {};
  }

  void set_active_quietly(GtkWidget* item, bool active) {
    auto handler = reinterpret_cast<gulong>(g_object_get_data(G_OBJECT(item), "korvel-handler"));
    if (handler) g_signal_handler_block(item, handler);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), active);
    if (handler) g_signal_handler_unblock(item, handler);
  }

 private:
  AppIndicator* indicator_ = nullptr;
  std::map<std::string, GtkWidget*> items_;  // owned by the menu
  std::function<void(const std::string&)> on_item_;
};

}  // namespace

std::expected<std::unique_ptr<Tray>, std::string> make_tray(
    const std::string& id, const std::filesystem::path& icon,
    std::function<void(const std::string& item_id)> on_item) {
  if (auto host = tray_host_running(); !host) {
    log::warn(kTarget, "tray unavailable; korvel runs without a tray icon",
              {{"reason", host.error()}});
    return std::unexpected(host.error());
  }
  return std::make_unique<AppIndicatorTray>(id, icon, std::move(on_item));
}

}  // namespace korvel::platform
