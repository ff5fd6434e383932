/*
 * Turns stored shortcut pins into what the bar draws, then writes the result as JSON.
 * resolve_icons sorts each pin into a bare separator, a website or everything else, and
 * shortcuts_view puts those views beside a copy of the stored entries. Lookups that fail on the
 * way only cost a pin its icon or its better label. Serializing can fail, and does so through the
 * entry writer, after part of the object is already in the writer.
 */
#include "core/shortcuts/view.hpp"

#include <system_error>

#include "core/base/fs_tree.hpp"
#include "core/base/log.hpp"
#include "core/config/page_form.hpp"
#include "core/shortcuts/iconfile.hpp"
#include "core/shortcuts/pins.hpp"
#include "core/shortcuts/service.hpp"
#include "core/shortcuts/text.hpp"

namespace korvel::shortcuts {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kViewTarget = "korvel_core::shortcuts::iconfile";
// Icons travel inline in the view; a larger cached file is left to the remote addresses.
constexpr std::uintmax_t kInlineIconCap = 524'288;

std::optional<std::string> cached_icon_data_url(const fs::path& folder, const std::string& url) {
  auto file = cached_website_icon(folder, url);
  if (!file) return std::nullopt;
  std::error_code ec;
  // The error_code form does not throw, so a file that vanished since the lookup just leaves the
  // pin without an inline icon.
  std::uintmax_t size = fs::file_size(*file, ec);
  if (ec) {
    log::debug(kViewTarget, "cannot stat icon file", {{"path", *file}, {"error", ec.message()}});
    return std::nullopt;
  }
  // Checked before reading, so an oversized file is never loaded. A file of exactly 524,288 bytes
  // is still inlined.
  if (size > kInlineIconCap) {
    log::debug(kViewTarget, "icon exceeds inline cap", {{"path", *file}, {"size", size}});
    return std::nullopt;
  }
  auto bytes = base::read_whole_file(*file);
  if (!bytes) {
    std::string error = bytes.error().message();
    log::debug(kViewTarget, "cannot read icon file", {{"path", *file}, {"error", error}});
    return std::nullopt;
  }
  // extension() keeps the dot, so ".png" is cut to "png" for the lookup.
  std::string ext = file->extension().native().substr(1);
  return data_url(*mime_for_extension(ext),
                  {reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
}

PinView website_view(ShortcutService& service, const config::ShortcutEntry& pin) {
  // The inline icon goes in first because the addresses are tried in order; the remote ones follow
  // as fallbacks.
  PinView view{.id = pin.id};
  if (auto cached = cached_icon_data_url(service.icon_cache_dir(), *pin.url))
    view.icons.push_back(std::move(*cached));
  for (std::string& address : website_icon(*pin.url)) view.icons.push_back(std::move(address));
  if (pin.label) {
    view.label = *pin.label;
  } else {
    view.label = ascii_lower(url_host(*pin.url));
    if (view.label.starts_with("www.")) view.label.erase(0, 4);
  }
  return view;
}

// The last named component's stem: "/a/notes.txt" gives "notes", "/a/.profile" ".profile",
// "/a/b/" "b"; "/" has none.
std::optional<std::string> path_stem(const fs::path& path) {
  // Parts are visited from the root down and each named one replaces the last. The empty part that
  // a trailing slash produces is skipped, so it cannot hide the folder's name.
  fs::path last;
  for (const auto& part : path)
    if (!part.empty() && part != "." && part != "/") last = part;
  std::string stem = last.stem().native();
  if (stem.empty()) return std::nullopt;
  return stem;
}

// Handles applications, paths, special items and pins whose fields contradict each other. The
// label falls back in steps: stored label, target name, desktop id without its suffix, path stem,
// pin id.
PinView other_view(ShortcutService& service, const config::ShortcutEntry& pin) {
  std::optional<ShortcutTarget> target;
  // A separator with a source, or a pin with several sources or none, gets no target and therefore
  // no icon. Its label then comes from the stored fields alone.
  if (!pin.separator && source_count(pin) == 1) {
    if (pin.desktop_id) {
      auto app = service.find_application(AppSource::desktop_id(*pin.desktop_id));
      if (app && *app) target = ShortcutTarget{(*app)->name, (*app)->launch, (*app)->icon};
    } else if (pin.path) {
      auto described = service.platform().describe_path(pin.path->string());
      if (described) target = std::move(*described);
    } else if (pin.special) {
      target = service.platform().special_item(*pin.special);
    }
  }
  PinView view{.id = pin.id, .desktop_id = pin.desktop_id};
  if (pin.label) {
    view.label = *pin.label;
  } else if (target) {
    view.label = target->name;
  } else if (pin.desktop_id && pin.desktop_id->size() >= 8 &&
             pin.desktop_id->ends_with(".desktop")) {
    // 8 is the length of ".desktop": the 24 characters of "org.example.Gone.desktop" keep their
    // first 16, "org.example.Gone".
    view.label = pin.desktop_id->substr(0, pin.desktop_id->size() - 8);
  } else if (auto stem = pin.path ? path_stem(*pin.path) : std::nullopt) {
    view.label = *stem;
  } else {
    view.label = pin.id;
  }
  if (target && target->icon)
    if (auto icon = service.native_icon(*target->icon)) view.icons.push_back(std::move(*icon));
  return view;
}

}  // namespace

std::vector<PinView> resolve_icons(ShortcutService& service,
                                   const std::vector<config::ShortcutEntry>& pins) {
  std::vector<PinView> views;
  views.reserve(pins.size());
  for (const auto& pin : pins) {
    // Only a separator without any source is drawn as one, and its stored label is dropped. With a
    // source it goes to other_view, where the separator flag stays false and a stored label shows.
    int sources = source_count(pin);
    if (pin.separator && sources == 0)
      views.push_back({.id = pin.id, .separator = true});
    else if (!pin.separator && sources == 1 && pin.url)
      views.push_back(website_view(service, pin));
    else
      views.push_back(other_view(service, pin));
  }
  return views;
}

ShortcutsView shortcuts_view(ShortcutService& service, const config::ShortcutsConfig& section) {
  // resolve_icons adds exactly one view per pin, which is what keeps pinned[i] and entries[i]
  // together.
  return {.pinned = resolve_icons(service, section.pinned),
          .labels = section.labels,
          .icon_size = section.icon_size,
          .label_size = section.label_size,
          .entries = section.pinned};
}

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
    // The key is left out, not written as null, when the pin has no desktop id.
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
    // Returning here leaves the entries array and the outer object open, so the writer's text is
    // not complete JSON after a failure.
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
