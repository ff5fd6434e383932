// Waits that wake on the event that announces the change (a folder's inotify events, a
// process's pidfd, a callback's notice, an X property change), each with a deadline. The
// condition is checked once the watch is armed and again after each wake, so a change that
// lands before the first check is not missed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/process.hpp"

namespace korvel::testing {

class VirtualDisplay;

// Checks `done` until it holds or `timeout` passes, again each time an entry of `folder` is
// made, written, renamed or removed. While `folder` does not exist yet, its nearest existing
// ancestor is watched instead. Only `folder` itself is watched, not its subfolders.
bool wait_for_files(const std::filesystem::path& folder, const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Waits until the child exits and reaps it; none when it still runs after `timeout`.
std::optional<base::ExitStatus> wait_for_exit(base::Process& process,
                                              std::chrono::milliseconds timeout);

// Waits until the process `pid` has ended (a zombie waiting for its reaper counts as ended).
bool wait_for_gone(pid_t pid, std::chrono::milliseconds timeout);

// A notice that test doubles give from their callbacks (notify() after they recorded
// something) and the test waits on.
class Changes {
 public:
  void notify();
  // Checks `done` until it holds or `timeout` passes, again after each notify(). `done` runs
  // outside this object's lock, so it may take the recorder's own.
  bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::uint64_t count_ = 0;
};

// Checks `done` until it holds or `timeout` passes, again after each X event on `display`
// that concerns the root window's children (made, mapped, unmapped, moved, resized,
// restacked, destroyed: with a window manager these are the frames of the windows) or the
// root window's properties (the managed windows, the active one, the work area).
bool wait_for_root_events(const VirtualDisplay& display, const std::function<bool()>& done,
                          std::chrono::milliseconds timeout);

// Checks `done` until it holds or `timeout` passes, again each time one of the window `id`'s
// `properties` (empty: any of them) changes.
bool wait_for_window_properties(const VirtualDisplay& display, const std::string& id,
                                const std::vector<std::string>& properties,
                                const std::function<bool()>& done,
                                std::chrono::milliseconds timeout);

}  // namespace korvel::testing
