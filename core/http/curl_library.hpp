// Inside the HTTP client: libcurl, loaded by the first transfer rather than with korvel.
// Not for use outside core/http.
#pragma once

#include <expected>
#include <string>

namespace korvel::http::detail {

// Opens libcurl once (later calls give the first call's outcome). Fails when the library or
// one of the functions the client calls is missing, or when it was built without TLS; no
// other libcurl function may be called then.
std::expected<void, std::string> load_curl();

}  // namespace korvel::http::detail
