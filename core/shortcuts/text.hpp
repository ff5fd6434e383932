// Text helpers of the shortcut rules, which count and compare Unicode scalar values of UTF-8
// text. A byte that does not start a well-formed sequence counts as one character of its
// own, so that nothing here fails on bad input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvel::shortcuts {

// One decoded character: its scalar value (U+FFFD for a bad byte) and its length in bytes.
struct Utf8Char {
  char32_t value;
  std::size_t size;
};
// The character at the start of `text`, which must not be empty.
Utf8Char next_char(std::string_view text);

std::size_t count_chars(std::string_view text);
// The first `n` characters (all of `text` when it has fewer).
std::string_view first_chars(std::string_view text, std::size_t n);

// Full Unicode lower-case mapping (ß stays, İ becomes i with a combining dot).
std::string unicode_lower(std::string_view text);
// Without Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view text);
// Only A-Z lower-cased.
std::string ascii_lower(std::string_view text);

}  // namespace korvel::shortcuts
