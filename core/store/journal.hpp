// The store's install journal, as far as other areas need it before the store arrives.
#pragma once

#include <filesystem>

namespace korvel::store::journal {

// True while store/transaction.json exists, or when its existence cannot be determined:
// an interrupted install may still bring a plugin's folder back.
bool recovery_pending(const std::filesystem::path& data_root);

}  // namespace korvel::store::journal
