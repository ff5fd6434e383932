/*
 * Turns a StoreHttpError into the sentence for its code, adding the detail text where the sentence
 * needs it.
 */
#include "core/store/http.hpp"

namespace korvel::store {

std::string StoreHttpError::message() const {
  switch (code) {
    case Code::kNotUrl: return "not a URL: " + detail;
    case Code::kNotHttps: return "only https is allowed: " + detail;
    case Code::kHostNotAllowed: return "host " + detail + " is not allowed for the store";
    case Code::kUnavailable: return "store downloads are not available in this version of korvel";
  }
  // Reached only by a code outside the four cases.
  return detail;
}

}  // namespace korvel::store
