/*
 * Decides whether the values of a configuration may be used, and stops at the first broken rule,
 * so the order of the checks decides which message a caller sees. Numeric bounds mostly come from
 * the table behind setting_range, while the messages repeat them as fixed text, so a changed bound
 * needs its message changed too. Theme tokens are checked by a separate function that
 * validate_config does not call, because their failure carries the token's name, value and reason.
 */
#include "core/config/model.hpp"

#include "core/config/values.hpp"
#include "core/theme_contract/validate.hpp"

namespace korvel::config {

namespace {

using Check = std::expected<void, ConfigValidationError>;

std::unexpected<ConfigValidationError> refuse(std::string_view message) {
  return std::unexpected(ConfigValidationError{message});
}

// Tests characters only, not their position: "clock-2" and even "-" pass, while "Clock" fails at
// its first letter. The theme name is held to the same rule.
bool is_plugin_id(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// Any byte outside ASCII belongs to a character outside the allowed ranges, so a byte test
// decides the same as a character test.
bool is_language_code(std::string_view s) {
  // The loop would accept an empty string, so it must be refused first.
  if (s.empty()) return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_')) {
      return false;
    }
  }
  return true;
}

// Whether `v` lies in the range the value table gives `path` (every path named here has one).
bool in_range(std::string_view path, double v) {
  // A path missing from the table yields false, which would refuse every configuration, so
  // renaming a path there means renaming it here.
  const auto range = setting_range(path);
  return range && range->holds(v);
}

}  // namespace

Check validate_config(const KorvelConfig& c) {
  constexpr std::string_view kVolume = "audio volumes must be integers from 0 to 100";
  if (!in_range("audio.volume", c.audio.volume)) return refuse(kVolume);
  // All volumes are checked before any key, so a bad volume wins over a bad key.
  for (const auto& [id, level] : c.audio.plugins) {
    // Each plugin level shares the master volume's range; the table has no path per plugin.
    if (!in_range("audio.volume", level.volume)) return refuse(kVolume);
  }
  for (const auto& [id, level] : c.audio.plugins) {
    if (!is_plugin_id(id)) return refuse("audio plugin keys must be valid plugin ids");
  }
  if (!is_language_code(c.language)) {
    return refuse(
        "language must be a non-empty file stem containing only letters, digits, '-' or '_'");
  }
  if (!is_plugin_id(c.theme)) {
    return refuse(
        "theme must be a non-empty file stem containing only lowercase letters, digits or '-'");
  }
  if (!in_range("mcp.port", c.mcp.port)) return refuse("mcp.port must be between 1024 and 65535");
  if (!in_range("layout.dividerRatio", c.layout.divider_ratio)) {
    return refuse("layout.dividerRatio must be a finite number between 0.15 and 0.85");
  }
  // 0 passes as the table's off value, although 399 is refused.
  if (!in_range("layout.maxWidth", c.layout.max_width)) {
    return refuse("layout.maxWidth must be 0 (unlimited) or between 400 and 2400");
  }
  if (!in_range("layout.margin", c.layout.margin))
    return refuse("layout.margin must be between 0 and 64");
  if (!in_range("shortcuts.iconSize", c.shortcuts.icon_size)) {
    return refuse("shortcuts.iconSize must be between 16 and 64");
  }
  if (!in_range("shortcuts.labelSize", c.shortcuts.label_size)) {
    return refuse("shortcuts.labelSize must be between 9 and 16");
  }
  if (!in_range("effects.hoverMagnify.scale", c.effects.hover_magnify.scale)) {
    return refuse("effects.hoverMagnify.scale must be a finite number between 1 and 1.6");
  }
  if (!in_range("effects.hoverMagnify.neighbors", c.effects.hover_magnify.neighbors)) {
    return refuse("effects.hoverMagnify.neighbors must be between 0 and 3");
  }
  if (!in_range("effects.hoverPeek.delayMs", c.effects.hover_peek.delay_ms)) {
    return refuse("effects.hoverPeek.delayMs must be between 100 and 2000");
  }
  // The window size has only lower bounds and no table entry, so the limits live here: 640 passes,
  // 639 is refused.
  if (c.settings_window.width < 640) return refuse("settingsWindow.width must be at least 640");
  if (c.settings_window.height < 480) return refuse("settingsWindow.height must be at least 480");
  return {};
}

std::expected<void, TokenRejection> validate_appearance_tokens(const KorvelConfig& c) {
  for (const auto& [name, value] : c.appearance.tokens) {
    // A returned reason means refusal; an empty result lets the loop go on to the next token.
    if (auto reason = theme_contract::validate_theme_tokens(name, value)) {
      return std::unexpected(TokenRejection{name, value, std::move(*reason)});
    }
  }
  return {};
}

}  // namespace korvel::config
