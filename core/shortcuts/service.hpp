// ShortcutService: the core shortcut service over the platform's shortcut facilities, with
// the icon cache folder and the cache of installed applications. So far it carries what
// start-up hands to its users; discovery, launching and icons arrive with the shortcuts.
//
// Lives on any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/base/guarded.hpp"
#include "core/config/sections.hpp"

namespace korvel::shortcuts {

// The platform side of shortcuts (application discovery, paths, icons, opening targets),
// implemented by the application.
class ShortcutPlatform {
 public:
  virtual ~ShortcutPlatform() = default;
  // The user's home folder the platform resolves paths against.
  virtual const std::filesystem::path& home() const = 0;
};

// One installed application as discovery reports it.
struct InstalledApp {
  std::string desktop_id;
  std::string name;
};

class ShortcutService {
 public:
  // Never fails; the cache of installed applications starts empty.
  ShortcutService(std::shared_ptr<ShortcutPlatform> platform, std::filesystem::path icon_cache);

  const ShortcutPlatform& platform() const { return *platform_; }
  const std::filesystem::path& icon_cache_dir() const { return icon_cache_; }
  std::vector<InstalledApp> installed_apps() const;

  // Fetches the icons of these websites that the icon cache lacks. Until website icons can
  // be downloaded, it only reports how many it was asked for (DEBUG, `korvel::icons`).
  boost::asio::awaitable<void> fetch_website_icons(std::vector<std::string> urls) const;

 private:
  std::shared_ptr<ShortcutPlatform> platform_;
  std::filesystem::path icon_cache_;
  mutable base::Guarded<std::vector<InstalledApp>> apps_;
};

// The URLs of the pins that have one (separators aside), in pin order.
std::vector<std::string> pinned_website_urls(const std::vector<config::ShortcutEntry>& pins);

}  // namespace korvel::shortcuts
