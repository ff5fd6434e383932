#include "core/shortcuts/service.hpp"

#include "core/base/log.hpp"

namespace korvel::shortcuts {

ShortcutService::ShortcutService(std::shared_ptr<ShortcutPlatform> platform,
                                 std::filesystem::path icon_cache)
    : platform_(std::move(platform)), icon_cache_(std::move(icon_cache)) {}

std::vector<InstalledApp> ShortcutService::installed_apps() const {
  return *apps_.lock_ignoring_poison();
}

boost::asio::awaitable<void> ShortcutService::fetch_website_icons(
    std::vector<std::string> urls) const {
  log::debug("korvel::icons", "website icons are not downloaded yet; the pins show their letters",
             {{"count", urls.size()}, {"cache", icon_cache_.native()}});
  co_return;
}

std::vector<std::string> pinned_website_urls(const std::vector<config::ShortcutEntry>& pins) {
  std::vector<std::string> urls;
  for (const auto& pin : pins)
    if (pin.url && !pin.separator) urls.push_back(*pin.url);
  return urls;
}

}  // namespace korvel::shortcuts
