/*
 * Turns file events under the plugins folder into settled batches of top-level entry names. The
 * watch calls EventHandler, which maps each path through folder_of and queues the names that
 * survive; next_batch drains the other end of that queue in a coroutine. The queue is what the two
 * sides share, so make_name_queue comes first, then its sender goes to start_watch and its
 * receiver to next_batch.
 */
#include "core/plugins/watcher.hpp"

#include <limits>

#include "core/base/fs_tree.hpp"
#include "core/base/log.hpp"

namespace korvel::plugins::watcher {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kWatcherTarget = "korvel_core::plugins::watcher";
}

std::optional<std::string> folder_of(const fs::path& plugins_folder, const fs::path& path,
                                     base::FileEvent::Kind kind, bool is_directory) {
  using Kind = base::FileEvent::Kind;
  if (kind == Kind::kAccess) return std::nullopt;
  // Writes to a folder's own data or attributes say nothing about its plugin; creations,
  // removals and renames of folders do.
  if (kind == Kind::kModify && is_directory) return std::nullopt;
  // The match is by whole components rather than by text, so a sibling such as pluginsx does not
  // pass for plugins.
  auto p = path.begin();
  for (auto r = plugins_folder.begin(); r != plugins_folder.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return std::nullopt;
  }
  std::optional<std::string> first;
  // The walk goes on after the first component is known, because a hidden or cache component
  // deeper down still rejects the path: weather/lib/.git/x gives nothing, weather/lib/x gives
  // weather.
  for (; p != path.end(); ++p) {
    const std::string part = p->native();
    if (part.empty()) continue;
    if (part == "__pycache__" || part.starts_with('.')) return std::nullopt;
    if (!first) first = base::lossy_utf8(part);
  }
  return first;
}

void EventHandler::send(const std::string& name) { (void)names_.try_send(name); }

void EventHandler::operator()(const std::expected<base::FileEvent, std::string>& event) {
  if (!event) {
    log::warn(kWatcherTarget, "plugins directory watcher error", {{"error", event.error()}});
    // Events were lost: offer every folder again, the batch processing sorts it out.
    std::error_code ec;
    for (fs::directory_iterator it(plugins_folder_, ec), end; !ec && it != end; it.increment(ec)) {
      // A file creation passes both kind checks in folder_of, so only hidden and cache entries are
      // dropped here.
      auto name = folder_of(plugins_folder_, it->path(), base::FileEvent::Kind::kCreate, false);
      if (name) send(*name);
    }
    return;
  }
  for (const auto& path : event->paths) {
    if (auto name = folder_of(plugins_folder_, path, event->kind, event->is_directory)) send(*name);
  }
}

std::pair<base::QueueSender<std::string>, base::QueueReceiver<std::string>> make_name_queue() {
  return base::make_queue<std::string>(std::numeric_limits<std::size_t>::max());
}

std::unique_ptr<base::FileWatch> start_watch(const fs::path& plugins_folder,
                                             base::QueueSender<std::string> names) {
  auto watch =
      base::FileWatch::watch_tree(plugins_folder, EventHandler(plugins_folder, std::move(names)));
  if (!watch) {
    log::warn(kWatcherTarget, "cannot watch plugins directory; hot reload disabled",
              {{"error", watch.error().message()}, {"path", plugins_folder}});
    return nullptr;
  }
  return std::move(*watch);
}

boost::asio::awaitable<std::optional<Batch>> next_batch(base::QueueReceiver<std::string>& names,
                                                        const base::Clock& clock,
                                                        std::chrono::steady_clock::duration quiet) {
  auto first = co_await names.recv();
  if (!first) co_return std::nullopt;
  Batch batch{std::move(*first)};
  for (;;) {
    // The deadline is taken anew for each name: with 500 ms of quiet, names at 0 and 400 ms settle
    // at 900 ms, and a steady trickle keeps the batch open.
    auto more = co_await names.recv_until(clock, clock.now() + quiet);
    if (more) {
      batch.insert(std::move(*more));
      continue;
    }
    if (more.error() == base::ChannelError::kTimedOut) co_return batch;
    co_return std::nullopt;  // closed while settling: the batch is dropped
  }
}

}  // namespace korvel::plugins::watcher
