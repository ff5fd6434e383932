/*
 * Turns the legal module's yes-or-no answer for the data root into a store error that callers can
 * pass on.
 */
#include "core/store_install/terms.hpp"

#include "core/legal/terms.hpp"

namespace korvel::store_install {

std::expected<void, store::StoreError> ensure_terms_accepted(
    const std::filesystem::path& data_root) {
  if (legal::terms_accepted(data_root)) return {};
  return std::unexpected(store::StoreError(store::StoreError::TermsNotAccepted{}));
}

}  // namespace korvel::store_install
