/*
 * Puts text in double quotes and escapes what a reader could not see or could misread. The text is
 * taken one UTF-8 sequence at a time: decode measures it, invisible classifies it, and quoted_text
 * copies or escapes it.
 */
#include "core/plugins/quoted.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace korvel::plugins {

namespace {

// Decodes the UTF-8 sequence at the start of `s`; returns its length, or 0 when invalid.
std::size_t decode(std::string_view s, std::uint32_t& cp) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // Reads the first byte unconditionally, so the text must not be empty.
  unsigned char c = b(0);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t len;
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  // Smallest code point that needs each length, indexed by that length. It rejects overlong forms:
  // C0 AF decodes to 0x2F, below 0x80. Surrogates are refused as well.
  static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Characters that print nothing visible: controls and the formatting characters that can
// hide or reorder text.
bool invisible(std::uint32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  if (cp == 0xAD || cp == 0x61C || cp == 0x180E || cp == 0xFEFF) return true;
  if (cp >= 0x200B && cp <= 0x200F) return true;
  if (cp >= 0x2028 && cp <= 0x202E) return true;
  if (cp >= 0x2060 && cp <= 0x206F) return true;
  if (cp >= 0xFFF9 && cp <= 0xFFFB) return true;
  return false;
}

}  // namespace

std::string quoted_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  while (!text.empty()) {
    std::uint32_t cp = 0;
    auto n = decode(text, cp);
    // Skips one byte only, so decoding picks up again at the next valid character: E2 82 41 gives
    // two replacements and then A.
    if (n == 0) {
      out += "\\u{fffd}";
      text.remove_prefix(1);
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (invisible(cp)) {
          out += fmt::format("\\u{{{:x}}}", cp);
        } else {
          out.append(text.substr(0, n));
        }
    }
    text.remove_prefix(n);
  }
  out.push_back('"');
  return out;
}

}  // namespace korvel::plugins
