// The error of the Google font download and its parts: one message, and the causes that led
// to it from the outermost to the innermost (a file-system error, the HTTP client's words,
// the URL parser's reason).
#pragma once

#include <string>
#include <vector>

namespace korvel::fonts {

struct FontError {
  std::string message;
  std::vector<std::string> causes;

  static FontError of(std::string message) { return FontError{std::move(message), {}}; }
  static FontError caused(std::string message, std::string cause) {
    return FontError{std::move(message), {std::move(cause)}};
  }
  // The messages from the outermost to the innermost, joined by ": ".
  std::string chain() const {
    std::string out = message;
    for (const auto& c : causes) out += ": " + c;
    return out;
  }
  bool operator==(const FontError&) const = default;
};

}  // namespace korvel::fonts
