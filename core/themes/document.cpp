/*
 * Turns theme text into a ThemeDocument and back, and checks each part on the way.
 * parse_theme_document sorts the members into tokens, meta and settings, hands each to its own
 * check and gathers the messages; one message is enough to refuse the whole text. Settings are
 * checked by applying them to a default config, so the rules for their values stay in the config
 * code. serialize_theme_document sends its own output through the same reader before returning it.
 * ThemeError carries the failures of both directions and builds the sentence for each kind.
 */
#include "core/themes/document.hpp"

#include <nlohmann/json.hpp>

#include "core/config/path.hpp"
#include "core/theme_contract/validate.hpp"

namespace korvel::themes {

// The count is part of the type and stands in the header too, so a new path needs both raised. A
// count larger than the list would leave empty entries at the end.
const std::array<std::string_view, 24> ALLOWED_THEME_SETTINGS = {
    "zOrder",
    "layout.position",
    "layout.variant",
    "layout.dividerRatio",
    "layout.primaryZone",
    "layout.width",
    "layout.maxWidth",
    "layout.margin",
    "layout.behavior",
    "layout.yieldToFullscreen",
    "appearance.barChrome",
    "appearance.tileChrome",
    "appearance.shortcutAlign",
    "appearance.pluginAlign",
    "appearance.pluginAccent",
    "effects.hoverMagnify.enabled",
    "effects.hoverMagnify.scale",
    "effects.hoverMagnify.neighbors",
    "effects.hoverPeek.enabled",
    "effects.hoverPeek.delayMs",
    "popups.position",
    "shortcuts.labels",
    "shortcuts.iconSize",
    "shortcuts.labelSize",
};

namespace {

// Written by hand for the refusal message and not built from the array above, so the two must be
// changed together.
constexpr std::string_view kAllowedSummary =
    "layout.* except layout.monitor, appearance.barChrome/tileChrome/shortcutAlign/pluginAlign/"
    "pluginAccent, effects.*, shortcuts.labels/iconSize/labelSize, zOrder, popups.position "
    "(tokens belong in the theme's top-level --kv-* map, never appearance.tokens)";
constexpr std::size_t kMaxMetaChars = 200;

// Counts Unicode scalar values and refuses C0 and C1 control characters.
bool plain_meta_text(std::string_view s) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Unsigned, because with a signed char every byte from 0x80 up would be negative and be
    // refused by the < 0x20 test.
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return false;
    // U+0080 to U+009F are the byte pairs C2 80 to C2 9F. The second byte has to be looked at,
    // since C2 A9 is the printable U+00A9.
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9F)
      return false;
    // Continuation bytes have the form 10xxxxxx and are skipped, so "é" (C3 A9) counts once and
    // 200 of them fit the limit with 400 bytes.
    if ((c & 0xC0) != 0x80) ++chars;
  }
  return chars >= 1 && chars <= kMaxMetaChars;
}

// A name that matches none of the tests gives description, so callers must pass only names from
// kMetaFields, and a new field needs its own branch here.
std::optional<std::string>* meta_field(ThemeMeta& meta, std::string_view field) {
  if (field == "name") return &meta.name;
  if (field == "author") return &meta.author;
  if (field == "version") return &meta.version;
  return &meta.description;
}

constexpr std::array<std::string_view, 4> kMetaFields = {"name", "author", "version",
                                                         "description"};

}  // namespace

// Whole paths only: "layout" is refused though paths below it are allowed, so a block cannot
// replace a whole section at once.
bool is_allowed_theme_setting(std::string_view path) {
  for (auto p : ALLOWED_THEME_SETTINGS) {
    if (p == path) return true;
  }
  return false;
}

// Plain range checks, so the locale plays no part and a valid name never holds a dot, a slash or a
// capital letter.
bool is_theme_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// Absent fields are left out and not written as null, because validate_theme_meta refuses a null
// field and the text would not read back.
nlohmann::json ThemeMeta::to_json_value() const {
  nlohmann::json out = nlohmann::json::object();
  if (name) out["name"] = *name;
  if (author) out["author"] = *author;
  if (version) out["version"] = *version;
  if (description) out["description"] = *description;
  return out;
}

std::string ThemeError::message() const {
  switch (kind) {
    case Kind::kInvalidName:
      return "theme name \"" + name + "\" must be non-empty and contain only [a-z0-9-]";
    case Kind::kBundledReadOnly: return "\"" + name + "\" is a compiled-in theme and read-only";
    case Kind::kExists: return "a theme named \"" + name + "\" already exists";
    case Kind::kNotFound: return text;
    case Kind::kInvalidDocument: {
      std::string out = "invalid theme document: ";
      for (std::size_t i = 0; i < messages.size(); ++i) {
        if (i) out += "; ";
        out += messages[i];
      }
      return out;
    }
    case Kind::kParse: return "invalid theme document " + path.string() + ": " + source;
    case Kind::kIo: return "cannot " + action + " " + path.string() + ": " + source;
    case Kind::kSerialize: return "cannot serialize " + what + ": " + source;
  }
  return {};
}

std::string ThemeError::debug_string() const {
  auto quoted = [](std::string_view s) { return nlohmann::json(std::string(s)).dump(); };
  switch (kind) {
    case Kind::kInvalidName: return "InvalidName(" + quoted(name) + ")";
    case Kind::kBundledReadOnly: return "BundledReadOnly(" + quoted(name) + ")";
    case Kind::kExists: return "Exists(" + quoted(name) + ")";
    case Kind::kNotFound: return "NotFound(" + quoted(text) + ")";
    case Kind::kInvalidDocument: return "InvalidDocument(" + nlohmann::json(messages).dump() + ")";
    case Kind::kParse:
      return "Parse { path: " + quoted(path.string()) + ", source: " + quoted(source) + " }";
    case Kind::kIo:
      return "Io { action: " + quoted(action) + ", path: " + quoted(path.string()) +
             ", source: " + quoted(source) + " }";
    case Kind::kSerialize:
      return "Serialize { what: " + quoted(what) + ", source: " + quoted(source) + " }";
  }
  return {};
}

ThemeError ThemeError::invalid_name(std::string name) {
  return {.kind = Kind::kInvalidName, .name = std::move(name)};
}
ThemeError ThemeError::bundled_read_only(std::string name) {
  return {.kind = Kind::kBundledReadOnly, .name = std::move(name)};
}
ThemeError ThemeError::exists(std::string name) {
  return {.kind = Kind::kExists, .name = std::move(name)};
}
ThemeError ThemeError::not_found(std::string text) {
  return {.kind = Kind::kNotFound, .text = std::move(text)};
}
ThemeError ThemeError::invalid_document(std::vector<std::string> messages) {
  return {.kind = Kind::kInvalidDocument, .messages = std::move(messages)};
}
ThemeError ThemeError::parse(std::filesystem::path path, std::string source) {
  return {.kind = Kind::kParse, .path = std::move(path), .source = std::move(source)};
}
ThemeError ThemeError::io(std::string action, std::filesystem::path path, std::string source) {
  // Designated initializers must follow the order of the fields in ThemeError, so path stands
  // before action although the parameters come the other way round.
  return {.kind = Kind::kIo,
          .path = std::move(path),
          .action = std::move(action),
          .source = std::move(source)};
}
ThemeError ThemeError::serialize(std::string what, std::string source) {
  return {.kind = Kind::kSerialize, .what = std::move(what), .source = std::move(source)};
}

std::expected<ThemeMeta, std::vector<std::string>> validate_theme_meta(const nlohmann::json& v) {
  if (!v.is_object())
    return std::unexpected(
        std::vector<std::string>{"\"meta\" must be a JSON object of string fields"});
  ThemeMeta meta;
  std::vector<std::string> messages;
  // Goes on after a bad field so that one pass reports them all. Fields outside kMetaFields are
  // never looked at, so {"license": 5} passes.
  for (auto field : kMetaFields) {
    auto it = v.find(field);
    if (it == v.end()) continue;
    if (it->is_string() && plain_meta_text(it->get_ref<const std::string&>())) {
      *meta_field(meta, field) = it->get<std::string>();
    } else {
      messages.push_back("meta." + std::string(field) + " must be a plain string of 1-" +
                         std::to_string(kMaxMetaChars) + " characters");
    }
  }
  if (!messages.empty()) return std::unexpected(std::move(messages));
  return meta;
}

std::expected<ThemeSettings, std::string> check_settings_object(const nlohmann::json& v) {
  if (v.is_object()) {
    ThemeSettings block;
    // Keys and values are taken over unchecked; apply_theme_settings judges them.
    for (const auto& [path, value] : v.items()) block.emplace(path, json::Value(value));
    return block;
  }
  if (v.is_string()) {
    // A string that itself holds an object, such as "{}", gets a message naming that mistake; "x"
    // falls through to the general one.
    auto inner = json::parse_tree(v.get_ref<const std::string&>());
    if (inner && inner->is_object())
      return std::unexpected(
          std::string("`settings` arrived as a JSON-encoded string; pass a real JSON object"));
  }
  return std::unexpected(
      std::string("`settings` must be a JSON object mapping dotted config paths to values"));
}

std::expected<ThemeDocument, std::vector<std::string>> parse_theme_document(std::string_view text) {
  auto tree = json::parse_tree(text);
  if (!tree) return std::unexpected(std::vector<std::string>{"not a JSON object: " + tree.error()});
  if (!tree->is_object()) {
    return std::unexpected(
        std::vector<std::string>{"not a JSON object: found " + json::describe(*tree)});
  }
  ThemeDocument doc;
  std::vector<std::string> messages;
  // The JSON object iterates by key, and "--" sorts before "meta" and "settings", which fixes the
  // order of the messages whatever the order in the text.
  for (const auto& [key, value] : tree->items()) {
    if (key == "meta") {
      auto meta = validate_theme_meta(value);
      if (meta)
        doc.meta = std::move(*meta);
      else
        messages.insert(messages.end(), meta.error().begin(), meta.error().end());
    } else if (key == "settings") {
      auto block = check_settings_object(value);
      if (!block) {
        messages.push_back(block.error());
        continue;
      }
      // A trial run: the changed config is thrown away and only the messages count.
      auto applied = settings::apply_theme_settings(config::default_config(), *block);
      messages.insert(messages.end(), applied.second.begin(), applied.second.end());
      // Stored even after refusals; the messages then keep the document from being returned.
      doc.settings = std::move(*block);
    } else if (key.size() >= 2 && key.starts_with("--")) {
      if (!value.is_string()) {
        messages.push_back("token \"" + key + "\" must have a string value");
        continue;
      }
      const auto& v = value.get_ref<const std::string&>();
      if (auto reason = theme_contract::validate_theme_tokens(key, v))
        messages.push_back("invalid token \"" + key + "\": " + *reason);
      else
        doc.tokens.emplace(key, v);
    }
  }
  if (!messages.empty()) return std::unexpected(std::move(messages));
  return doc;
}

namespace settings {

std::pair<config::KorvelConfig, std::vector<std::string>> apply_theme_settings(
    const config::KorvelConfig& current, const ThemeSettings& block) {
  config::KorvelConfig next = current;
  std::vector<std::string> messages;
  for (const auto& [path, value] : block) {
    if (!is_allowed_theme_setting(path)) {
      messages.push_back("theme setting \"" + path + "\" is not allowed (themes may set: " +
                         std::string(kAllowedSummary) + ")");
      // The refused entry leaves `next` as the earlier ones made it, and the rest of the block is
      // still tried.
      continue;
    }
    auto changed = config::set_config_path(next, path, value.tree());
    if (!changed) {
      messages.push_back("theme setting \"" + path +
                         "\": " + config::config_path_error_message(changed.error()));
      continue;
    }
    next = std::move(*changed);
  }
  return {std::move(next), std::move(messages)};
}

}  // namespace settings

namespace io {

std::expected<std::string, ThemeError> serialize_theme_document(const ThemeDocument& document) {
  nlohmann::json tree = nlohmann::json::object();
  for (const auto& [name, value] : document.tokens) tree[name] = value;
  // An empty block is left out, so a document read from {"settings": {}} is written without it.
  if (!document.settings.empty()) {
    nlohmann::json block = nlohmann::json::object();
    for (const auto& [path, value] : document.settings) block[path] = value.tree();
    tree["settings"] = std::move(block);
  }
  if (!document.meta.empty()) {
    try {
      tree["meta"] = document.meta.to_json_value();
    } catch (const nlohmann::json::exception& e) {
      return std::unexpected(ThemeError::serialize("theme metadata", e.what()));
    }
  }
  std::string text;
  try {
    // Strict: text that is not UTF-8 cannot be written as a JSON string.
    text = tree.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(ThemeError::serialize("theme", e.what()));
  }
  text += '\n';
  // Catches documents put together in memory, whose parts may never have passed the reader; a
  // token "--kv-nope" is refused here as kInvalidDocument.
  auto reread = parse_theme_document(text);
  if (!reread) return std::unexpected(ThemeError::invalid_document(std::move(reread).error()));
  return text;
}

}  // namespace io

}  // namespace korvel::themes
