#include "app/store_http/endpoint.hpp"

#include <cctype>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "core/base/json_string.hpp"

namespace korvel::store_http {

namespace {

std::string_view trim(std::string_view s) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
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
  std::string scheme(url.scheme());
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "https") return std::unexpected(StoreEndpointError{Code::kNotHttps, scheme});
  if (!url.has_authority() || url.host().empty())
    return std::unexpected(StoreEndpointError{Code::kNoHost, {}});
  std::string path(url.encoded_path());
  if (!path.ends_with('/')) path += '/';
  // Scheme, authority and path only: the query and the fragment are dropped.
  return StoreEndpoint{scheme + "://" + std::string(url.encoded_authority()) + path,
                       std::string(url.host())};
}

}  // namespace korvel::store_http
