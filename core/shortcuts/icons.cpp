/*
 * Starts one background task for the URLs among the pins, or none without a URL. The task owns its
 * URL list and a share of the service, so the caller's pins may go away.
 */
#include "core/shortcuts/icons.hpp"

#include "core/shortcuts/service.hpp"

namespace korvel::shortcuts {

std::optional<base::TaskHandle> prefetch_website_icons(
    base::Runtime& rt, std::shared_ptr<ShortcutService> service,
    const std::vector<config::ShortcutEntry>& pins) {
  std::vector<std::string> urls = pinned_website_urls(pins);
  if (urls.empty()) return std::nullopt;
  return base::spawn(
      rt, "website icon prefetch",
      [service = std::move(service), urls = std::move(urls)]() -> boost::asio::awaitable<void> {
        co_await service->fetch_website_icons(urls);
      },
      "korvel::icons");
}

}  // namespace korvel::shortcuts
