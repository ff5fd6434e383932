/*
 * Turns a try-lock on the client's install mutex into a guard that the caller owns by move, or
 * into a Busy error, and offers a second entry that puts the terms check ahead of it.
 */
#include "core/store_install/permit.hpp"

#include "core/store_install/terms.hpp"

namespace korvel::store_install {

std::expected<base::AsyncMutex::Guard, store::StoreError> try_install_permit(
    const store::StoreClient& client) {
  auto permit = client.locks().install.try_lock();
  if (!permit) return std::unexpected(store::StoreError(store::StoreError::Busy{}));
  return std::move(*permit);
}

std::expected<base::AsyncMutex::Guard, store::StoreError> admit_install(
    const store::StoreClient& client) {
  if (auto accepted = ensure_terms_accepted(client.data_root()); !accepted)
    return std::unexpected(std::move(accepted.error()));
  return try_install_permit(client);
}

}  // namespace korvel::store_install
