/*
 * Writes one value into the settings by a dotted path, working on a JSON tree instead of the typed
 * struct. set_config_path checks the root and the form of the value, turns the config into a tree,
 * walks to the parent of the last segment and assigns there. The tree is then read back into a
 * KorvelConfig, its font tokens are processed, and validation runs last. The first failure ends
 * the call with a ConfigPathError, whose message() builds its text from the fields that the kind
 * uses.
 */
#include "core/config/path.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "core/base/json_string.hpp"
#include "core/config/value_tree.hpp"
#include "core/fonts/stacks.hpp"
#include "core/json/document.hpp"

namespace korvel::config {

namespace {

// Matching is exact and case-sensitive, and the order shows in the refusal text. Keep the count
// equal to the names: a spare slot would be an empty view, and an empty path would then match it
// as a root.
constexpr std::array<std::string_view, 17> kRoots = {
    "zOrder",  "language",   "theme",  "themeExportDir", "pluginOrder",   "plugins",
    "mcp",     "rendering",  "layout", "shortcuts",      "pluginsHidden", "pluginsDeactivated",
    "effects", "appearance", "popups", "audio",          "settingsWindow"};

std::string json_quoted(std::string_view text) {
  std::string out;
  base::append_json_string(out, text);
  return out;
}

// Length of the leading Unicode white space of UTF-8 text.
std::size_t leading_space(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    unsigned char c = b(0);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
      i += 1;
      continue;
    }
    std::uint32_t cp = 0;
    std::size_t len = 0;
    // Two and three bytes are enough, as no white space code point needs four. C2 A0 gives (0x02
    // << 6) | 0x20 = 0xA0, a no-break space. Four-byte leads, cut-off sequences and plain letters
    // leave len at 0 and end the scan.
    if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) {
      cp = ((c & 0x1F) << 6) | (b(1) & 0x3F);
      len = 2;
    } else if ((c & 0xF0) == 0xE0 && i + 2 < s.size()) {
      cp = ((c & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
      len = 3;
    }
    bool space = cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
                 cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
    if (len == 0 || !space) break;
    i += len;
  }
  return i;
}

ConfigPathError error(ConfigPathError::Kind kind, std::string_view path) {
  ConfigPathError e{kind, std::string(path), {}, {}, {}, {}, {}};
  return e;
}

}  // namespace

std::span<const std::string_view> settable_roots() { return kRoots; }

std::string ConfigPathError::message() const {
  using K = Kind;
  switch (kind) {
    case K::kUnknownRoot: {
      std::string roots;
      for (std::size_t i = 0; i < kRoots.size(); ++i) {
        if (i) roots += ", ";
        roots += kRoots[i];
      }
      return "config path \"" + path + "\" must start with one of: " + roots;
    }
    case K::kEmptySegment: return "config path \"" + path + "\" contains an empty segment";
    case K::kNotAnObject: return "\"" + segment + "\" in \"" + path + "\" is not an object";
    case K::kNoValue: return "no value at \"" + segment + "\" in config path \"" + path + "\"";
    case K::kJsonEncodedString:
      return "value for \"" + path +
             "\" arrived as a JSON-encoded string; pass the JSON object/array itself, not its "
             "string form";
    // Read-back and validation failures share one text, so only the kind tells them apart.
    case K::kRejected:
    case K::kInvalid: return "value for \"" + path + "\" was rejected: " + source;
    case K::kInvalidToken:
      return "appearance.tokens entry " + json_quoted(name) + " = " + json_quoted(value) +
             " is invalid: " + reason;
    case K::kThemeNotInstalled:
      return "theme \"" + name +
             "\" is not installed; create it with theme_write/import or choose an installed "
             "theme";
    case K::kSerializeFailed: return "cannot serialize config: " + source;
  }
  return source;
}

std::string config_path_error_message(const ConfigPathError& error) { return error.message(); }

std::expected<KorvelConfig, ConfigPathError> set_config_path(const KorvelConfig& config,
                                                             std::string_view path,
                                                             nlohmann::json value) {
  using K = ConfigPathError::Kind;
  // Without a dot, find gives npos and substr keeps the whole path, so "theme" is its own root.
  auto root = path.substr(0, path.find('.'));
  if (std::find(kRoots.begin(), kRoots.end(), root) == kRoots.end()) {
    return std::unexpected(error(K::kUnknownRoot, path));
  }

  // Agents sometimes send an object or array as its JSON text; refuse that rather than
  // store a string where a structure was meant.
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    auto rest = std::string_view(s).substr(leading_space(s));
    // A cheap look at the first visible character saves parsing ordinary strings. The parser then
    // gets the untrimmed text, so "[1] and more" does not parse and goes on as a plain string.
    if (!rest.empty() && (rest.front() == '{' || rest.front() == '[')) {
      auto doc = json::parse_document(s);
      if (doc && doc->is_container()) return std::unexpected(error(K::kJsonEncodedString, path));
    }
  }

  auto tree = config_to_value(config);
  if (!tree) {
    auto e = error(K::kSerializeFailed, path);
    e.source = std::move(tree).error();
    return std::unexpected(std::move(e));
  }

  // Decided once for the whole path. Elsewhere a missing group is an error, so a misspelt name is
  // reported instead of created.
  bool free_form = root == "plugins" || path.starts_with("audio.plugins.");

  std::vector<std::string_view> segments;
  for (std::size_t start = 0;;) {
    auto dot = path.find('.', start);
    // A trailing dot adds an empty last segment: "layout." splits into "layout" and "", which the
    // next loop refuses.
    segments.push_back(path.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (auto s : segments) {
    if (s.empty()) return std::unexpected(error(K::kEmptySegment, path));
  }

  nlohmann::json* node = &*tree;
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    std::string key(segments[i]);
    if (!node->is_object()) {
      auto e = error(K::kNotAnObject, path);
      e.segment = key;
      return std::unexpected(std::move(e));
    }
    auto it = node->find(key);
    if (it == node->end()) {
      if (!free_form) {
        auto e = error(K::kNoValue, path);
        e.segment = key;
        return std::unexpected(std::move(e));
      }
      node = &((*node)[key] = nlohmann::json::object());
    } else {
      node = &*it;
    }
  }
  std::string last(segments.back());
  // The loop stops at the parent, so the parent's own type is checked here: in "layout.position.x"
  // the position is a string and "x" is reported. The last key is not looked up, so an unknown one
  // is inserted and then refused by the read-back.
  if (!node->is_object()) {
    auto e = error(K::kNotAnObject, path);
    e.segment = last;
    return std::unexpected(std::move(e));
  }
  (*node)[last] = std::move(value);

  auto next = config_from_value(*tree);
  if (!next) {
    auto e = error(K::kRejected, path);
    e.source = std::move(next).error();
    return std::unexpected(std::move(e));
  }
  // Must come before the checks, so that they cover the tokens as they will be returned.
  fonts::apply_font_sources(next->appearance.tokens);
  auto valid = validate_config(*next);
  if (!valid) {
    auto e = error(K::kInvalid, path);
    e.source = std::string(valid.error().message);
    return std::unexpected(std::move(e));
  }
  auto tokens = validate_appearance_tokens(*next);
  if (!tokens) {
    auto e = error(K::kInvalidToken, path);
    e.name = tokens.error().name;
    e.value = tokens.error().value;
    e.reason = tokens.error().reason;
    return std::unexpected(std::move(e));
  }
  return std::move(*next);
}

}  // namespace korvel::config
