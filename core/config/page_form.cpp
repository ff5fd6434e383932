/*
 * Turns single settings sections into JSON text by passing each one to its json::Codec. The field
 * writers and the rendering mode go through one template that puts a key before the value, while
 * audio settings and shortcut entries are written without a key. Errors are kept inside the
 * writer, so each of these functions looks there after the codec has run and returns the error as
 * its result.
 */
#include "core/config/page_form.hpp"

#include "core/config/tables.hpp"

namespace korvel::config {

namespace {

template <class T>
PageResult member(json::Writer& w, std::string_view key, const T& value) {
  w.key(key);
  json::Codec<T>::write(w, value);
  // The key is already in the output when this fails, so the caller must not send the writer's
  // text.
  if (w.error()) return std::unexpected(*w.error());
  return {};
}

}  // namespace

PageResult write_layout_field(json::Writer& w, const LayoutConfig& v) {
  return member(w, "layout", v);
}
PageResult write_z_order_field(json::Writer& w, ZOrder v) { return member(w, "zOrder", v); }
PageResult write_appearance_field(json::Writer& w, const AppearanceConfig& v) {
  return member(w, "appearance", v);
}
PageResult write_effects_field(json::Writer& w, const EffectsConfig& v) {
  return member(w, "effects", v);
}
PageResult write_popups_field(json::Writer& w, const PopupsConfig& v) {
  return member(w, "popups", v);
}
PageResult write_settings_window_field(json::Writer& w, const SettingsWindowConfig& v) {
  return member(w, "settingsWindow", v);
}
PageResult write_rendering_mode(json::Writer& w, std::string_view key, RenderingMode mode) {
  return member(w, key, mode);
}
PageResult write_audio_settings(json::Writer& w, const AudioConfig& audio) {
  json::Codec<AudioConfig>::write(w, audio);
  if (w.error()) return std::unexpected(*w.error());
  return {};
}

PageResult write_shortcut_entry(json::Writer& w, const ShortcutEntry& entry) {
  json::Codec<ShortcutEntry>::write(w, entry);
  if (w.error()) return std::unexpected(*w.error());
  return {};
}

std::string_view label_mode_name(LabelMode mode) { return json::enum_name(mode); }

}  // namespace korvel::config
