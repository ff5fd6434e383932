/*
 * Turns settings records into JSON trees and back by handing each type to the json codec. Section
 * writers go through add_member and pass on the codec's error, while a few record writers use
 * tree_of and return a bare tree. Readers go through from_tree with the wanted type. Nothing here
 * calls validate_config, so a caller that needs checked values must run it on the result.
 */
#include "core/config/value_tree.hpp"

#include "core/config/tables.hpp"
#include "core/json/record_tree.hpp"

namespace korvel::config {

namespace {

// Builds the member's tree before touching `object`, so a failed write leaves the object as it
// was.
template <class T>
std::expected<void, std::string> add_member(nlohmann::json& object, std::string_view key,
                                            const T& value) {
  auto tree = json::to_tree_of(value);
  if (!tree) return std::unexpected(std::move(tree).error());
  // Indexing replaces a member that already has this key and turns a null value into an object; on
  // an array or a scalar it throws.
  object[std::string(key)] = std::move(*tree);
  return {};
}

// Writers of records whose members cannot fail.
template <class T>
nlohmann::json tree_of(const T& value) {
  // The codec's write needs somewhere to record errors, but this list is not read afterwards.
  json::TreeWriteErrors errors;
  return json::TreeCodec<T>::write(value, errors);
}

}  // namespace

std::expected<nlohmann::json, std::string> config_to_value(const KorvelConfig& config) {
  return json::to_tree_of(config);
}

std::expected<KorvelConfig, std::string> config_from_value(const nlohmann::json& tree) {
  return json::from_tree<KorvelConfig>(tree);
}

// The section keys are literals here and do not come from the record tables, so a renamed key must
// change in both places.
std::expected<void, std::string> write_layout_value(nlohmann::json& o, const LayoutConfig& v) {
  return add_member(o, "layout", v);
}
// An enumeration is written as its name, so the member is a plain string such as "top", not a
// nested object.
std::expected<void, std::string> write_z_order_value(nlohmann::json& o, ZOrder v) {
  return add_member(o, "zOrder", v);
}
std::expected<void, std::string> write_appearance_value(nlohmann::json& o,
                                                        const AppearanceConfig& v) {
  return add_member(o, "appearance", v);
}
std::expected<void, std::string> write_shortcuts_value(nlohmann::json& o,
                                                       const ShortcutsConfig& v) {
  return add_member(o, "shortcuts", v);
}
std::expected<void, std::string> write_effects_value(nlohmann::json& o, const EffectsConfig& v) {
  return add_member(o, "effects", v);
}
std::expected<void, std::string> write_popups_value(nlohmann::json& o, const PopupsConfig& v) {
  return add_member(o, "popups", v);
}
std::expected<void, std::string> write_audio_value(nlohmann::json& o, const AudioConfig& v) {
  return add_member(o, "audio", v);
}
std::expected<void, std::string> write_mcp_value(nlohmann::json& o, const McpConfig& v) {
  return add_member(o, "mcp", v);
}
std::expected<void, std::string> write_rendering_value(nlohmann::json& o, RenderingMode v) {
  return add_member(o, "rendering", v);
}
std::expected<void, std::string> write_settings_window_value(nlohmann::json& o,
                                                             const SettingsWindowConfig& v) {
  return add_member(o, "settingsWindow", v);
}

// Returns the section's own tree without the "layout" key around it, unlike write_layout_value.
nlohmann::json layout_to_value(const LayoutConfig& layout) { return tree_of(layout); }
nlohmann::json appearance_to_value(const AppearanceConfig& appearance) {
  return tree_of(appearance);
}
nlohmann::json tokens_to_value(const std::map<std::string, std::string>& tokens) {
  return tree_of(tokens);
}
std::expected<nlohmann::json, std::string> shortcut_entry_to_value(const ShortcutEntry& entry) {
  return json::to_tree_of(entry);
}

// Expects the bare value, such as "top", not an object that contains it; the type argument selects
// which names are accepted.
std::expected<BarPosition, std::string> bar_position_from_value(const nlohmann::json& tree) {
  return json::from_tree<BarPosition>(tree);
}
std::expected<ZOrder, std::string> z_order_from_value(const nlohmann::json& tree) {
  return json::from_tree<ZOrder>(tree);
}
std::expected<TileChrome, std::string> tile_chrome_from_value(const nlohmann::json& tree) {
  return json::from_tree<TileChrome>(tree);
}
std::expected<SpecialShortcut, std::string> special_shortcut_from_value(
    const nlohmann::json& tree) {
  return json::from_tree<SpecialShortcut>(tree);
}

}  // namespace korvel::config
