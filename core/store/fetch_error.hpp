// FetchError: why the store could not fetch something over the network. The store's HTTP
// access produces it; the store carries it unchanged inside its own error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "core/base/error.hpp"

namespace korvel::store {

struct FetchError {
  struct Offline {
    std::string host;
    std::string reason;
  };
  struct Status {
    std::string url;
    std::uint16_t status = 0;
  };
  struct TooLarge {
    std::string what;  // names the body: "the archive", "the catalog"
    std::uint64_t limit = 0;
  };
  struct Io {
    std::filesystem::path path;
    base::IoError source;
  };
  struct Other {
    std::string text;
  };
  std::variant<Offline, Status, TooLarge, Io, Other> error;

  // The sentence for the user, for example "no connection to <host>: <reason>; check the
  // network or KORVEL_STORE_ENDPOINT".
  std::string message() const;
  // The variant name and its fields by name, for logging the whole value.
  std::string debug_string() const;
};

}  // namespace korvel::store
