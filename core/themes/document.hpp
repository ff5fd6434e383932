// Theme documents: the file form of one theme, a flat JSON object of CSS custom-property
// tokens with optional `meta` and `settings` blocks. Here live the strict reader that every
// document from outside passes, the checks of the two blocks, the settings a theme may
// carry, the canonical writer, and ThemeError, the error of every theme operation.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/config/model.hpp"
#include "core/json/value.hpp"

namespace korvel::themes {

using TokenMap = std::map<std::string, std::string>;
// A settings block: dotted settings path → JSON value, ordered by path.
using ThemeSettings = std::map<std::string, json::Value>;

struct ThemeMeta {
  std::optional<std::string> name;
  std::optional<std::string> author;
  std::optional<std::string> version;
  std::optional<std::string> description;

  bool empty() const { return !name && !author && !version && !description; }
  // An object of the present fields only.
  nlohmann::json to_json_value() const;
};

struct ThemeDocument {
  TokenMap tokens;
  ThemeSettings settings;  // empty: no settings block
  ThemeMeta meta;          // all absent: no meta block
};

// The 24 settings paths a theme may set, in the order a capture of the current settings
// takes them.
extern const std::array<std::string_view, 24> ALLOWED_THEME_SETTINGS;
bool is_allowed_theme_setting(std::string_view path);

struct ThemeError {
  enum class Kind : std::uint8_t {
    kInvalidName,
    kBundledReadOnly,
    kExists,
    kNotFound,
    kInvalidDocument,
    kParse,
    kIo,
    kSerialize,
  };
  Kind kind;
  std::string name;                   // kInvalidName, kBundledReadOnly, kExists
  std::string text;                   // kNotFound: the whole message
  std::vector<std::string> messages;  // kInvalidDocument
  std::filesystem::path path;         // kParse, kIo
  std::string action;                 // kIo: "read", "write", "replace", ...
  std::string what;                   // kSerialize: "theme", "theme metadata"
  std::string source;                 // kParse, kIo, kSerialize: the underlying error

  // The text command handlers and agent tools pass on unchanged, e.g.
  // "a theme named \"ocean\" already exists".
  std::string message() const;
  // The variant and its fields, for logs and test failures.
  std::string debug_string() const;

  static ThemeError invalid_name(std::string name);
  static ThemeError bundled_read_only(std::string name);
  static ThemeError exists(std::string name);
  static ThemeError not_found(std::string text);
  static ThemeError invalid_document(std::vector<std::string> messages);
  static ThemeError parse(std::filesystem::path path, std::string source);
  static ThemeError io(std::string action, std::filesystem::path path, std::string source);
  static ThemeError serialize(std::string what, std::string source);
};

// Theme names: not empty, only a-z, 0-9 and '-'.
bool is_theme_name(std::string_view name);

// Reads a whole document strictly: every bad token, meta field and setting is reported, in
// that order, and any report refuses the document. Members that are neither tokens ("--"
// followed by something), `meta` nor `settings` are ignored.
[[nodiscard]] std::expected<ThemeDocument, std::vector<std::string>> parse_theme_document(
    std::string_view text);
[[nodiscard]] std::expected<ThemeMeta, std::vector<std::string>> validate_theme_meta(
    const nlohmann::json& value);
[[nodiscard]] std::expected<ThemeSettings, std::string> check_settings_object(
    const nlohmann::json& value);

namespace settings {
// `config` with every allowed setting of `block` applied in path order, each on top of the
// earlier ones, and one message per refused path or value. `config` is not changed.
std::pair<config::KorvelConfig, std::vector<std::string>> apply_theme_settings(
    const config::KorvelConfig& config, const ThemeSettings& block);
}  // namespace settings

namespace io {
// The canonical text: members by key, two-space indents, one line feed at the end; re-read
// strictly before it is handed out, so no text leaves here that the reader would refuse.
[[nodiscard]] std::expected<std::string, ThemeError> serialize_theme_document(
    const ThemeDocument& document);
}  // namespace io

}  // namespace korvel::themes
