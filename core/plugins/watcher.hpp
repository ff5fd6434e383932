// The plugin-folder watcher's two halves that need no supervisor: turning raw file events
// under plugins/ into plugin folder names, and collecting those names into batches once the
// folder has been quiet. The supervisor processes each batch.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/base/clock.hpp"
#include "core/base/file_watch.hpp"
#include "core/base/queue.hpp"

namespace korvel::plugins::watcher {

// Folder names, in byte order, without duplicates.
using Batch = std::set<std::string>;

// The folder name a changed path belongs to: the first component below `plugins_folder`.
// Nothing for paths outside it, the folder itself, anything below a `__pycache__` or a
// hidden (".") component, and plain modifications of a folder.
std::optional<std::string> folder_of(const std::filesystem::path& plugins_folder,
                                     const std::filesystem::path& path, base::FileEvent::Kind kind,
                                     bool is_directory);

// Receives the watch's events on its thread and sends folder names on the queue; never
// blocks. A watcher error is logged; when events were lost it sends the name of every
// entry in the plugins folder, so nothing that changed meanwhile is missed.
class EventHandler {
 public:
  EventHandler(std::filesystem::path plugins_folder, base::QueueSender<std::string> names)
      : plugins_folder_(std::move(plugins_folder)), names_(std::move(names)) {}
  void operator()(const std::expected<base::FileEvent, std::string>& event);

 private:
  void send(const std::string& name);
  std::filesystem::path plugins_folder_;
  base::QueueSender<std::string> names_;
};

// A queue for folder names that never refuses one (the watch thread must not block).
std::pair<base::QueueSender<std::string>, base::QueueReceiver<std::string>> make_name_queue();

// Starts the recursive watch of `plugins_folder`. On failure logs "cannot watch plugins
// directory; hot reload disabled" and returns null: plugins still run, changes are not
// followed.
std::unique_ptr<base::FileWatch> start_watch(const std::filesystem::path& plugins_folder,
                                             base::QueueSender<std::string> names);

// Waits for a first name, then for more until none has arrived for `quiet` on `clock`;
// yields the batch, or nothing when the queue closed. Cancellation (supervisor shutdown)
// ends it and drops the pending batch. The clock must outlive the await.
boost::asio::awaitable<std::optional<Batch>> next_batch(
    base::QueueReceiver<std::string>& names, const base::Clock& clock,
    std::chrono::steady_clock::duration quiet = std::chrono::milliseconds(500));

}  // namespace korvel::plugins::watcher
