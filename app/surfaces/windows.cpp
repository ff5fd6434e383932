// Creating, showing and dismissing the four windows.
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>

#include <nlohmann/json.hpp>

#include "app/platform/pointer.hpp"
#include "app/surfaces/bar_edge.hpp"
#include "app/surfaces/surface_manager.hpp"
#include "app/webshell/shell.hpp"
#include "core/base/log.hpp"
#include "core/config/watcher.hpp"

namespace korvel::surfaces {
namespace {

constexpr std::string_view kTarget = "korvel::surfaces";
constexpr std::string_view kSettingsTarget = "korvel::surfaces::settings";

// The bar's height until its page reports its own geometry, in logical pixels.
constexpr int kInitialBarHeight = 64;

config::KorvelConfig current_settings(const SurfaceManager& manager) {
  return manager.config() ? manager.config()->current() : config::default_config();
}

// Runs `fn` on the main thread: inline there, else posted and waited for.
template <class F>
auto on_main(webshell::Shell& shell, F fn) -> decltype(fn()) {
  using R = decltype(fn());
  base::MainThread& main = shell.main_thread();
  if (main.is_main_thread()) return fn();
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  main.post([promise, fn = std::move(fn)]() mutable { promise->set_value(fn()); });
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    return std::unexpected(SurfaceError::failed(
        "the main thread did not answer in time; the window operation may still happen"));
  }
  return future.get();
}

webshell::WindowDefinition transient_definition(SurfaceKind kind, const std::string& title) {
  webshell::WindowDefinition d;
  d.label = std::string(surface_label(kind));
  d.title = title;
  d.visible = false;
  d.resizable = false;
  d.decorations = false;
  d.transparent = true;
  d.shadow = false;
  d.always_on_top = true;
  d.skip_taskbar = true;
  d.width = 1;
  d.height = 1;
  if (kind == SurfaceKind::kNotifications) d.focusable = false;
  return d;
}

webshell::WindowDefinition settings_definition(const SurfaceManager& manager,
                                               const config::KorvelConfig& settings) {
  webshell::WindowDefinition d;
  d.label = "settings";
  d.title = manager.settings_title();
  d.visible = false;
  d.resizable = true;
  d.decorations = false;  // the page draws its own title bar, drag area and resize edges
  d.width = settings.settings_window.width;
  d.height = settings.settings_window.height;
  return d;
}

// Where the bar goes on `monitor`, in logical pixels: along the configured edge of the work
// area, the full width (at most maxWidth when set) less the margins, centred.
struct BarFrame {
  int x, y, width, height;
};

BarFrame bar_frame(const MonitorDescriptor& monitor, const Rect& area,
                   const config::LayoutConfig& layout) {
  double scale = monitor.scale_factor > 0 ? monitor.scale_factor : 1.0;
  double ax = area.x / scale, ay = area.y / scale;
  double aw = area.width / scale, ah = area.height / scale;
  double margin = layout.margin;
  double width = std::max(1.0, aw - 2 * margin);
  if (layout.width == config::BarWidth::kFull) width = aw;
  if (layout.max_width > 0) width = std::min(width, static_cast<double>(layout.max_width));
  double height = kInitialBarHeight;
  double x = ax + (aw - width) / 2;
  double edge = layout.width == config::BarWidth::kFull ? 0 : margin;
  double y = layout.position == config::BarPosition::kTop ? ay + edge : ay + ah - height - edge;
  return {static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)),
          static_cast<int>(std::ceil(width)), static_cast<int>(height)};
}

std::expected<webshell::Window*, SurfaceError> create_bar(SurfaceManager& manager,
                                                          webshell::Shell& shell) {
  const webshell::WindowDefinition* def = shell.context().config.find_window("bar");
  if (!def) return std::unexpected(SurfaceError::failed("missing window definition `bar`"));
  auto monitor = effective_monitor(manager);
  if (!monitor) return std::unexpected(monitor.error());
  Rect area = monitor->work_area;
  if (auto state = manager.lock(); state && (*state)->work_area) area = *(*state)->work_area;
  auto window = shell.create_window(*def);
  if (!window)
    return std::unexpected(
        SurfaceError::failed("failed to create `bar` window: " + window.error()));
  // A dock to the window manager: it keeps the bar off its own window lists and honours the
  // struts the screen reservation sets on it.
  gtk_window_set_type_hint((*window)->gtk_window(), GDK_WINDOW_TYPE_HINT_DOCK);
  if (auto tracked =
          platform::install_hover_tracking({&shell, "bar"}, platform::HoverSurface::kBar);
      !tracked)
    return std::unexpected(SurfaceError::failed(tracked.error()));
  if (auto placed =
          place_bootstrap_bar(**window, *monitor, area, current_settings(manager).layout.position);
      !placed)
    return std::unexpected(SurfaceError::failed(placed.error()));
  (*window)->show();
  return *window;
}

}  // namespace

std::expected<void, SurfaceError> place_bar(SurfaceManager& manager, webshell::Shell& shell) {
  return on_main(shell, [&]() -> std::expected<void, SurfaceError> {
    webshell::Window* bar = shell.window("bar");
    if (!bar) return {};
    auto monitor = effective_monitor(manager);
    if (!monitor) return std::unexpected(monitor.error());
    Rect area = monitor->work_area;
    if (auto state = manager.lock(); state && (*state)->work_area) area = *(*state)->work_area;
    BarFrame frame = bar_frame(*monitor, area, current_settings(manager).layout);
    bar->resize(frame.width, frame.height);
    bar->move(frame.x, frame.y);
    return {};
  });
}

std::expected<void, SurfaceError> deliver_popup(SurfaceManager& manager, webshell::Shell& shell,
                                                std::string item_json) {
  return on_main(shell, [&]() -> std::expected<void, SurfaceError> {
    auto window = ensure_surface(manager, shell, SurfaceKind::kNotifications);
    if (!window) return std::unexpected(window.error());
    {
      auto state = manager.lock();
      if (!state) return std::unexpected(state.error());
      if (!(*state)->ready.contains(SurfaceKind::kNotifications)) {
        (*state)->buffered_popups.push_back(std::move(item_json));
        return {};
      }
    }
    shell.emit_to("notifications", "plugin-ui", std::move(item_json));
    return {};
  });
}

namespace {

std::expected<webshell::Window*, SurfaceError> create(SurfaceManager& manager,
                                                      webshell::Shell& shell, SurfaceKind kind) {
  if (kind == SurfaceKind::kBar) return create_bar(manager, shell);
  webshell::WindowDefinition def = kind == SurfaceKind::kSettings
                                       ? settings_definition(manager, current_settings(manager))
                                       : transient_definition(kind, "korvel");
  auto window = shell.create_window(def);
  if (!window) {
    return std::unexpected(
        SurfaceError::failed("failed to create `" + def.label + "` window: " + window.error()));
  }
  if (kind == SurfaceKind::kOverlay) {
    if (auto tracked =
            platform::install_hover_tracking({&shell, def.label}, platform::HoverSurface::kOverlay);
        !tracked)
      return std::unexpected(SurfaceError::failed(tracked.error()));
  }
  return *window;
}

void emit_settings_open(webshell::Shell& shell, bool open) {
  shell.emit_to("bar", "settings-open-changed", open ? "true" : "false");
}

}  // namespace

std::expected<webshell::Window*, SurfaceError> ensure_surface(SurfaceManager& manager,
                                                              webshell::Shell& shell,
                                                              SurfaceKind kind) {
  return on_main(shell, [&]() -> std::expected<webshell::Window*, SurfaceError> {
    if (webshell::Window* existing = shell.window(surface_label(kind))) return existing;
    {
      // A new window's page has not reported ready yet.
      auto state = manager.lock();
      if (!state) return std::unexpected(state.error());
      (*state)->ready.erase(kind);
    }
    return create(manager, shell, kind);
  });
}

std::expected<void, SurfaceError> ensure_overlay_surface(SurfaceManager& manager,
                                                         webshell::Shell& shell) {
  auto window = ensure_surface(manager, shell, SurfaceKind::kOverlay);
  if (!window) return std::unexpected(window.error());
  return {};
}

std::expected<SettingsState, SurfaceError> settings_state(SurfaceManager& manager) {
  auto state = manager.lock();
  if (!state) return std::unexpected(state.error());
  return (*state)->settings_group ? SettingsState::kOpen : SettingsState::kClosed;
}

std::expected<void, SurfaceError> show_settings_group(SurfaceManager& manager,
                                                      webshell::Shell& shell,
                                                      std::string_view group) {
  return on_main(shell, [&]() -> std::expected<void, SurfaceError> {
    bool existed = shell.window("settings") != nullptr;
    auto window = ensure_surface(manager, shell, SurfaceKind::kSettings);
    if (!window) return std::unexpected(window.error());
    bool ready = false;
    {
      auto state = manager.lock();
      if (!state) return std::unexpected(state.error());
      (*state)->settings_group = std::string(group);
      ready = (*state)->ready.contains(SurfaceKind::kSettings);
      if (!ready) (*state)->requested_settings_group = std::string(group);
    }
    if (!existed) {
      auto settings = current_settings(manager).settings_window;
      if (settings.x && settings.y)
        (*window)->move(*settings.x, *settings.y);
      else
        gtk_window_set_position((*window)->gtk_window(), GTK_WIN_POS_CENTER);
    }
    if (ready) {
      shell.emit_to("settings", "surface-settings",
                    nlohmann::json{{"group", std::string(group)}}.dump());
    }
    (*window)->focus();
    emit_settings_open(shell, true);
    return {};
  });
}

namespace {

std::expected<void, std::string> store_settings_geometry(SurfaceManager& manager,
                                                         webshell::Shell& shell) {
  webshell::Window* w = shell.window("settings");
  if (!w || !w->visible()) return {};
  auto position = w->position();
  auto [width, height] = w->size();
  if (!manager.config()) return {};
  auto done = manager.config()->update([&](config::KorvelConfig& c) {
    c.settings_window.width = static_cast<std::uint32_t>(std::max(1, width));
    c.settings_window.height = static_cast<std::uint32_t>(std::max(1, height));
    if (position) {
      c.settings_window.x = position->first;
      c.settings_window.y = position->second;
    }
  });
  if (!done) return std::unexpected(done.error().message());
  return {};
}

}  // namespace

void save_settings_geometry(SurfaceManager& manager, webshell::Shell& shell) {
  auto done = on_main(shell, [&]() -> std::expected<void, SurfaceError> {
    auto stored = store_settings_geometry(manager, shell);
    if (!stored) return std::unexpected(SurfaceError::failed(stored.error()));
    return {};
  });
  if (!done) {
    std::string error = done.error().message();
    log::warn(kSettingsTarget,
              "settings window geometry was not saved on exit; it opens centered next time",
              {{"error", error}});
  }
}

std::expected<void, SurfaceError> dismiss_surface(SurfaceManager& manager, webshell::Shell& shell,
                                                  SurfaceKind kind) {
  if (kind == SurfaceKind::kBar)
    return std::unexpected(SurfaceError{SurfaceError::Kind::kPersistent, "bar"});
  return on_main(shell, [&]() -> std::expected<void, SurfaceError> {
    std::string label(surface_label(kind));
    if (kind == SurfaceKind::kSettings) {
      if (auto stored = store_settings_geometry(manager, shell); !stored) {
        log::warn(kSettingsTarget,
                  "settings window geometry was not saved; it opens centered next time",
                  {{"error", stored.error()}});
      }
      if (webshell::Window* w = shell.window(label)) w->hide();
      {
        auto state = manager.lock();
        if (!state) return std::unexpected(state.error());
        (*state)->settings_group.reset();
        (*state)->requested_settings_group.reset();
      }
      schedule_bar_pointer_resample(manager, shell);
      emit_settings_open(shell, false);
      return {};
    }
    {
      auto state = manager.lock();
      if (!state) return std::unexpected(state.error());
      (*state)->ready.erase(kind);
      if (kind == SurfaceKind::kOverlay) {
        (*state)->flyout.reset();
        (*state)->context_menu.reset();
        (*state)->tooltip.reset();
        (*state)->presented.reset();
      }
    }
    shell.destroy_window(label);
    return {};
  });
}

}  // namespace korvel::surfaces
