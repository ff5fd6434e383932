// The website-icon prefetch: at start-up the icons of pinned websites that are not in the
// icon cache yet are fetched in the background, so that the pins can show them.
//
// Lives on any thread.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "core/base/runtime.hpp"
#include "core/config/sections.hpp"

namespace korvel::shortcuts {

class ShortcutService;

// Collects the URL of every pin that has one and, when there is at least one, starts the
// task that fetches the missing icons into the service's icon cache; starts nothing
// otherwise. The task is not awaited by anyone; its handle is returned for tests.
std::optional<base::TaskHandle> prefetch_website_icons(
    base::Runtime& rt, std::shared_ptr<ShortcutService> service,
    const std::vector<config::ShortcutEntry>& pins);

}  // namespace korvel::shortcuts
