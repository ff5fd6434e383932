// Reading a response head: its header lines as curl hands them over, the announced length and
// where a redirect points. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/http/client.hpp"

namespace korvel::http {

// The line without its leading and trailing blanks and line ends.
std::string_view trim_head_line(std::string_view line);

// A "Name: value" line of a head, both sides trimmed; none for a line without a colon.
std::optional<Header> header_from_line(std::string_view line);

// A Content-Length value: decimal digits only, and no more than fit 64 bits.
std::optional<std::uint64_t> parse_length(std::string_view text);

// Where a Location header points, resolved against the URL that answered with it, without
// its fragment; none when either does not parse.
std::optional<std::string> resolve_location(std::string_view base,
                                            std::optional<std::string_view> location);

}  // namespace korvel::http
