// The store endpoint: KORVEL_STORE_ENDPOINT or the built-in default, checked and put in
// its one form (absolute https URL, path ending in "/", no query or fragment).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::store_http {

inline constexpr std::string_view kDefaultStoreEndpoint = "https://store.korvel.dev/";

struct StoreEndpoint {
  std::string url;   // normalised
  std::string host;  // as text
};

// Why the configured endpoint was refused. `detail` is the URL parser's message for kNotUrl
// and the scheme (lowercase) for kNotHttps.
struct StoreEndpointError {
  enum class Code : unsigned char { kNotUrl, kNotHttps, kNoHost };
  Code code = Code::kNotUrl;
  std::string detail;

  // "KORVEL_STORE_ENDPOINT is not a URL: <parser message>", "KORVEL_STORE_ENDPOINT must use
  // https (got <scheme>); plain http is for debug builds", "KORVEL_STORE_ENDPOINT has no host".
  std::string message() const;
};

// Checks `value` (KORVEL_STORE_ENDPOINT's value; none, white space only or not valid UTF-8
// means the default).
[[nodiscard]] std::expected<StoreEndpoint, StoreEndpointError> resolve_store_endpoint(
    std::optional<std::string_view> value);

}  // namespace korvel::store_http
