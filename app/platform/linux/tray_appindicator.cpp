// The tray icon on libayatana-appindicator, which needs a StatusNotifier host on the
// session bus; without one korvel runs without a tray.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <chrono>
#include <map>
#include <memory>

#include "app/gtk/glib_support.hpp"
#include "app/platform/tray.hpp"
#include "core/base/log.hpp"

namespace korvel::platform {
namespace {

constexpr std::string_view kTrayAppindicatorTarget = "korvel::tray";

// Whether a tray host owns the StatusNotifier watcher name on the session bus.
std::expected<void, gtk::PlatformError> tray_host_running() {
  gtk::GErrorPtr error;
  gtk::GRef<GDBusConnection> bus =
      gtk::adopt_gref(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, gtk::GErrorOut(error)));
  if (!bus) {
    return std::unexpected(gtk::PlatformError::of(gtk::PlatformError::Code::kNoSessionBus, {},
                                                  gtk::error_text(error, "no session bus")));
  }
  GVariant* r = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, gtk::GErrorOut(error));
  bus.reset();
  if (!r) {
    return std::unexpected(gtk::PlatformError::of(gtk::PlatformError::Code::kTrayHostUnknown, {},
                                                  gtk::error_text(error, "no answer")));
  }
  gboolean owned = FALSE;
  g_variant_get(r, "(b)", &owned);
  g_variant_unref(r);
  if (!owned) return std::unexpected(gtk::PlatformError::of(gtk::PlatformError::Code::kNoTrayHost));
  return {};
}

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

std::chrono::milliseconds double_click_time() {
  int ms = 400;
  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_get(settings, "gtk-double-click-time", &ms, nullptr);
  return std::chrono::milliseconds(ms);
}

// Hands the host's clicks on the icon to the icon handler. The indicator exports the item
// without the item's "Activate" method, which a host calls for a click on the icon; a filter
// on the session bus connection answers that call itself and passes the click to the main
// thread. Shared with the filter and with the main-thread closures it posts, which find it
// closed once the tray is gone.
struct IconClicks {
  std::function<void(TrayIconEvent)> on_icon;  // main thread only
  TrayActivations activations{double_click_time()};
  bool open = true;          // main thread only
  gtk::GlibMainThread main;  // made with the tray, on the main thread

  // Runs on the bus connection's worker thread.
  static GDBusMessage* filter(GDBusConnection* bus, GDBusMessage* message, gboolean incoming,
                              gpointer data) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
        g_strcmp0(g_dbus_message_get_interface(message), kItemInterface) != 0 ||
        g_strcmp0(g_dbus_message_get_member(message), "Activate") != 0) {
      return message;
    }
    std::shared_ptr<IconClicks> clicks = *static_cast<std::shared_ptr<IconClicks>*>(data);
    clicks->main.post([clicks, at = TrayActivations::Clock::now()] {
      if (!clicks->open || !clicks->on_icon) return;
      for (TrayIconEvent event : clicks->activations.activate(at)) clicks->on_icon(event);
    });
    // Returning null ends the message here, so the filter owns it from now on.
    gtk::GRef<GDBusMessage> handled = gtk::adopt_gref(message);
    gtk::GRef<GDBusMessage> reply = gtk::adopt_gref(g_dbus_message_new_method_reply(message));
    g_dbus_connection_send_message(bus, reply.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                   nullptr);
    return nullptr;
  }
};

class AppIndicatorTray : public Tray {
 public:
  AppIndicatorTray(const std::string& id, const std::filesystem::path& icon, TrayHandlers handlers)
      : on_item_(std::move(handlers.on_item)) {
    clicks_->on_icon = std::move(handlers.on_icon);
    // The indicator exports its item on this same shared connection.
    bus_ = gtk::adopt_gref(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (bus_) {
      filter_ = g_dbus_connection_add_filter(
          bus_.get(), &IconClicks::filter, new std::shared_ptr<IconClicks>(clicks_),
          [](gpointer p) { delete static_cast<std::shared_ptr<IconClicks>*>(p); });
    } else {
      log::debug(kTrayAppindicatorTarget,
                 "no session bus connection; clicks on the tray icon are not received");
    }
    indicator_ = gtk::adopt_gref(
        app_indicator_new(id.c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
    app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
    set_menu({});
  }
  ~AppIndicatorTray() override {
    clicks_->open = false;
    if (bus_) {
      g_dbus_connection_remove_filter(bus_.get(), filter_);
      bus_.reset();
    }
    app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_PASSIVE);
    indicator_.reset();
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
    app_indicator_set_menu(indicator_.get(), GTK_MENU(menu));
  }
  void set_tooltip(const std::string& text) override {
    app_indicator_set_title(indicator_.get(), text.c_str());
  }
  void set_icon(const std::filesystem::path& png) override {
    app_indicator_set_icon_full(indicator_.get(), png.c_str(), "korvel");
  }
  std::expected<void, gtk::PlatformError> set_item_checked(const std::string& id,
                                                           bool checked) override {
    auto it = items_.find(id);
    if (it == items_.end() || !GTK_IS_CHECK_MENU_ITEM(it->second))
      return std::unexpected(gtk::PlatformError::of(gtk::PlatformError::Code::kNoCheckItem, id));
    set_active_quietly(it->second, checked);
    return {};
  }
  std::expected<void, gtk::PlatformError> set_item_enabled(const std::string& id,
                                                           bool enabled) override {
    auto it = items_.find(id);
    if (it == items_.end())
      return std::unexpected(gtk::PlatformError::of(gtk::PlatformError::Code::kNoMenuItem, id));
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
  gtk::GRef<AppIndicator> indicator_;
  std::map<std::string, GtkWidget*> items_;  // owned by the menu
  std::function<void(const std::string&)> on_item_;
  std::shared_ptr<IconClicks> clicks_ = std::make_shared<IconClicks>();
  gtk::GRef<GDBusConnection> bus_;
  guint filter_ = 0;
};

}  // namespace

std::expected<std::unique_ptr<Tray>, gtk::PlatformError> make_tray(
    const std::string& id, const std::filesystem::path& icon, TrayHandlers handlers) {
  if (auto host = tray_host_running(); !host) {
    log::warn(kTrayAppindicatorTarget, "tray unavailable; korvel runs without a tray icon",
              {{"reason", host.error().message()}});
    return std::unexpected(std::move(host).error());
  }
  return std::make_unique<AppIndicatorTray>(id, icon, std::move(handlers));
}

}  // namespace korvel::platform
