/*
 * Pins, unpins, launches and lists shortcuts, finds application icons and opens web addresses. The
 * functions outside `page` do the work on a service and settings passed to them. Their namesakes
 * in `page` take both from the call, answer an error when one they need is missing, and delegate,
 * mostly through the blocking pool. Pin changes go through `update_pins`, so that each is a single
 * settings update.
 */
#include "app/commands/shortcut_commands.hpp"

#include <algorithm>
#include <functional>

#include <nlohmann/json.hpp>

#include "app/commands/dispatch.hpp"
#include "app/services/services.hpp"
#include "app/webshell/shell.hpp"
#include "core/base/error.hpp"
#include "core/base/runtime.hpp"
#include "core/config/watcher.hpp"
#include "core/shortcuts/pins.hpp"
#include "core/shortcuts/service.hpp"

namespace korvel::commands {
namespace {

using shortcuts::ShortcutError;
using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;
using PinEdit =
    std::function<std::expected<config::KorvelConfig, ShortcutError>(const config::KorvelConfig&)>;

std::unexpected<CommandError> refused(const ShortcutError& error) {
  return std::unexpected(CommandError::failed(error.message()));
}

// One edit of the pin list as one settings update: the edit reads the current settings under
// the watcher's lock and its refusal leaves them, and the file, as they were.
std::expected<void, CommandError> update_pins(config::ConfigWatcher& settings,
                                              const PinEdit& edit) {
  // Two results are nested: the outer one fails when the settings update fails, the inner one when
  // the edit refuses. The outer must be checked first, since `*done` may be read only after it
  // succeeded.
  auto done =
      settings.update([&](config::KorvelConfig& next) -> std::expected<void, ShortcutError> {
        // The edit returns a whole new config instead of changing `next`, so a refusal leaves the
        // lambda before anything is assigned.
        auto changed = KORVEL_TRY(edit(next));
        next = std::move(changed);
        return {};
      });
  if (!done) return std::unexpected(CommandError::failed(done.error().message()));
  if (!*done) return refused(done->error());
  return {};
}

// The entry is checked before the lock is taken (a desktop id may need the first scan of
// the applications); two pins of one source both pass here and the insertion refuses the
// second.
std::expected<void, CommandError> pin(shortcuts::ShortcutService& service,
                                      config::ConfigWatcher& settings,
                                      shortcuts::PinRequest request,
                                      std::optional<std::size_t> index) {
  auto entry = shortcuts::new_pin(service, std::move(request));
  if (!entry) return refused(entry.error());
  // `entry` and `index` are captured by reference, which holds because the edit has run by the
  // time `update_pins` returns.
  return update_pins(settings, [&](const config::KorvelConfig& current) {
    return shortcuts::insert_pin(current, *entry, index);
  });
}

// Any value but kTrash becomes kComputer, so a further special item needs its own case here.
config::SpecialShortcut special_item(SpecialShortcut item) {
  return item == SpecialShortcut::kTrash ? config::SpecialShortcut::kTrash
                                         : config::SpecialShortcut::kComputer;
}

// Empty text counts as not given, the same as an absent field.
bool given(const std::optional<std::string>& text) { return text && !text->empty(); }

// What the commands answer in a process whose shortcut service or settings did not start.
CommandError not_started(const app::Services& s) {
  // Missing settings are named first. A command that needs the service alone therefore also
  // answers kNoSettings when both are missing.
  if (!s.config) return CommandError::of(CommandError::Code::kNoSettings);
  return CommandError::failed("shortcuts are not available");
}

}  // namespace

std::expected<void, CommandError> pin_shortcut(shortcuts::ShortcutService& service,
                                               config::ConfigWatcher& settings,
                                               const args::PinShortcut& request) {
  // The sources are passed on unchecked, as `new_pin` does the checking; an absent `separator`
  // means false.
  shortcuts::PinRequest pin_request{.desktop_id = request.desktop_id,
                                    .path = request.path,
                                    .url = request.url,
                                    .label = request.label,
                                    .separator = request.separator.value_or(false)};
  std::optional<std::size_t> index;
  if (request.index) index = *request.index;
  return pin(service, settings, std::move(pin_request), index);
}

std::expected<void, CommandError> pin_special_shortcut(shortcuts::ShortcutService& service,
                                                       config::ConfigWatcher& settings,
                                                       SpecialShortcut item) {
  return pin(service, settings, {.special = special_item(item)}, std::nullopt);
}

std::expected<void, CommandError> unpin_shortcut(config::ConfigWatcher& settings,
                                                 const std::string& id) {
  // The removal works on the settings as they are under the lock, not on a copy read earlier, so a
  // pin added meanwhile is not lost.
  return update_pins(settings, [&](const config::KorvelConfig& current) {
    return shortcuts::remove_pins(current, id);
  });
}

std::expected<void, CommandError> launch_shortcut(shortcuts::ShortcutService& service,
                                                  const config::ConfigWatcher& settings,
                                                  const std::string& id) {
  // A copy of the list, so `found` stays valid during the launch even if the settings change.
  const auto pins = settings.current().shortcuts.pinned;
  auto found = std::ranges::find(pins, id, &config::ShortcutEntry::id);
  // Shorter than the service's unknown-pin sentence: the bar launches what it shows, so a
  // miss means the pin went meanwhile, not that the caller should list the pins.
  if (found == pins.end()) return std::unexpected(CommandError{CommandError::Code::kNoPin, id});
  if (auto launched = service.launch(*found); !launched) return refused(launched.error());
  return {};
}

std::expected<Ordered, CommandError> list_apps(shortcuts::ShortcutService& service,
                                               const std::optional<std::string>& query) {
  auto found = service.search_applications(query.value_or(""));
  if (!found) return refused(found.error());
  // An array from the start, so a search without hits answers [] and not null.
  Ordered out = Ordered::array();
  for (const auto& app : *found) {
    Ordered record = Ordered::object();
    const bool by_id = app.source.kind == shortcuts::AppSource::Kind::kDesktopId;
    // A record carries its source under one of two keys, which tells the page what kind of source
    // it is. `comment` is left out when the application has none.
    record[by_id ? "desktopId" : "path"] = app.source.text;
    record["name"] = app.name;
    if (app.comment) record["comment"] = *app.comment;
    out.push_back(std::move(record));
  }
  return out;
}

// Works in two steps: find an icon source, then let the service turn it into the icon's text. An
// empty optional is a success and means that there is no icon, while errors travel in the outer
// result.
std::expected<std::optional<std::string>, CommandError> get_app_icon(
    shortcuts::ShortcutService& service, const args::AppIcon& request) {
  const bool by_id = given(request.desktop_id);
  // Exactly one source must be given. Equal flags mean none or both: a desktop id with an empty
  // path compares true with false and goes on, while two filled fields compare true with true and
  // are refused.
  if (by_id == given(request.path)) return refused(ShortcutError::invalid_source());
  std::optional<shortcuts::IconSource> icon;
  if (by_id) {
    auto app = service.find_application(shortcuts::AppSource::desktop_id(*request.desktop_id));
    if (!app) return refused(app.error());
    // The lookup itself succeeded but found nothing. For a desktop id that ends the command, as
    // there is no file to describe instead.
    if (!*app) return refused(ShortcutError::unknown_application(*request.desktop_id));
    icon = (*app)->icon;
  } else {
    auto app = service.find_application(shortcuts::AppSource::path(*request.path));
    if (!app) return refused(app.error());
    if (*app) {
      icon = (*app)->icon;
    } else {
      // A path that belongs to no known application can still be described by the platform, so it
      // gets an icon too.
      auto described = service.platform().describe_path(*request.path);
      if (!described) return refused(described.error());
      icon = described->icon;
    }
  }
  if (!icon) return std::nullopt;
  return service.native_icon(*icon);
}

std::expected<void, CommandError> open_url(shortcuts::ShortcutService& service,
                                           const std::string& url) {
  // Checked first so that a refused address does not reach the platform.
  if (auto valid = shortcuts::validate_url(url); !valid) return refused(valid.error());
  if (auto opened = service.platform().open_website(url); !opened) return refused(opened.error());
  return {};
}

namespace page {

namespace {

// Runs `work` on the runtime's blocking pool and awaits its answer.
template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> blocking(const CallContext& call, Work work) {
  co_return co_await base::run_blocking(call.shell().runtime(), std::move(work));
}

}  // namespace

// `request` and `call` are taken by value because the coroutine may be suspended after the
// caller's own objects are gone. The other coroutines below do the same.
boost::asio::awaitable<Done> pin_shortcut(args::PinShortcut request, CallContext call) {
  app::Services* s = &call.services();
  if (!s->shortcuts || !s->config) co_return std::unexpected(not_started(*s));
  // The lambda owns the request but holds just a pointer to the services, which must outlive the
  // work on the pool.
  auto work = [s, request = std::move(request)] {
    return commands::pin_shortcut(*s->shortcuts, *s->config, request);
  };
  co_return co_await blocking(call, std::move(work));
}

// Runs on the calling thread, unlike `pin_shortcut`: a special item has no desktop id, the case
// that may need a scan of the applications.
Done pin_special_shortcut(const args::PinSpecial& request, const CallContext& call) {
  app::Services& s = call.services();
  if (!s.shortcuts || !s.config) return std::unexpected(not_started(s));
  return commands::pin_special_shortcut(*s.shortcuts, *s.config, request.special);
}

Done unpin_shortcut(const args::Id& request, const CallContext& call) {
  app::Services& s = call.services();
  // The settings are enough here, so a pin can be removed while the shortcut service is missing.
  if (!s.config) return std::unexpected(not_started(s));
  return commands::unpin_shortcut(*s.config, request.id);
}

boost::asio::awaitable<Done> launch_shortcut(args::Id request, CallContext call) {
  app::Services* s = &call.services();
  if (!s->shortcuts || !s->config) co_return std::unexpected(not_started(*s));
  auto work = [s, id = std::move(request.id)] {
    return commands::launch_shortcut(*s->shortcuts, *s->config, id);
  };
  co_return co_await blocking(call, std::move(work));
}

boost::asio::awaitable<Answer> list_apps(args::Query request, CallContext call) {
  app::Services* s = &call.services();
  if (!s->shortcuts) co_return std::unexpected(not_started(*s));
  auto work = [s, query = std::move(request.query)] {
    return commands::list_apps(*s->shortcuts, query);
  };
  auto found = co_await blocking(call, std::move(work));
  // The error is wrapped again because the pool's result holds JSON, while this command answers
  // with a `Reply`.
  if (!found) co_return std::unexpected(std::move(found).error());
  co_return Reply(std::move(*found));
}

boost::asio::awaitable<Answer> get_app_icon(args::AppIcon request, CallContext call) {
  app::Services* s = &call.services();
  if (!s->shortcuts) co_return std::unexpected(not_started(*s));
  auto work = [s, request = std::move(request)] {
    return commands::get_app_icon(*s->shortcuts, request);
  };
  auto icon = co_await blocking(call, std::move(work));
  if (!icon) co_return std::unexpected(std::move(icon).error());
  // Two levels are unwrapped: a failure became an error above, an empty inner value becomes a null
  // reply, and a text is sent as a JSON string.
  if (!*icon) co_return null_reply();
  co_return Reply(Ordered(std::move(**icon)));
}

boost::asio::awaitable<Done> open_url(args::Url request, CallContext call) {
  app::Services* s = &call.services();
  if (!s->shortcuts) co_return std::unexpected(not_started(*s));
  // `url` is moved into the lambda, so the text lives as long as the work that reads it.
  auto work = [s, url = std::move(request.url)] { return commands::open_url(*s->shortcuts, url); };
  co_return co_await blocking(call, std::move(work));
}

}  // namespace page

}  // namespace korvel::commands
