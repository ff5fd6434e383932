// The reader messages shared by every typed JSON reader, so that settings, manifests and
// store files word the same faults alike. Names are put between grave accents.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace korvel::json {

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string list_names(std::span<const std::string_view> names);

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string unknown_field(std::string_view key, std::span<const std::string_view> keys);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);
std::string duplicate_field(std::string_view key);
std::string missing_field(std::string_view key);

// How a found value is named in messages: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"text\"", "sequence", "map".
std::string found_integer(std::uint64_t value);
std::string found_integer(std::int64_t value);
std::string found_double(double value);
std::string found_string(std::string_view text);

}  // namespace korvel::json
