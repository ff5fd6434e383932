#include "app/store_http/endpoint.hpp"

#include <cctype>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "core/base/json_string.hpp"

namespace korvel::store_http {

namespace {

// The code points Unicode counts as white space (its White_Space property).
bool is_unicode_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// `s` (valid UTF-8) without leading and trailing white space of any script: a no-break
// space copied along with a URL must not stop start-up.
std::string_view trim(std::string_view s) {
  std::size_t begin = 0, end = 0, at = 0;
  bool seen = false;
  while (at < s.size()) {
    std::uint32_t c = 0;
    std::size_t n = base::decode_utf8(s.substr(at), c);
    if (n == 0) n = 1;
    if (!is_unicode_space(c)) {
      if (!seen) begin = at;
      seen = true;
      end = at + n;
    }
    at += n;
  }
  return seen ? s.substr(begin, end - begin) : std::string_view();
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string StoreEndpointError::message() const {
  switch (code) {
    case Code::kNotUrl: return "KORVEL_STORE_ENDPOINT is not a URL: " + detail;
    case Code::kNotHttps:
      return "KORVEL_STORE_ENDPOINT must use https (got " + detail +
             "); plain http is for debug builds";
    case Code::kNoHost: return "KORVEL_STORE_ENDPOINT has no host";
  }
  return detail;
}

std::expected<StoreEndpoint, StoreEndpointError> resolve_store_endpoint(
    std::optional<std::string_view> value) {
  using Code = StoreEndpointError::Code;
  std::string_view text = kDefaultStoreEndpoint;
  if (value && base::is_valid_utf8(*value) && !trim(*value).empty()) text = trim(*value);
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return std::unexpected(StoreEndpointError{Code::kNotUrl, parsed.error().message()});
  boost::urls::url url(*parsed);
  std::string scheme = lower(url.scheme());
  if (scheme != "https") return std::unexpected(StoreEndpointError{Code::kNotHttps, scheme});
  if (!url.has_authority() || url.host().empty())
    return std::unexpected(StoreEndpointError{Code::kNoHost, {}});
  std::string path(url.encoded_path());
  if (!path.ends_with('/')) path += '/';
  // One form for every spelling of the same place: host names compare without case, 443 is
  // https's own port, and user information (a password, perhaps) is neither sent nor logged.
  std::string host = lower(url.encoded_host());
  std::string authority = host;
  if (url.has_port() && url.port() != "443" && !url.port().empty())
    authority += ":" + std::string(url.port());
  // Scheme, host, port and path only: the query and the fragment are dropped.
  return StoreEndpoint{scheme + "://" + authority + path, lower(url.host())};
}

}  // namespace korvel::store_http
