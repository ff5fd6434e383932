// The page form of the settings: sections written compactly (no white space at all), with
// the file form's member names, order and value encodings, into the command replies and
// events sent to the web pages. Each field writer appends one member ("key":value, with a
// "," first unless it is the first member) to the object the writer is in.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/config/model.hpp"
#include "core/json/writer.hpp"

namespace korvel::config {

using PageResult = std::expected<void, std::string>;

[[nodiscard]] PageResult write_layout_field(json::Writer& w, const LayoutConfig& layout);
[[nodiscard]] PageResult write_z_order_field(json::Writer& w, ZOrder z_order);
[[nodiscard]] PageResult write_appearance_field(json::Writer& w,
                                                const AppearanceConfig& appearance);
[[nodiscard]] PageResult write_effects_field(json::Writer& w, const EffectsConfig& effects);
[[nodiscard]] PageResult write_popups_field(json::Writer& w, const PopupsConfig& popups);
[[nodiscard]] PageResult write_settings_window_field(json::Writer& w,
                                                     const SettingsWindowConfig& window);
// A member under `key` holding the mode's string.
[[nodiscard]] PageResult write_rendering_mode(json::Writer& w, std::string_view key,
                                              RenderingMode mode);
// The audio section as an object of its own.
[[nodiscard]] PageResult write_audio_settings(json::Writer& w, const AudioConfig& audio);

// One pinned entry by the file form's member rules (id always; the sources and label when
// set; separator only when true). Fails on a path that is not UTF-8.
[[nodiscard]] PageResult write_shortcut_entry(json::Writer& w, const ShortcutEntry& entry);
// The string of a label mode ("right", "below", "hidden").
std::string_view label_mode_name(LabelMode mode);

}  // namespace korvel::config
