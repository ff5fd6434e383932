/*
 * Decodes UTF-8 one character at a time and builds counting, cutting and trimming on that decoder.
 * The loops advance by the size next_char returns, which is at least 1, so they end on malformed
 * input too. Nothing is shared between calls. The functions that return a string_view hand back a
 * part of the caller's buffer, which must outlive the result.
 */
#include "core/shortcuts/text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace korvel::shortcuts {

Utf8Char next_char(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  auto continuation = [&](std::size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  std::size_t size = 0;
  char32_t value = 0;
  // The smallest value that needs this length: C0 80 decodes to 0, which is below 0x80, and is
  // refused as overlong.
  char32_t min = 0;
  if ((lead & 0xE0) == 0xC0) {
    size = 2, value = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    size = 3, value = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    size = 4, value = lead & 0x07, min = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  for (std::size_t i = 1; i < size; ++i) {
    // Only the lead byte is given up, so E2 82 41 reads as two bad characters followed by "A".
    if (!continuation(i)) return {0xFFFD, 1};
    value = (value << 6) | (byte(i) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not scalar values.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {0xFFFD, 1};
  return {value, size};
}

std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  while (!text.empty()) {
    text.remove_prefix(next_char(text).size);
    ++n;
  }
  return n;
}

std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < n && end < text.size(); ++i) end += next_char(text.substr(end)).size;
  return text.substr(0, end);
}

std::string unicode_lower(std::string_view text) {
  std::string out;
  // ICU turns malformed sequences into U+FFFD here, so bad bytes do not come back unchanged. The
  // root locale keeps "I" to "i" the same whatever the user's language is.
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string_view trim_unicode_space(std::string_view text) {
  while (!text.empty()) {
    Utf8Char c = next_char(text);
    if (!u_isUWhiteSpace(static_cast<UChar32>(c.value))) break;
    text.remove_prefix(c.size);
  }
  // From the end: step back over continuation bytes to the start of the last character.
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
           text.size() - start < 4)
      --start;
    Utf8Char c = next_char(text.substr(start));
    // The decoded character must end exactly where the text ends. Otherwise the last byte is a
    // stray one and stands as U+FFFD, which is not white space, so trimming stops.
    if (start + c.size != text.size()) c = {0xFFFD, 1}, start = text.size() - 1;
    if (!u_isUWhiteSpace(static_cast<UChar32>(c.value))) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace korvel::shortcuts
