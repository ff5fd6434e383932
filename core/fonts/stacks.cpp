/*
 * Turns font choices into CSS family lists and resolves the source tokens of a theme. A source
 * token is looked up in the catalog, and the row found there supplies the family, category and
 * pitch from which the stack is built. Validation reports a bad token as text, whereas applying
 * skips it silently, so callers that want an error must validate separately. The overloads without
 * a catalog argument load the compiled-in one only when a token needs it.
 */
#include "core/fonts/stacks.hpp"

#include <array>
#include <utility>

namespace korvel::fonts {
namespace {

// Keys must be lower-case, because the family name is lower-cased before the comparison. The
// stacks stay unquoted since CSS reads a quoted 'serif' as the name of a font, not as the generic
// keyword.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kGenericStacks = {{
    {"system-ui", "system-ui, sans-serif"},
    {"ui-sans-serif", "system-ui, sans-serif"},
    {"ui-rounded", "system-ui, sans-serif"},
    {"sans-serif", "sans-serif"},
    {"serif", "serif"},
    {"ui-serif", "ui-serif, serif"},
    {"monospace", "monospace"},
    {"ui-monospace", "ui-monospace, monospace"},
    {"cursive", "cursive"},
    {"fantasy", "fantasy"},
    {"math", "math"},
    {"fangsong", "fangsong"},
}};

// The flag wins over the category: a monospaced family filed under kSerif still falls back to
// monospace. Display faces have no generic of their own here and share the sans-serif fallback.
std::string_view fallback(FontCategory category, bool monospaced) {
  if (monospaced) return "ui-monospace, monospace";
  switch (category) {
    case FontCategory::kMonospace: return "ui-monospace, monospace";
    case FontCategory::kSerif: return "serif";
    case FontCategory::kHandwriting: return "cursive";
    case FontCategory::kSansSerif:
    case FontCategory::kDisplay: break;
  }
  return "system-ui, sans-serif";
}

// Appends `text` for a single-quoted CSS string.
// Control characters, C0 and C1 alike, would end or corrupt the declaration, so they become
// U+FFFD; an apostrophe or backslash is escaped.
void append_escaped(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      // These three bytes are U+FFFD in UTF-8.
      out += "\xEF\xBF\xBD";
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += "\xEF\xBF\xBD";
      // C1 controls take two bytes in UTF-8, C2 80 to C2 9F, so the second byte is skipped and the
      // pair yields one replacement. C2 A0, the no-break space, lies outside the range and is
      // copied unchanged.
      ++i;
    } else if (c == '\'' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(c);
    }
  }
}

// Every way of having no Google family gives nullptr, which the callers take as leave the slot
// alone.
const GoogleFont* google_row(const std::map<std::string, std::string>& tokens,
                             const std::string& source_token, const GoogleFontCatalog& catalog) {
  auto it = tokens.find(source_token);
  if (it == tokens.end()) return nullptr;
  std::string_view value = it->second;
  if (value.size() <= 6 || !value.starts_with("google:")) return nullptr;
  return catalog.find(value.substr(7));
}

}  // namespace

std::string font_family_stack(std::string_view family, FontCategory category, bool monospaced) {
  if (!family.empty()) {
    std::string lower(family);
    // ASCII folding is enough because the keywords are pure ASCII; the quoted form below uses the
    // original spelling.
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const auto& [keyword, stack] : kGenericStacks) {
      if (lower == keyword) return std::string(stack);
    }
  }
  // An empty family also arrives here and gives '' followed by the fallback.
  std::string out = "'";
  append_escaped(out, family);
  out += "', ";
  out += fallback(category, monospaced);
  return out;
}

std::optional<std::string> validate_font_source(std::string_view value,
                                                const GoogleFontCatalog& catalog) {
  if (value == "system") return std::nullopt;
  if (value.size() > 6 && value.starts_with("google:")) {
    auto id = value.substr(7);
    if (catalog.find(id)) return std::nullopt;
    return "unknown Google Fonts catalog id " + std::string(id) +
           "; choose an id returned by font_list";
  }
  return std::string("must be `system` or `google:<catalog-id>`");
}

std::optional<std::string> validate_font_source(std::string_view value) {
  // Answered before the catalog is loaded, so the common value costs no parsing.
  if (value == "system") return std::nullopt;
  return validate_font_source(value, load_google_font_catalog());
}

void apply_font_sources(std::map<std::string, std::string>& tokens,
                        const GoogleFontCatalog& catalog) {
  if (const auto* row = google_row(tokens, "--kv-font-sans-source", catalog))
    tokens["--kv-font-sans"] = font_family_stack(row->family, row->category, row->monospaced);
  // Passing true overrides the row's own flag, so a proportional family put in the mono slot still
  // gets "ui-monospace, monospace" after its name.
  if (const auto* row = google_row(tokens, "--kv-font-mono-source", catalog))
    tokens["--kv-font-mono"] = font_family_stack(row->family, row->category, true);
}

void apply_font_sources(std::map<std::string, std::string>& tokens) {
  // Only the prefix is tested, as a cheap gate; whether the id exists is settled by the overload
  // that takes the catalog.
  auto has_google = [&](const char* key) {
    auto it = tokens.find(key);
    return it != tokens.end() && it->second.starts_with("google:");
  };
  // Most maps use system fonts; they need not pay for parsing the catalog.
  if (!has_google("--kv-font-sans-source") && !has_google("--kv-font-mono-source")) return;
  apply_font_sources(tokens, load_google_font_catalog());
}

}  // namespace korvel::fonts
