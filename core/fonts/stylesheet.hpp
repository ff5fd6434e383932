// A small, strict reader of the css2 stylesheets Google Fonts answers: `@font-face` rules
// found by substring search, no CSS engine. One rule that is not what it expects rejects the
// whole family.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

#include "core/fonts/font_error.hpp"

namespace korvel::fonts {

// The two hosts korvel contacts for Google Fonts.
inline constexpr std::string_view kGoogleFontsCssHost = "fonts.googleapis.com";
inline constexpr std::string_view kGoogleFontsFileHost = "fonts.gstatic.com";

struct StylesheetFace {
  boost::urls::url url;  // https on the file host, a path ending ".woff2"
  std::string style;     // "normal" or "italic"
  std::string weight;    // as written, trimmed
  std::optional<std::string> unicode_range;
};

// The faces of `text` in stylesheet order (at most 1024), or the first problem.
[[nodiscard]] std::expected<std::vector<StylesheetFace>, FontError> parse_font_stylesheet(
    std::string_view text, std::string_view family);

// The trimmed value of the first `property` declaration of a rule body (the name compared
// without ASCII case), or none.
std::optional<std::string> css_declaration_value(std::string_view body, std::string_view property);

// https, exactly `host` (as the parser lower-cased it), no user name or password, no port
// other than 443; otherwise "font request left the allowlisted Google host".
[[nodiscard]] std::expected<void, FontError> check_google_url(boost::urls::url_view url,
                                                              std::string_view host);

// Parses an absolute URL the way browsers do for what these hosts send: the scheme and host
// lower-cased, the default https port dropped. The parser's reason on failure.
[[nodiscard]] std::expected<boost::urls::url, std::string> parse_web_url(std::string_view text);

// Unicode White_Space trimmed from both ends.
std::string trim_white_space(std::string_view text);

}  // namespace korvel::fonts
