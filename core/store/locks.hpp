// The two locks that keep the store's file changes apart. Made once at start-up, before the
// plugin supervisor, and shared by the supervisor (plugin removal), the themes code (theme
// removal) and the store client.
//
// Order: the receipts lock before the install permit when both are taken.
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
