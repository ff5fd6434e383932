// The user's persisted settings: `KorvelConfig`, 18 sections stored as `config.json` in the
// data root; their defaults, equality, checks, file text and the file itself.
//
// The value is plain data: copying copies everything, and it can be used on any thread.
// The one current value of the process lives in the settings service (watcher.hpp).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/appearance.hpp"
#include "core/config/audio.hpp"
#include "core/config/sections.hpp"
#include "core/json/value.hpp"

namespace korvel::config {

enum class ZOrder : std::uint8_t { kTop, kBottom };
enum class RenderingMode : std::uint8_t { kAuto, kNative, kSoftware };

// Read at start-up only.
struct McpConfig {
  bool enabled = true;
  std::uint16_t port = 7627;
};

// Last geometry of the settings window, in CSS pixels; no position opens it centred.
struct SettingsWindowConfig {
  std::uint32_t width = 960;
  std::uint32_t height = 680;
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
};

struct KorvelConfig {
  LayoutConfig layout;
  ZOrder z_order = ZOrder::kTop;
  std::string language = "en";
  std::string theme = "default";
  std::string theme_export_dir;  // empty: the standard export folder
  AppearanceConfig appearance;
  std::vector<std::string> plugin_order;
  std::vector<std::string> plugins_hidden;
  std::vector<std::string> plugins_deactivated;
  ShortcutsConfig shortcuts;
  EffectsConfig effects;
  PopupsConfig popups;
  AudioConfig audio;
  McpConfig mcp;
  bool autostart_initialized = false;
  RenderingMode rendering = RenderingMode::kAuto;
  SettingsWindowConfig settings_window;
  // Each plugin's own block, stored unchanged.
  std::map<std::string, json::Value> plugins;
};

// Every default of every section.
KorvelConfig default_config();

// Field by field: texts byte by byte, maps entry by entry in key order, doubles
// numerically (NaN equals nothing), plugin blocks as JSON values (1 and 1.0 differ).
bool config_equals(const KorvelConfig& a, const KorvelConfig& b);

// One section compared as config_equals compares: every field its record table names, so a
// field added to the table is compared without further code.
bool section_equals(const ShortcutsConfig& a, const ShortcutsConfig& b);
bool section_equals(const AudioConfig& a, const AudioConfig& b);

// The parts of the settings the pages follow one by one, in the order their change events
// go out.
enum class PageSection : std::uint8_t {
  kLanguage,
  kLayout,
  kZOrder,
  kEffects,
  kAppearance,
  kPopups,
  kSettingsWindow,
  kPluginsHidden,
  kPluginsDeactivated,
  kPluginOrder,
};
// The sections that differ between two settings (compared as config_equals compares), in
// the order above.
std::vector<PageSection> changed_sections(const KorvelConfig& previous,
                                          const KorvelConfig& current);

// --- checks ------------------------------------------------------------------------

// The message of the first failed check; a fixed sentence.
struct ConfigValidationError {
  std::string_view message;
  // `ConfigValidationError("…")` with the message escaped.
  std::string debug_string() const;
};

// The range and name checks, in their fixed order; the first failure is returned.
[[nodiscard]] std::expected<void, ConfigValidationError> validate_config(
    const KorvelConfig& config);

// The first `appearance.tokens` entry (in key order) the theme contract refuses.
struct TokenRejection {
  std::string name;
  std::string value;
  std::string reason;
};
[[nodiscard]] std::expected<void, TokenRejection> validate_appearance_tokens(
    const KorvelConfig& config);

// --- the file --------------------------------------------------------------------------

struct ConfigError {
  enum class Kind : std::uint8_t { kIo, kParse, kSerialize, kValidation, kWatch, kNoRuntime };
  Kind kind;
  std::filesystem::path path;  // kIo, kParse
  std::string source;          // the underlying error's text

  static ConfigError io(std::filesystem::path path, std::string source);
  static ConfigError parse(std::filesystem::path path, std::string source);
  static ConfigError serialize(std::string source);
  static ConfigError validation(ConfigValidationError error);
  static ConfigError watch(std::string source);
  static ConfigError no_runtime();

  // The complete sentence callers show unchanged, e.g. "config contains an invalid value: …".
  std::string message() const;
};

// Locations under the data root; computing one creates nothing.
struct KorvelPaths {
  static std::filesystem::path config_file(const std::filesystem::path& data_root);
  static std::filesystem::path updates_cache_dir(const std::filesystem::path& data_root);
  static std::filesystem::path store_journal_path(const std::filesystem::path& data_root);
  static std::filesystem::path icon_cache_dir(const std::filesystem::path& data_root);
};

// Reads settings text strictly (unknown or repeated keys, wrong types and out-of-range
// integers fail; missing keys take their defaults; only white space may follow). The
// failure text ends with " at line L column C". Does not validate.
[[nodiscard]] std::expected<KorvelConfig, std::string> parse_config(std::string_view text);

// Validates, then writes the file form: pretty, two-space indents, every member in declared
// order, maps by key, one line feed at the end.
[[nodiscard]] std::expected<std::string, ConfigError> serialize_config(const KorvelConfig& config);

// Reads `config.json`. A missing file is created with the defaults (which are returned);
// an existing file is never rewritten. Unreadable: kIo; bad JSON: kParse; failing a check:
// kValidation.
[[nodiscard]] std::expected<KorvelConfig, ConfigError> load_config(
    const std::filesystem::path& data_root);

// Replaces `config.json` with `text` atomically (unique sibling temporary file, flushed,
// renamed). Creates the data root when missing.
[[nodiscard]] std::expected<void, ConfigError> save_config(const std::filesystem::path& data_root,
                                                           std::string_view text);

}  // namespace korvel::config
