/*
 * Judges one theme token in stages and stops at the first failure, returning its reason. The name
 * and the plain shape of the value come first and apply to every token; names outside --kv- end
 * there. The rest are looked up in the census and the contract, whose entry then selects the font,
 * enumeration, opacity, hex-length or number-range check. The opacity check looks up the tokens a
 * value refers to in the same documents. The reference and colour-function scanners expect text
 * that was already unescaped, lower-cased or stripped of blanks, so their callers must prepare it.
 */
#include "core/theme_contract/validate.hpp"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/fonts/stacks.hpp"
#include "core/json/writer.hpp"

namespace korvel::theme_contract {
namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Zero, surrogates and values past U+10FFFF become U+FFFD, as CSS prescribes for escapes. Two-byte
// example: U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The value as the browser's CSS tokenizer reads it: "\75 rl(" is "url(" to the page, so
// the reference checks must look at the decoded text or an escape would slip past them.
std::string decode_css_escapes(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\' || i + 1 >= v.size()) {
      out += v[i];
      continue;
    }
    std::size_t j = i + 1;
    if (is_hex(v[j])) {
      char32_t cp = 0;
      std::size_t digits = 0;
      // CSS reads at most six hex digits. For `\75 rl(` the loop computes 7 * 16 + 5 = 117, which
      // is `u`.
      while (j < v.size() && digits < 6 && is_hex(v[j])) {
        char c = v[j];
        cp = cp * 16 + static_cast<char32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        ++j;
        ++digits;
      }
      // One blank after the digits ends the escape and belongs to it; without skipping it the
      // result would be `u rl(` and the search for `url(` would miss it.
      if (j < v.size() && (v[j] == ' ' || v[j] == '\t' || v[j] == '\n' || v[j] == '\f')) ++j;
      append_utf8(out, cp);
      i = j - 1;
    } else {
      out += v[j];
      i = j;
    }
  }
  return out;
}

// Unicode White_Space at the front of `s`: the ASCII ones, U+0085, U+00A0, U+1680,
// U+2000–U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
std::size_t white_space_length(std::string_view s) {
  if (s.empty()) return 0;
  // Plain char may be signed, so bytes from 0x80 up would compare as negative without the cast.
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (c == 0xE1 && s.size() >= 3 && b(1) == 0x9A && b(2) == 0x80) return 3;
  if (c == 0xE2 && s.size() >= 3) {
    if (b(1) == 0x80 && (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF)) return 3;
    if (b(1) == 0x81 && b(2) == 0x9F) return 3;
  }
  if (c == 0xE3 && s.size() >= 3 && b(1) == 0x80 && b(2) == 0x80) return 3;
  return 0;
}

// A suffix is cut only when a whole encoded character fills it: for a trailing C2 A0 the length 1
// try sees a lone A0 and fails, and length 2 matches.
std::string_view trim_white_space(std::string_view s) {
  while (auto n = white_space_length(s)) s.remove_prefix(n);
  // Trailing white space: try each encoded length from the end.
  for (bool again = true; again && !s.empty();) {
    again = false;
    for (std::size_t n : {1u, 2u, 3u}) {
      if (s.size() >= n && white_space_length(s.substr(s.size() - n)) == n) {
        s.remove_suffix(n);
        again = true;
        break;
      }
    }
  }
  return s;
}

bool remote_safe(std::string_view rest) {
  return rest.starts_with("data:") || rest.starts_with("https:");
}

// After "url(" or "src(": the reference, past white space and quotes, must be data: or https:.
bool reference_safe(std::string_view rest) {
  while (auto n = white_space_length(rest)) rest.remove_prefix(n);
  while (!rest.empty() && (rest.front() == '\'' || rest.front() == '"')) rest.remove_prefix(1);
  return remote_safe(rest);
}

// The text from `open` (just after a "(") to its matching ")", or the rest when unmatched.
std::string_view argument_list(std::string_view text, std::size_t open) {
  int depth = 1;
  for (std::size_t i = open; i < text.size(); ++i) {
    if (text[i] == '(') ++depth;
    if (text[i] == ')' && --depth == 0) return text.substr(open, i - open);
  }
  return text.substr(open);
}

// Inside image-set(): every quoted string is an image address. Addresses written as url()
// are checked by the url( scan.
bool image_set_safe(std::string_view args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    char q = args[i];
    if (q != '"' && q != '\'') continue;
    // An unclosed string runs to the end of the arguments and is still checked. Otherwise `i`
    // moves to the closing quote, so that quote is not taken for the start of another string.
    auto end = args.find(q, i + 1);
    auto body = args.substr(i + 1, end == std::string_view::npos ? end : end - i - 1);
    if (!remote_safe(body)) return false;
    if (end == std::string_view::npos) break;
    i = end;
  }
  return true;
}

bool references_safe(std::string_view lower) {
  for (std::string_view fn : {"url(", "src("}) {
    // Both names are four characters long, so the search resumes right after the parenthesis and
    // also finds references nested in the arguments.
    for (auto at = lower.find(fn); at != std::string_view::npos; at = lower.find(fn, at + 4)) {
      if (!reference_safe(lower.substr(at + fn.size()))) return false;
    }
  }
  // Also finds "-webkit-image-set(".
  constexpr std::string_view kImageSet = "image-set(";
  for (auto at = lower.find(kImageSet); at != std::string_view::npos;
       at = lower.find(kImageSet, at + kImageSet.size())) {
    if (!image_set_safe(argument_list(lower, at + kImageSet.size()))) return false;
  }
  return true;
}

// Reads a decimal number (sign, digits, fraction, exponent; inf, infinity and nan in any
// case) filling the whole text.
std::optional<double> read_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::string_view body = s;
  bool negative = false;
  // from_chars takes no leading plus, so the sign is handled here. The check further down refuses
  // a second sign, since from_chars would accept the minus in `+-1`.
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  auto word = ascii_lower(body);
  if (word == "inf" || word == "infinity")
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  if (word == "nan") return std::numeric_limits<double>::quiet_NaN();
  if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Out of range still reads as a number: huge magnitudes become infinite, tiny ones zero.
    std::string copy(body);
    value = std::strtod(copy.c_str(), nullptr);
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::string bound_text(double v) {
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  std::string text = json::format_double(v);
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return text;
}

// A missing or non-numeric member yields the fallback; the range check passes infinities, so that
// side stays unbounded.
double number_member(const nlohmann::json& allowed, const char* key, double fallback) {
  auto it = allowed.find(key);
  return it != allowed.end() && it->is_number() ? it->get<double>() : fallback;
}

// The alpha part of a colour function's argument list passes when it is 1 or 100%.
bool alpha_is_full(std::string_view part) {
  // The tolerance is scaled by 100 for the percent form. Text that is no number, such as
  // `var(--a)`, does not count as full, and neither does an alpha above 1.
  constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
  if (part.ends_with('%')) {
    auto n = read_number(part.substr(0, part.size() - 1));
    return n && std::fabs(*n - 100.0) <= kEpsilon * 100.0;
  }
  auto n = read_number(part);
  return n && std::fabs(*n - 1.0) <= kEpsilon;
}

// The matching ")" for the "(" before `open`, or npos.
std::size_t matching_paren(std::string_view text, std::size_t open) {
  int depth = 1;
  for (std::size_t i = open; i < text.size(); ++i) {
    if (text[i] == '(') ++depth;
    if (text[i] == ')' && --depth == 0) return i;
  }
  return std::string_view::npos;
}

// Expects text without blanks and in lower case. `rgba(0,0,0,.5)` has three top-level commas, so
// the part after the last one, `.5`, is the alpha and the function violates. An unclosed
// parenthesis also counts as a violation, because the alpha cannot be located.
bool colour_function_violates(std::string_view compact, std::string_view fn) {
  const bool comma_form = fn == "rgba(" || fn == "hsla(";
  for (auto at = compact.find(fn); at != std::string_view::npos; at = compact.find(fn, at + 1)) {
    auto open = at + fn.size();
    auto close = matching_paren(compact, open);
    if (close == std::string_view::npos) return true;
    auto args = compact.substr(open, close - open);
    if (args.empty()) continue;
    std::size_t slash = std::string_view::npos;
    std::size_t last_comma = std::string_view::npos;
    int commas = 0;
    int depth = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i] == '(') ++depth;
      if (args[i] == ')') --depth;
      // Separators inside nested functions belong to those, so only depth 0 counts.
      if (depth != 0) continue;
      if (args[i] == '/') slash = i;
      if (args[i] == ',') {
        ++commas;
        last_comma = i;
      }
    }
    std::optional<std::string_view> alpha;
    if (slash != std::string_view::npos)
      alpha = args.substr(slash + 1);
    else if (comma_form && commas > 2)
      alpha = args.substr(last_comma + 1);
    if (alpha && !alpha_is_full(*alpha)) return true;
  }
  return false;
}

// Internal census tokens are not searched, so a var() naming one is treated like an unknown token.
const nlohmann::json* token_entry(const TokenDocuments& docs, std::string_view name) {
  if (const auto* e = base_token_meta(*docs.contract, name)) return e;
  return census_token_meta(*docs.census, "publicComponentTokens", name);
}

// The view points into the JSON string, so the object must outlive it. A missing or non-string
// member reads as empty text.
std::string_view string_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>())
                                               : std::string_view();
}

}  // namespace

TokenRules compiled_token_rules() {
  return {compiled_documents(), &fonts::load_google_font_catalog()};
}

bool is_simple_css_value(std::string_view v) {
  if (v.empty()) return false;
  for (std::size_t i = 0; i < v.size(); ++i) {
    auto c = static_cast<unsigned char>(v[i]);
    if (c < 0x20 || c == 0x7F || c == ';' || c == '{' || c == '}') return false;
    // C1 controls, U+0080–U+009F, are encoded as C2 80 … C2 9F.
    if (c == 0xC2 && i + 1 < v.size()) {
      auto next = static_cast<unsigned char>(v[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  // Decoding comes before lowering because an escape can yield a capital: `\55RL(` becomes `URL(`
  // and then `url(`.
  return references_safe(ascii_lower(decode_css_escapes(v)));
}

bool opaque_rule_violated(std::string_view value, const TokenDocuments& documents) {
  // Blanks go and letters are lowered first, which lets the scans below match plain substrings and
  // read an alpha such as ` 100% ` without trimming.
  std::string compact;
  for (char c : value) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') continue;
    compact += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  std::string_view text = compact;
  if (text.find("transparent") != std::string_view::npos) return true;

  // The fourth of four digits, or the last two of eight, hold the alpha: `#fffe` violates and
  // `#ffff` does not. Other lengths carry no alpha and pass here.
  for (std::size_t at = text.find('#'); at != std::string_view::npos; at = text.find('#', at)) {
    std::size_t run = 0;
    while (at + 1 + run < text.size() && is_hex(text[at + 1 + run])) ++run;
    auto digits = text.substr(at + 1, run);
    if (run == 4 && digits[3] != 'f') return true;
    if (run == 8 && digits.substr(6) != "ff") return true;
    at += 1 + run;
  }

  // The parenthesis in the names keeps `rgb(` from matching inside `rgba(`. `lab(` also matches
  // inside `oklab(`, which only checks the same arguments twice.
  for (std::string_view fn : {"rgba(", "hsla(", "rgb(", "hsl(", "hwb(", "lab(", "lch(", "oklab(",
                              "oklch(", "color(", "device-cmyk(", "gray("}) {
    if (colour_function_violates(text, fn)) return true;
  }

  // Resolves a var() by its name, the part before the first top-level comma, then resumes past its
  // closing parenthesis. Hex and function colours in the fallback were already seen by the scans
  // above, so `var(--kv-text,#0000)` has failed before this point.
  for (std::size_t at = text.find("var("); at != std::string_view::npos;) {
    auto open = at + 4;
    auto close = matching_paren(text, open);
    if (close == std::string_view::npos) return true;
    auto args = text.substr(open, close - open);
    int depth = 0;
    std::size_t comma = args.size();
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i] == '(') ++depth;
      if (args[i] == ')') --depth;
      if (args[i] == ',' && depth == 0) {
        comma = i;
        break;
      }
    }
    const auto* entry = token_entry(documents, args.substr(0, comma));
    if (!entry || !entry->is_object()) return true;
    auto allowed = entry->find("allowed");
    // Opacity must be declared: an entry without `alpha` set to `opaque` counts as possibly
    // translucent.
    if (allowed == entry->end() || string_member(*allowed, "alpha") != "opaque") return true;
    at = text.find("var(", close + 1);
  }
  return false;
}

std::optional<std::string> validate_theme_tokens(std::string_view name, std::string_view value,
                                                 const TokenRules& rules) {
  bool name_ok = name.size() >= 3 && name.starts_with("--");
  for (char c : name.substr(std::min<std::size_t>(2, name.size()))) {
    name_ok = name_ok && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '_' || c == '-');
  }
  if (!name_ok) return "not a CSS custom-property name (expected `--` followed by [A-Za-z0-9_-])";
  if (!is_simple_css_value(value)) {
    return "not a simple CSS value (no control characters, `;`, `{`, `}`, or url() other than "
           "data:/https:)";
  }
  // Tokens outside the reserved prefix get only the name and value checks.
  if (!name.starts_with("--kv-")) return std::nullopt;

  const auto& docs = rules.documents;
  if (census_token_meta(*docs.census, "internalTokens", name))
    return "is internal runtime state/geometry and cannot be themed";
  const nlohmann::json* entry = base_token_meta(*docs.contract, name);
  if (!entry) {
    entry = census_token_meta(*docs.census, "publicComponentTokens", name);
    if (!entry) {
      return "is not a known public --kv-* token; use a non-kv extension namespace for plugin "
             "tokens";
    }
    // For an entry that is no object, end() is only a placeholder: the test below short-circuits
    // before comparing it. A missing `themeable` refuses the token just like false.
    auto themeable = entry->is_object() ? entry->find("themeable") : entry->end();
    if (!entry->is_object() || themeable == entry->end() || *themeable != true)
      return "is component-local and cannot be set by a theme; set it on the component's style";
  }

  if (name == "--kv-font-sans-source" || name == "--kv-font-mono-source")
    return fonts::validate_font_source(value, *rules.catalog);

  // An empty object takes the place of missing rules, so the lookups below need no null test.
  static const nlohmann::json kNoRule = nlohmann::json::object();
  const nlohmann::json* allowed = &kNoRule;
  if (entry->is_object()) {
    auto it = entry->find("allowed");
    if (it != entry->end() && it->is_object()) allowed = &*it;
  }

  // A list of values is final: an exact match accepts and anything else is refused, so `Dark` and
  // ` dark` both fail against `dark`.
  if (auto values = allowed->find("values"); values != allowed->end() && values->is_array()) {
    std::string list;
    for (const auto& v : *values) {
      if (!v.is_string()) continue;
      if (v.get_ref<const std::string&>() == value) return std::nullopt;
      if (!list.empty()) list += " | ";
      list += v.get_ref<const std::string&>();
    }
    return "must be one of: " + list;
  }

  if (string_member(*allowed, "alpha") == "opaque" && opaque_rule_violated(value, docs)) {
    return "must be opaque, including all var() dependencies; use --kv-bar-opacity for bar, "
           "tile, and inner alpha or --kv-flyout-opacity for flyout alpha";
  }

  auto type = string_member(*entry, "type");
  // A hex colour of another length is no colour at all: the browser drops the declaration
  // that uses it, and the surface it paints shows nothing.
  if (type == "color" || type == "gradient" || type == "shadow") {
    for (std::size_t at = value.find('#'); at != std::string_view::npos;
         at = value.find('#', at + 1)) {
      std::size_t run = 0;
      while (at + 1 + run < value.size() && is_hex(value[at + 1 + run])) ++run;
      // `#abcdefg` has a run of six, but the `g` continues the word, so the length alone would let
      // it through.
      const bool word_goes_on = at + 1 + run < value.size() &&
                                (std::isalnum(static_cast<unsigned char>(value[at + 1 + run])) ||
                                 value[at + 1 + run] == '-' || value[at + 1 + run] == '_');
      if ((run != 3 && run != 4 && run != 6 && run != 8) || word_goes_on) {
        std::size_t end = at + 1 + run;
        while (end < value.size() && value[end] != ' ' && value[end] != ',' && value[end] != ')')
          ++end;
        return "has `" + std::string(value.substr(at, end - at)) +
               "`, which is no hex colour; write it with 3, 4, 6 or 8 hex digits";
      }
    }
  }
  if (type != "percentage" && type != "number") return std::nullopt;
  const bool percent = type == "percentage";
  std::string_view number_text = value;
  std::optional<double> number;
  // Only the final character may be the percent sign. ` 50 %` loses it and is trimmed to 50, while
  // `50% ` leaves the number empty and is refused.
  if (!percent || number_text.ends_with('%')) {
    if (percent) number_text.remove_suffix(1);
    number = read_number(trim_white_space(number_text));
  }
  if (!number) return "must be a \"" + std::string(type) + "\"";
  double lo = number_member(*allowed, "minimum", -std::numeric_limits<double>::infinity());
  double hi = number_member(*allowed, "maximum", std::numeric_limits<double>::infinity());
  // NaN fails both comparisons and so ends in the range message even when both bounds are
  // infinite.
  if (lo <= *number && *number <= hi) return std::nullopt;
  std::string unit = percent ? "%" : "";
  return "must be between " + bound_text(lo) + unit + " and " + bound_text(hi) + unit;
}

std::optional<std::string> validate_theme_tokens(std::string_view name, std::string_view value) {
  return validate_theme_tokens(name, value, compiled_token_rules());
}

}  // namespace korvel::theme_contract
