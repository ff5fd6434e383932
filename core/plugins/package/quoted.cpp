/*
 * Builds the quoted form one code point at a time: decode, then append a short escape, a hex
 * escape or the original bytes. The short escapes are matched first, since tab, line feed and NUL
 * also count as invisible.
 */
#include "core/plugins/package/quoted.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "core/base/json_string.hpp"

namespace korvel::plugins {

namespace {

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
    auto n = base::decode_utf8(text, cp);
    // Zero means the front byte starts no valid sequence. Dropping just that byte keeps the loop
    // moving, and two bad bytes give two escapes.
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
