// The store's single install permit: plugin installs from the store, theme installs, local
// ZIP inspections and local ZIP installs each hold it for their whole run, and none waits
// for it. The catalog refresh and plugin removals only try it.
#pragma once

#include <expected>

#include "core/base/async_mutex.hpp"
#include "core/store/client.hpp"
#include "core/store/error.hpp"

namespace korvel::store_install {

// The permit, or Busy ("another install is running; wait for it to finish") at once when
// anyone holds it. Released when the guard goes.
[[nodiscard]] std::expected<base::AsyncMutex::Guard, store::StoreError> try_install_permit(
    const store::StoreClient& client);

// What every install entry does first, in this order: the terms-of-use gate, then the permit.
// A refused gate never touches the permit, so its text wins over Busy.
[[nodiscard]] std::expected<base::AsyncMutex::Guard, store::StoreError> admit_install(
    const store::StoreClient& client);

}  // namespace korvel::store_install
