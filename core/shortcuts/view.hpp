// The page view of the pinned-shortcut zone: what the shortcut service derives for each
// pin (label, icons) next to the stored entries. The bar draws the views, never the
// entries themselves.
//
// Lives on any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/config/sections.hpp"
#include "core/json/writer.hpp"

namespace korvel::shortcuts {

class ShortcutService;

// One pin as the bar shows it: `icons` are image addresses to try in order ("data:" URLs
// and, for websites, "https://" addresses).
struct PinView {
  std::string id;
  std::string label;
  std::vector<std::string> icons;
  std::optional<std::string> desktop_id;
  bool separator = false;
};

// pinned[i] belongs to entries[i].
struct ShortcutsView {
  std::vector<PinView> pinned;
  config::LabelMode labels = config::LabelMode::kHidden;
  std::uint32_t icon_size = 24;
  std::uint32_t label_size = 12;
  std::vector<config::ShortcutEntry> entries;
};

// One view per pin, in pin order. Never fails: a pin whose source cannot be resolved gets
// a derived label and no icons. Websites get their cached icon (inline, up to 512 KiB)
// before the two remote addresses; applications, paths and special items the service's
// native icon.
std::vector<PinView> resolve_icons(ShortcutService& service,
                                   const std::vector<config::ShortcutEntry>& pins);
// The view of a `shortcuts` settings section, its pins resolved with `resolve_icons`.
ShortcutsView shortcuts_view(ShortcutService& service, const config::ShortcutsConfig& section);

// Appends the view as one compact object: pinned, labels, iconSize, labelSize, entries.
// Fails with "path contains invalid UTF-8 characters" on such an entry path and then writes
// nothing more.
[[nodiscard]] std::expected<void, std::string> serialize_shortcuts_view(json::Writer& w,
                                                                        const ShortcutsView& view);
// The same as the page form's "shortcuts" member, appended to the object `w` is in.
[[nodiscard]] std::expected<void, std::string> write_shortcuts_field(json::Writer& w,
                                                                     const ShortcutsView& view);

}  // namespace korvel::shortcuts
