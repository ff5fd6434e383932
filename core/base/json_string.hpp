// JSON string literals: the one escaping routine, shared by the log formatter and the JSON
// writers, so every JSON text korvel writes escapes alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvel::base {

// Appends `text` as a JSON string literal (with quotes). Escapes '"', '\\' and control
// characters (\b \f \n \r \t, others as \u00XX); other characters are written as UTF-8.
// Invalid UTF-8 sequences become U+FFFD, so the output is always valid UTF-8.
void append_json_string(std::string& out, std::string_view text);

// Decodes the UTF-8 sequence at the start of `text` (not empty) into `code_point`; returns
// its length, or 0 when it is not a valid sequence.
std::size_t decode_utf8(std::string_view text, std::uint32_t& code_point);

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace korvel::base
