#include "core/store/error.hpp"

namespace korvel::store {

std::string StoreError::message() const {
  switch (kind) {
    case Kind::kJournal: return detail;
    case Kind::kAppVersion: return "app version is not SemVer: " + detail;
  }
  return detail;
}

}  // namespace korvel::store
