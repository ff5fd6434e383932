// The error of every store operation, with one complete sentence per kind.
#pragma once

#include <cstdint>
#include <string>

namespace korvel::store {

struct StoreError {
  enum class Kind : std::uint8_t {
    kJournal,     // the install journal could not be read, decoded or carried out
    kAppVersion,  // the application version is not a semantic version
  };
  Kind kind;
  std::string detail;

  std::string message() const;
};

}  // namespace korvel::store
