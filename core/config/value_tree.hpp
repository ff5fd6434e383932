// The settings as a generic JSON value tree (nlohmann::json; objects list their keys in
// byte order): the same keys, nesting and value forms as the file, read by the same rules
// (defaults for missing keys, no unknown keys) with the tree reader's position-free
// messages. Writers never validate.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/config/model.hpp"

namespace korvel::config {

// The whole settings as a tree with the 18 top-level keys. Fails only when a value cannot
// be written ("path contains invalid UTF-8 characters").
[[nodiscard]] std::expected<nlohmann::json, std::string> config_to_value(
    const KorvelConfig& config);
// Reads settings from a tree (an object, or an array of the sections in declared order);
// a missing key keeps its default. The failure is the reader's one-line message.
[[nodiscard]] std::expected<KorvelConfig, std::string> config_from_value(
    const nlohmann::json& tree);

// Section writers: add one member under the section's key (`layout`, `zOrder`, …) to
// `object`. They fail only as config_to_value does.
[[nodiscard]] std::expected<void, std::string> write_layout_value(nlohmann::json& object,
                                                                  const LayoutConfig& layout);
[[nodiscard]] std::expected<void, std::string> write_z_order_value(nlohmann::json& object,
                                                                   ZOrder z_order);
[[nodiscard]] std::expected<void, std::string> write_appearance_value(
    nlohmann::json& object, const AppearanceConfig& appearance);
[[nodiscard]] std::expected<void, std::string> write_shortcuts_value(
    nlohmann::json& object, const ShortcutsConfig& shortcuts);
[[nodiscard]] std::expected<void, std::string> write_effects_value(nlohmann::json& object,
                                                                   const EffectsConfig& effects);
[[nodiscard]] std::expected<void, std::string> write_popups_value(nlohmann::json& object,
                                                                  const PopupsConfig& popups);
[[nodiscard]] std::expected<void, std::string> write_audio_value(nlohmann::json& object,
                                                                 const AudioConfig& audio);
[[nodiscard]] std::expected<void, std::string> write_mcp_value(nlohmann::json& object,
                                                               const McpConfig& mcp);
[[nodiscard]] std::expected<void, std::string> write_rendering_value(nlohmann::json& object,
                                                                     RenderingMode rendering);
[[nodiscard]] std::expected<void, std::string> write_settings_window_value(
    nlohmann::json& object, const SettingsWindowConfig& window);

// Record and enumeration trees, e.g. for schema defaults and tool results.
nlohmann::json layout_to_value(const LayoutConfig& layout);
nlohmann::json appearance_to_value(const AppearanceConfig& appearance);
// The `tokens` map of the appearance section.
nlohmann::json tokens_to_value(const std::map<std::string, std::string>& tokens);
[[nodiscard]] std::expected<nlohmann::json, std::string> shortcut_entry_to_value(
    const ShortcutEntry& entry);

// "top" / "bottom" (also the `position` argument of the bar-position tool; the same reader
// serves `zOrder`).
[[nodiscard]] std::expected<BarPosition, std::string> bar_position_from_value(
    const nlohmann::json& tree);
[[nodiscard]] std::expected<ZOrder, std::string> z_order_from_value(const nlohmann::json& tree);
// "card" / "flat": a tile's chrome in a plugin manifest.
[[nodiscard]] std::expected<TileChrome, std::string> tile_chrome_from_value(
    const nlohmann::json& tree);
[[nodiscard]] std::expected<SpecialShortcut, std::string> special_shortcut_from_value(
    const nlohmann::json& tree);

}  // namespace korvel::config
