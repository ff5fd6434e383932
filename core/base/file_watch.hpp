// FileWatch: reports changes inside one folder, or a whole folder tree, from a thread of
// its own, through inotify. Used by the settings service and the plugin-folder watcher.
//
// The callback runs on the watch thread, one event at a time; it should only hand the
// event on (enqueue, post). Destroying the FileWatch stops the thread and destroys the
// callback, which releases whatever the callback owns.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base/error.hpp"

namespace korvel::base {

struct FileEvent {
  enum class Kind : std::uint8_t {
    kAccess,  // opened or read; nothing changed
    kCreate,
    kModify,  // content or attributes written
    kRemove,
    kRename,  // moved into or out of the folder
  };
  Kind kind;
  std::vector<std::filesystem::path> paths;  // the folder joined with the entry's name
  bool is_directory = false;                 // the entry is a folder
};

class FileWatch {
 public:
  // An event, or the watcher's error text (e.g. the kernel's queue overflowed).
  using Callback = std::function<void(const std::expected<FileEvent, std::string>&)>;

  // Starts watching `folder`. Fails when inotify cannot be set up or the folder cannot be
  // watched (missing, no permission).
  [[nodiscard]] static std::expected<std::unique_ptr<FileWatch>, IoError> watch_folder(
      const std::filesystem::path& folder, Callback callback);
  // The same for `folder` and every folder below it, including folders created or moved in
  // later (links to folders are not followed). A folder that appears is reported with a
  // create event for each entry already inside it, so files written before its watch was
  // placed are not missed. When the kernel's queue overflows the callback gets an error and
  // the caller should rescan.
  [[nodiscard]] static std::expected<std::unique_ptr<FileWatch>, IoError> watch_tree(
      const std::filesystem::path& folder, Callback callback);

  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

 private:
  struct Impl;
  static std::expected<std::unique_ptr<FileWatch>, IoError> start(
      const std::filesystem::path& folder, Callback callback, bool recursive);
  explicit FileWatch(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvel::base
