#include "core/store_install/terms.hpp"

#include "core/legal/terms.hpp"

namespace korvel::store::install {

std::expected<void, StoreError> ensure_terms_accepted(const std::filesystem::path& data_root) {
  if (legal::terms_accepted(data_root)) return {};
  return std::unexpected(StoreError(StoreError::TermsNotAccepted{}));
}

}  // namespace korvel::store::install
