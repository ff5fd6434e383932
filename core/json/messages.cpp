/*
 * Builds the message texts for typed readers as plain strings without a position, which the caller
 * adds. The found_ functions describe the offending value, and their result is passed as `found`
 * to invalid_type or invalid_value. For example, found_integer(70000) with "u16" gives "invalid
 * value: integer `70000`, expected u16".
 */
#include "core/json/messages.hpp"

#include <cstdint>

#include "core/base/json_string.hpp"
#include "core/json/writer.hpp"

namespace korvel::json {

std::string list_names(std::span<const std::string_view> names) {
  auto quoted = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (names.empty()) return "there are no fields";
  if (names.size() == 1) return quoted(names[0]);
  // Two names are joined by "or" without the "one of" prefix, as in "`top` or `bottom`".
  if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += quoted(names[i]);
  }
  return out;
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}
std::string unknown_field(std::string_view key, std::span<const std::string_view> keys) {
  // Handled before list_names, whose text for an empty list would otherwise follow "expected".
  if (keys.empty()) return "unknown field `" + std::string(key) + "`, there are no fields";
  return "unknown field `" + std::string(key) + "`, expected " + list_names(keys);
}
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  return "unknown variant `" + std::string(name) + "`, expected " + list_names(names);
}
std::string duplicate_field(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}
std::string missing_field(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

// Separate overloads keep values above the signed 64-bit maximum from printing as negative.
std::string found_integer(std::uint64_t value) { return "integer `" + std::to_string(value) + "`"; }
std::string found_integer(std::int64_t value) { return "integer `" + std::to_string(value) + "`"; }
// format_double keeps the ".0", so 400.0 isn't mistaken for an integer in the message.
std::string found_double(double value) { return "floating point `" + format_double(value) + "`"; }
std::string found_string(std::string_view text) {
  std::string out = "string ";
  base::append_json_string(out, text);
  return out;
}

}  // namespace korvel::json
