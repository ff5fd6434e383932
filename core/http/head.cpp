/*
 * Turns pieces of a response head into values: a raw line becomes a Header, digits become a
 * length, and a Location becomes an absolute URL. Text that does not fit gives nullopt, so callers
 * handle absence in one way.
 */
#include "core/http/head.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace korvel::http {

std::string_view trim_head_line(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<Header> header_from_line(std::string_view line) {
  // A value may hold colons of its own, as a URL does, so the first one splits.
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return Header{std::string(trim_head_line(line.substr(0, colon))),
                std::string(trim_head_line(line.substr(colon + 1)))};
}

std::optional<std::uint64_t> parse_length(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned digit = static_cast<unsigned>(c - '0');
    // Tested before the multiplication, which would wrap silently. At 1844674407370955161 a next
    // digit of 5 gives exactly that limit and passes, reaching UINT64_MAX; a 6 lowers the limit to
    // 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::string> resolve_location(std::string_view base,
                                            std::optional<std::string_view> location) {
  if (!location || location->empty()) return std::nullopt;
  auto base_url = boost::urls::parse_absolute_uri(base);
  auto reference = boost::urls::parse_uri_reference(*location);
  if (!base_url || !reference) return std::nullopt;
  boost::urls::url resolved;
  if (!boost::urls::resolve(*base_url, *reference, resolved)) return std::nullopt;
  // A fragment is never sent, and with one the URL would not read as absolute where the
  // next hop is checked.
  resolved.remove_fragment();
  return std::string(resolved.buffer());
}

}  // namespace korvel::http
