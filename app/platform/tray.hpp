// The tray icon with its menu. Optional: where no tray host runs, korvel warns and goes on
// without one. Lives on the main thread.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/gtk/platform_error.hpp"

namespace korvel::platform {

struct TrayMenuItem {
  std::string id;  // "tray-..." ids are reported back on activation
  std::string label;
  bool enabled = true;
  bool separator = false;  // a separator line; id and label are ignored
  bool check = false;      // a check item; activating it reports its id and leaves the mark
  bool checked = false;    // to set_item_checked
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual void set_menu(const std::vector<TrayMenuItem>& items) = 0;
  virtual void set_tooltip(const std::string& text) = 0;
  virtual void set_icon(const std::filesystem::path& png) = 0;
  // Changes an item of the current menu; fails when no item has that id.
  [[nodiscard]] virtual std::expected<void, gtk::PlatformError> set_item_checked(
      const std::string& id, bool checked) = 0;
  [[nodiscard]] virtual std::expected<void, gtk::PlatformError> set_item_enabled(
      const std::string& id, bool enabled) = 0;
};

// What happened to the icon itself.
enum class TrayIconEvent : unsigned char {
  kLeftPress,
  kLeftRelease,
  kLeftDoubleClick,
  kOther,  // other buttons, pointer enter, move, leave
};

// A tray host reports a click on the icon as one activation, without the button's press and
// release. This turns activations into the icon events of a click: press and release, or,
// for an activation within the double-click time of the one before, the double click and
// its release. The activation after a double click starts a new click.
class TrayActivations {
 public:
  using Clock = std::chrono::steady_clock;
  explicit TrayActivations(std::chrono::milliseconds double_click) : double_click_(double_click) {}
  std::vector<TrayIconEvent> activate(Clock::time_point at) {
    if (last_ && at - *last_ < double_click_) {
      last_.reset();
      return {TrayIconEvent::kLeftDoubleClick, TrayIconEvent::kLeftRelease};
    }
    last_ = at;
    return {TrayIconEvent::kLeftPress, TrayIconEvent::kLeftRelease};
  }

 private:
  std::chrono::milliseconds double_click_;
  std::optional<Clock::time_point> last_;
};

struct TrayHandlers {
  std::function<void(const std::string& item_id)> on_item;  // an activated menu item
  std::function<void(TrayIconEvent)> on_icon;               // a click on the icon
};

// Shows the icon; the handlers run on the main thread. Fails, after logging a warning, when
// no tray host is running.
[[nodiscard]] std::expected<std::unique_ptr<Tray>, gtk::PlatformError> make_tray(
    const std::string& id, const std::filesystem::path& icon, TrayHandlers handlers);

}  // namespace korvel::platform
