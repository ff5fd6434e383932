// The page commands of the pinned shortcuts: pin_shortcut, pin_special_shortcut,
// unpin_shortcut, launch_shortcut, list_apps, get_app_icon and open_url. They keep nothing of
// their own: the pins live in the settings (changed only through ConfigWatcher::update, so
// that the duplicate check, the insertion and the save happen under one lock), and
// validation, launching, discovery and icons belong to the shortcut service.
//
// Each function below is one command's body on its decoded arguments; a failure is the
// sentence the page's call fails with. They block (a scan of the applications, the
// platform, the settings file) and may run on any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/commands/arguments.hpp"
#include "app/commands/error.hpp"
#include "app/commands/frame.hpp"
#include "app/services/forward.hpp"

namespace korvel::commands {

// Builds the entry (separator, or exactly one of desktopId, path and url) and inserts it at
// `index`, appended when the index is absent or past the end. A pin whose id is already
// listed is refused with the duplicate sentence and nothing is written.
[[nodiscard]] std::expected<void, CommandError> pin_shortcut(shortcuts::ShortcutService& service,
                                                             config::ConfigWatcher& settings,
                                                             const args::PinShortcut& request);
// Appends the computer or the trash; its id is fixed, so pinning it twice is refused.
[[nodiscard]] std::expected<void, CommandError> pin_special_shortcut(
    shortcuts::ShortcutService& service, config::ConfigWatcher& settings, SpecialShortcut item);
// Removes every pin with this id; an unknown id is refused with the sentence that points to
// the pin list.
[[nodiscard]] std::expected<void, CommandError> unpin_shortcut(config::ConfigWatcher& settings,
                                                               const std::string& id);
// Opens the first pin with this id, read from a snapshot of the settings (no lock is held
// while it opens). An unknown id: `no pinned shortcut with id "<id>"`.
[[nodiscard]] std::expected<void, CommandError> launch_shortcut(
    shortcuts::ShortcutService& service, const config::ConfigWatcher& settings,
    const std::string& id);
// The discovered applications matching `query` (all for an absent or blank one), in the
// service's order, as {desktopId?, path?, name, comment?} with absent keys left out.
[[nodiscard]] std::expected<nlohmann::ordered_json, CommandError> list_apps(
    shortcuts::ShortcutService& service, const std::optional<std::string>& query);
// The icon of one application or path as a PNG "data:" URL; none when the item has no icon
// (or its icon cannot be drawn, which the service logs). Exactly one of desktopId and path,
// an empty text counting as absent; a path no discovered application has is described by
// the platform.
[[nodiscard]] std::expected<std::optional<std::string>, CommandError> get_app_icon(
    shortcuts::ShortcutService& service, const args::AppIcon& request);
// Opens an http(s) address that passes the URL rule in the default browser.
[[nodiscard]] std::expected<void, CommandError> open_url(shortcuts::ShortcutService& service,
                                                         const std::string& url);

// The seven commands' bodies: pin_special_shortcut and unpin_shortcut on the main thread,
// the others as tasks whose blocking work runs on the blocking pool.
namespace page {
boost::asio::awaitable<Done> pin_shortcut(args::PinShortcut request, CallContext call);
Done pin_special_shortcut(const args::PinSpecial& request, const CallContext& call);
Done unpin_shortcut(const args::Id& request, const CallContext& call);
boost::asio::awaitable<Done> launch_shortcut(args::Id request, CallContext call);
boost::asio::awaitable<Answer> list_apps(args::Query request, CallContext call);
boost::asio::awaitable<Answer> get_app_icon(args::AppIcon request, CallContext call);
boost::asio::awaitable<Done> open_url(args::Url request, CallContext call);
}  // namespace page

}  // namespace korvel::commands
