#include "core/store/journal.hpp"

#include <system_error>

namespace korvel::store::journal {

bool recovery_pending(const std::filesystem::path& data_root) {
  std::error_code ec;
  bool exists = std::filesystem::exists(
      std::filesystem::symlink_status(data_root / "store" / "transaction.json", ec));
  return exists || (ec && ec != std::errc::no_such_file_or_directory);
}

}  // namespace korvel::store::journal
