// The two locks that keep the store's file changes apart. Made once at start-up, before the
// plugin supervisor, and shared by the supervisor (plugin removal), the themes code (theme
// removal) and the store client.
//
// Order, for every caller that takes more than one: store receipts → install permit →
// plugin lifecycle guard → settings (ConfigWatcher::update) → theme file. Plugin removal
// takes the receipts lock and then calls the settings service; theme removal takes the
// receipts lock, then checks the active theme under the settings lock and deletes the file
// under the theme-file lock. So nothing may wait for the receipts lock (or the permit) while
// inside ConfigWatcher::update or while holding the theme-file lock.
#pragma once

#include "core/base/async_mutex.hpp"

namespace korvel::store {

struct StoreLocks {
  // Held around every read-modify-write of store/installed.json: receipt saves, theme
  // installs, catalog refreshes, plugin and theme removals.
  base::AsyncMutex receipts;
  // Held by a plugin or theme install for its whole run; others only try it, and a plugin
  // removal is refused while it is held.
  base::AsyncMutex install;
};

}  // namespace korvel::store
