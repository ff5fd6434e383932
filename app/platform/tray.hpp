// The tray icon with its menu. Optional: where no tray host runs, korvel warns and goes on
// without one. Lives on the main thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
  [[nodiscard]] virtual std::expected<void, std::string> set_item_checked(const std::string& id,
                                                                          bool checked) = 0;
  [[nodiscard]] virtual std::expected<void, std::string> set_item_enabled(const std::string& id,
                                                                          bool enabled) = 0;
};

// Shows the icon; `on_item` runs on the main thread with the id of an activated item.
// Fails, after logging a warning, when no tray host is running.
[[nodiscard]] std::expected<std::unique_ptr<Tray>, std::string> make_tray(
    const std::string& id, const std::filesystem::path& icon,
    std::function<void(const std::string& item_id)> on_item);

}  // namespace korvel::platform
