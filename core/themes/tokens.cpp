#include "core/themes/tokens.hpp"

namespace korvel::themes {

std::optional<std::string> validate_theme_tokens(std::string_view name, std::string_view value) {
  bool name_ok = name.size() > 2 && name.starts_with("--");
  for (char c : name.substr(std::min<std::size_t>(2, name.size()))) {
    name_ok = name_ok && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '_' || c == '-');
  }
  if (!name_ok) {
    return "not a CSS custom-property name (expected `--` followed by [A-Za-z0-9_-])";
  }
  // A line break or other control character would end the declaration in the page's CSS.
  for (char c : value) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      return "not a single-line CSS value (control characters are not allowed)";
    }
  }
  return std::nullopt;
}

}  // namespace korvel::themes
