// A response head as curl hands it over, one line at a time: the first line of the input is
// the URL that answered, each further line a header line. The announced length must read
// back as its own digits, and a redirect must resolve to an absolute URL or to nothing.
#include <cstdlib>
#include <string>
#include <string_view>

#include <boost/url/parse.hpp>

#include "core/http/head.hpp"
#include "fuzz/fuzz_target.hpp"

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

KORVEL_FUZZ_TARGET(http_head) {
  using namespace korvel::http;
  auto end = input.find('\n');
  std::string_view base = input.substr(0, end);
  std::string_view rest =
      end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);
  while (!rest.empty()) {
    auto cut = rest.find('\n');
    auto line = rest.substr(0, cut == std::string_view::npos ? rest.size() : cut + 1);
    rest.remove_prefix(line.size());
    auto header = header_from_line(line);
    if (!header) continue;
    if (iequals(header->name, "Content-Length")) {
      if (auto length = parse_length(header->value)) {
        std::string_view digits = header->value;
        while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
        if (std::to_string(*length) != digits) std::abort();
      }
    } else if (iequals(header->name, "Location")) {
      std::optional<std::string_view> location = header->value;
      if (auto next = resolve_location(base, location))
        if (!boost::urls::parse_absolute_uri(*next)) std::abort();
    }
  }
}
