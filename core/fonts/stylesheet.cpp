/*
 * Reads a Google Fonts stylesheet into a list of faces and accepts it only as a whole: one face
 * that breaks a rule fails the sheet. The text is cut at each @font-face, declarations are pulled
 * out of the rule body by name, and the URL in `src` is parsed, normalised and then checked
 * against the allowed file host. That order matters, because the host check compares exact
 * lower-case text. The trimming and declaration helpers do plain text scanning, not full CSS
 * parsing.
 */
#include "core/fonts/stylesheet.hpp"

#include <unicode/uchar.h>

#include <algorithm>

#include <boost/url/parse.hpp>

#include "core/base/json_string.hpp"
#include "core/fonts/cache.hpp"

namespace korvel::fonts {
namespace {

// Bridges Boost's string types to std::string_view. The result borrows the characters, so it must
// not outlive the URL it came from.
template <class S>
std::string_view sv(const S& s) {
  return std::string_view(s.data(), s.size());
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string ascii_lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lowered(a) == ascii_lowered(b);
}

// Removes one layer of quotes, and only when both ends match; a lone quote character is returned
// as it is.
std::string unquote(std::string value) {
  if (value.size() >= 2 && ((value.front() == '"' && value.back() == '"') ||
                            (value.front() == '\'' && value.back() == '\'')))
    return value.substr(1, value.size() - 2);
  return value;
}

}  // namespace

std::string trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  // Walk code points from the front, then from the back.
  while (begin < end) {
    std::uint32_t cp = 0;
    std::size_t n = base::decode_utf8(text.substr(begin), cp);
    // A zero length means the bytes did not decode, and trimming stops there so that malformed
    // text is kept.
    if (n == 0 || !u_isUWhiteSpace(static_cast<UChar32>(cp))) break;
    begin += n;
  }
  while (end > begin) {
    // Steps back over continuation bytes (10xxxxxx) to the start of the last code point. For a
    // trailing no-break space, C2 A0, it moves from A0 to C2.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::uint32_t cp = 0;
    std::size_t n = base::decode_utf8(text.substr(start, end - start), cp);
    // The decoded length must cover exactly the bytes up to `end`; otherwise the tail is not one
    // whole code point and stays.
    if (n != end - start || !u_isUWhiteSpace(static_cast<UChar32>(cp))) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

// Property names match without regard to ASCII case and the first match wins. A property that is
// present but blank gives an empty string, distinct from nullopt for an absent one.
std::optional<std::string> css_declaration_value(std::string_view body, std::string_view property) {
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t semi = body.find(';', start);
    std::string_view piece =
        body.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
    // Only the first colon separates name from value, so the one after "https" in a `src` value
    // stays in the value.
    if (auto colon = piece.find(':'); colon != std::string_view::npos) {
      if (ascii_iequals(trim_white_space(piece.substr(0, colon)), property))
        return trim_white_space(piece.substr(colon + 1));
    }
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  return std::nullopt;
}

std::expected<boost::urls::url, std::string> parse_web_url(std::string_view text) {
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return std::unexpected(parsed.error().message());
  // Makes an owning copy; the parse result only views `text`, which may be a short-lived string.
  boost::urls::url url(*parsed);
  url.normalize_scheme();
  url.normalize_authority();
  if (url.has_authority() && url.host_type() == boost::urls::host_type::name)
    url.set_encoded_host(ascii_lowered(sv(url.encoded_host())));
  // An explicit default port is dropped, so URLs with and without ":443" end up the same.
  if (sv(url.scheme()) == "https" && url.has_port() && sv(url.port()) == "443") url.remove_port();
  return url;
}

// Expects a URL normalised by parse_web_url, as scheme and host are compared case-sensitively.
// User information is refused along with any port but 443.
std::expected<void, FontError> check_google_url(boost::urls::url_view url, std::string_view host) {
  bool ok = sv(url.scheme()) == "https" && url.has_authority() && sv(url.encoded_host()) == host &&
            url.encoded_user().empty() && !url.has_password() &&
            (!url.has_port() || sv(url.port()) == "443");
  if (!ok) return std::unexpected(FontError::of("font request left the allowlisted Google host"));
  return {};
}

std::expected<std::vector<StylesheetFace>, FontError> parse_font_stylesheet(
    std::string_view text, std::string_view family) {
  constexpr std::string_view kAt = "@font-face";
  auto fail = [](std::string m) { return std::unexpected(FontError::of(std::move(m))); };
  std::vector<StylesheetFace> faces;
  std::size_t at = text.find(kAt);
  while (at != std::string_view::npos) {
    std::size_t from = at + kAt.size();
    std::size_t next = text.find(kAt, from);
    // Each piece ends where the next @font-face begins, so a rule missing its closing brace is
    // reported rather than borrowing the brace of the rule after it.
    std::string_view piece =
        text.substr(from, next == std::string_view::npos ? std::string_view::npos : next - from);
    // Advanced before the checks below, because the `continue` for a piece without a brace would
    // otherwise loop forever.
    at = next;
    std::size_t open = piece.find('{');
    if (open == std::string_view::npos) continue;
    std::size_t close = piece.find('}', open + 1);
    if (close == std::string_view::npos)
      return fail("font stylesheet contains an unterminated rule");
    std::string_view body = piece.substr(open + 1, close - open - 1);

    auto family_value = css_declaration_value(body, "font-family");
    if (!family_value) return fail("font face has no family");
    // The family must match exactly, including case, once its quotes are removed.
    if (unquote(*family_value) != family)
      return fail("font stylesheet returned a different family");
    auto style = css_declaration_value(body, "font-style");
    if (!style) return fail("font face has no style");
    if (*style != "normal" && *style != "italic")
      return fail("font stylesheet returned an unsupported style");
    auto weight = css_declaration_value(body, "font-weight");
    if (!weight) return fail("font face has no weight");
    if (auto w = check_font_weight(*weight); !w) return fail(w.error());
    auto src = css_declaration_value(body, "src");
    if (!src) return fail("font face has no source");
    // The lower-cased copy serves only the format test; the URL is cut from the original because
    // its path is case-sensitive.
    std::string lowered = ascii_lowered(*src);
    if (lowered.find("format('woff2')") == std::string::npos &&
        lowered.find("format(\"woff2\")") == std::string::npos)
      return fail("font stylesheet returned a non-WOFF2 face");
    // The offset 4 is the length of "url(". A missing "url(" and a missing ")" both leave
    // `url_end` at npos, so one test covers them.
    std::size_t url_at = src->find("url(");
    std::size_t url_end =
        url_at == std::string::npos ? std::string::npos : src->find(')', url_at + 4);
    if (url_end == std::string::npos) return fail("font face has no usable URL");
    std::string url_text = unquote(trim_white_space(src->substr(url_at + 4, url_end - url_at - 4)));
    auto url = parse_web_url(url_text);
    if (!url) return std::unexpected(FontError::caused("font face URL is invalid", url.error()));
    if (auto c = check_google_url(*url, kGoogleFontsFileHost); !c)
      return std::unexpected(c.error());
    if (url->has_query() || url->has_fragment() || !sv(url->encoded_path()).ends_with(".woff2"))
      return fail("font face URL is not a canonical WOFF2 asset");
    // unicode-range is the one optional declaration: when absent, the face is stored with nullopt.
    faces.push_back({std::move(*url), std::move(*style), std::move(*weight),
                     css_declaration_value(body, "unicode-range")});
    // Checked after each addition, so exactly kMaxFaces faces pass and the next one stops the
    // parse at once.
    if (faces.size() > kMaxFaces) return fail("font stylesheet returned too many faces");
  }
  // Reached with no faces when the text is empty or has no @font-face rule with a body.
  if (faces.empty()) return fail("font stylesheet contained no usable WOFF2 faces");
  return faces;
}

}  // namespace korvel::fonts
