#include "core/shortcuts/view.hpp"

#include "core/config/page_form.hpp"

namespace korvel::shortcuts {

std::expected<void, std::string> serialize_shortcuts_view(json::Writer& w,
                                                          const ShortcutsView& view) {
  w.begin_object();
  w.key("pinned");
  w.begin_array();
  for (const auto& pin : view.pinned) {
    w.begin_object();
    w.key("id");
    w.string(pin.id);
    w.key("label");
    w.string(pin.label);
    w.key("icons");
    w.begin_array();
    for (const auto& icon : pin.icons) w.string(icon);
    w.end_array();
    if (pin.desktop_id) {
      w.key("desktopId");
      w.string(*pin.desktop_id);
    }
    w.key("separator");
    w.boolean(pin.separator);
    w.end_object();
  }
  w.end_array();
  w.key("labels");
  w.string(config::label_mode_name(view.labels));
  w.key("iconSize");
  w.uint(view.icon_size);
  w.key("labelSize");
  w.uint(view.label_size);
  w.key("entries");
  w.begin_array();
  for (const auto& entry : view.entries) {
    auto r = config::write_shortcut_entry(w, entry);
    if (!r) return r;
  }
  w.end_array();
  w.end_object();
  return {};
}

std::expected<void, std::string> write_shortcuts_field(json::Writer& w, const ShortcutsView& view) {
  w.key("shortcuts");
  return serialize_shortcuts_view(w, view);
}

}  // namespace korvel::shortcuts
