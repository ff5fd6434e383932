/*
 * Builds the table that decides which window may send which command, and answers lookups against
 * it. The builder turns page command rows and the constant operation lists into grants, one window
 * label per grant, and separately describes the same commands as manifests of allow- and deny-
 * permissions. A lookup consults the denied grants first, then collects the allowed grants that
 * fit the caller's origin and labels. The manifests play no part in that decision, so changing a
 * facility's list or default count changes the description only; access changes through the
 * operation lists at the top or the page command rows.
 */
#include "app/webshell/permissions.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <span>

namespace korvel::webshell {
namespace {

// The shell's own operations, named "<facility>.<operation>". Every window holds the
// default groups of the core facilities; only the settings window may size itself and
// start a move or resize drag. Window showing, hiding, moving and focusing, web-view
// creation, dialogs, the updater and launch at login are granted to no page.
constexpr std::string_view kEveryWindowOperations[] = {
    // windows: reads, plus the maximise toggle a drag region's double-click performs
    "window.list_all",
    "window.scale_factor",
    "window.inner_position",
    "window.outer_position",
    "window.inner_size",
    "window.outer_size",
    "window.is_fullscreen",
    "window.is_minimized",
    "window.is_maximized",
    "window.is_focused",
    "window.is_decorated",
    "window.is_resizable",
    "window.is_maximizable",
    "window.is_minimizable",
    "window.is_closable",
    "window.is_visible",
    "window.is_enabled",
    "window.title",
    "window.current_monitor",
    "window.primary_monitor",
    "window.monitor_from_point",
    "window.available_monitors",
    "window.cursor_position",
    "window.theme",
    "window.is_always_on_top",
    "window.activity_name",
    "window.scene_identifier",
    "window.toggle_maximize",
    // web views
    "webview.list_all",
    "webview.position",
    "webview.size",
    "webview.toggle_devtools",
    // application
    "app.version",
    "app.name",
    "app.identifier",
    "app.shell_version",
    "app.bundle_type",
    "app.supports_multiple_windows",
    "app.register_listener",
    "app.remove_listener",
    // events
    "event.listen",
    "event.unlisten",
    "event.emit",
    "event.emit_to",
    // images
    "image.new",
    "image.from_bytes",
    "image.from_path",
    "image.rgba",
    "image.size",
    // menus
    "menu.new",
    "menu.append",
    "menu.prepend",
    "menu.insert",
    "menu.remove",
    "menu.remove_at",
    "menu.items",
    "menu.get",
    "menu.popup",
    "menu.create_default",
    "menu.set_as_app_menu",
    "menu.set_as_window_menu",
    "menu.set_as_windows_submenu",
    "menu.set_as_help_submenu",
    "menu.text",
    "menu.set_text",
    "menu.is_enabled",
    "menu.set_enabled",
    "menu.set_accelerator",
    "menu.is_checked",
    "menu.set_checked",
    "menu.set_icon",
    // paths
    "path.resolve_directory",
    "path.resolve",
    "path.normalize",
    "path.join",
    "path.dirname",
    "path.extname",
    "path.basename",
    "path.is_absolute",
    // resources
    "resources.close",
    // tray
    "tray.new",
    "tray.get_by_id",
    "tray.remove_by_id",
    "tray.set_icon",
    "tray.set_menu",
    "tray.set_tooltip",
    "tray.set_title",
    "tray.set_visible",
    "tray.set_temp_dir_path",
    "tray.set_icon_as_template",
    "tray.set_icon_with_as_template",
    "tray.set_show_menu_on_left_click",
};

// These names must stay out of the every-window list: grants are appended, so an operation in both
// lists would be open to all four windows.
constexpr std::string_view kSettingsOnlyOperations[] = {"window.set_size", "window.start_dragging",
                                                        "window.start_resize_dragging"};

// The render timing report of the two pages that render plugin markup.
constexpr std::string_view kBarAndOverlayOperations[] = {"app.report_render_commit"};

// What each shell facility offers, as the shell's own permission manifests describe it.
// The operations of a facility's default group come first; `defaults` counts them.
struct Facility {
  std::string_view name;
  // Operation names without the facility prefix; the span refers to a constant array and owns
  // nothing.
  std::span<const std::string_view> operations;
  // How many leading entries of `operations` form the default group, which makes the order of the
  // arrays below significant.
  size_t defaults;
};

// The first 28 entries are the default group. A new default operation belongs before "create", and
// the count in the facility table has to grow with it; one added at the end stays outside the
// group.
constexpr std::string_view kWindowOps[] = {
    // the default group: reads, and the maximise toggle of a drag region's double-click
    "list_all", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
    "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
    "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title",
    "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors",
    "cursor_position", "theme", "is_always_on_top", "activity_name", "scene_identifier",
    "toggle_maximize",
    // everything that changes a window
    "create", "show", "hide", "close", "destroy", "set_focus", "center", "maximize", "unmaximize",
    "minimize", "unminimize", "set_fullscreen", "set_title", "set_position", "set_size",
    "set_min_size", "set_max_size", "set_size_constraints", "set_resizable", "set_maximizable",
    "set_minimizable", "set_closable", "set_decorations", "set_shadow", "set_effects",
    "set_always_on_top", "set_always_on_bottom", "set_visible_on_all_workspaces",
    "set_content_protected", "set_skip_taskbar", "set_icon", "set_theme", "set_background_color",
    "set_enabled", "set_focusable", "set_cursor_grab", "set_cursor_visible", "set_cursor_icon",
    "set_cursor_position", "set_ignore_cursor_events", "start_dragging", "start_resize_dragging",
    "request_user_attention", "set_progress_bar", "set_badge_count", "set_badge_label",
    "set_overlay_icon", "set_title_bar_style", "set_simple_fullscreen", "set_parent"};

// The first four entries are the default group.
constexpr std::string_view kWebviewOps[] = {"list_all", "position", "size", "toggle_devtools",
                                            // creating, placing and changing web views
                                            "create", "create_window", "close", "show", "hide",
                                            "set_position", "set_size", "set_focus", "set_zoom",
                                            "set_background_color", "set_auto_resize", "reparent",
                                            "print", "clear_browsing_data"};

// The first eight entries are the default group, so "report_render_commit" lies outside it and the
// bar and overlay get it through a list of their own.
constexpr std::string_view kAppOps[] = {
    "version", "name", "identifier", "shell_version", "bundle_type", "supports_multiple_windows",
    "register_listener", "remove_listener",
    // showing, hiding and theming the application, its data stores and icon
    "show", "hide", "set_theme", "set_dock_visibility", "default_window_icon", "list_data_stores",
    "remove_data_store",
    // korvel's own: the render timing report
    "report_render_commit"};

constexpr std::string_view kEventOps[] = {"listen", "unlisten", "emit", "emit_to"};

constexpr std::string_view kImageOps[] = {"new", "from_bytes", "from_path", "rgba", "size"};

constexpr std::string_view kMenuOps[] = {
    // every menu operation is in the default group
    "new",
    "append",
    "prepend",
    "insert",
    "remove",
    "remove_at",
    "items",
    "get",
    "popup",
    "create_default",
    "set_as_app_menu",
    "set_as_window_menu",
    "set_as_windows_submenu",
    "set_as_help_submenu",
    "text",
    "set_text",
    "is_enabled",
    "set_enabled",
    "set_accelerator",
    "is_checked",
    "set_checked",
    "set_icon"};

constexpr std::string_view kPathOps[] = {
    // every path operation is in the default group
    "resolve_directory", "resolve", "normalize", "join",
    "dirname",           "extname", "basename",  "is_absolute"};

constexpr std::string_view kResourcesOps[] = {"close"};

constexpr std::string_view kTrayOps[] = {
    // every tray operation is in the default group
    "new",
    "get_by_id",
    "remove_by_id",
    "set_icon",
    "set_menu",
    "set_tooltip",
    "set_title",
    "set_visible",
    "set_temp_dir_path",
    "set_icon_as_template",
    "set_icon_with_as_template",
    "set_show_menu_on_left_click"};

constexpr std::string_view kAutostartOps[] = {"enable", "disable", "is_enabled"};

constexpr std::string_view kUpdaterOps[] = {"check", "download", "install", "download_and_install"};

// The nine core facilities, whose default groups make up the combined "core" default.
constexpr Facility kCoreFacilities[] = {
    {"window", kWindowOps, 28}, {"webview", kWebviewOps, 4},     {"app", kAppOps, 8},
    {"event", kEventOps, 4},    {"image", kImageOps, 5},         {"menu", kMenuOps, 22},
    {"path", kPathOps, 8},      {"resources", kResourcesOps, 1}, {"tray", kTrayOps, 12}};

// Here the default group covers the whole facility, yet being in it grants nothing: the builder
// adds no allowed entry for these operations, so a lookup refuses them.
constexpr Facility kOtherFacilities[] = {{"autostart", kAutostartOps, 3},
                                         {"updater", kUpdaterOps, 4}};

// Leaves the web-view patterns empty, so the window label alone decides. The label is stored as a
// glob pattern; without wildcards it matches just itself.
CommandGrant local_grant(std::string_view label) {
  return CommandGrant{.origin = CommandGrant::Origin::kLocal, .windows = {std::string(label)}};
}

// Gives the spelling used in permission identifiers, "set_size" becoming "set-size". The commands
// inside a permission keep their underscores, and lookups use that underscored form.
std::string hyphenated(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// fnmatch needs NUL-terminated strings, hence the copy of the view. With flags 0 a "*" also
// matches slashes, which matters for URL patterns.
bool glob_matches(const std::string& pattern, std::string_view text) {
  return ::fnmatch(pattern.c_str(), std::string(text).c_str(), 0) == 0;
}

// Tells whether one grant covers a caller. The kind of origin must agree, a remote caller's URL
// must also match, and then one matching label of either sort is enough. A grant with no label
// patterns admits nobody.
bool grant_admits(const CommandGrant& g, const CallOrigin& origin) {
  // Compares the kinds first, so a remote page cannot use a local grant even when its window label
  // matches, nor a local page a remote grant.
  if (origin.local != (g.origin == CommandGrant::Origin::kLocal)) return false;
  if (!origin.local && !glob_matches(g.remote_url_pattern, origin.url)) return false;
  for (auto& p : g.webviews) {
    if (glob_matches(p, origin.webview_label)) return true;
  }
  for (auto& p : g.windows) {
    if (glob_matches(p, origin.window_label)) return true;
  }
  return false;
}

// A glob compiles when fnmatch accepts it against a probe; brackets must close.
bool valid_glob(const std::string& pattern) {
  // Compares the number of opening and closing brackets: "bar*" has none of either and passes,
  // "[ab" has one against zero and fails, and so does an empty pattern.
  return !pattern.empty() && std::count(pattern.begin(), pattern.end(), '[') ==
                                 std::count(pattern.begin(), pattern.end(), ']');
}

PermissionGroup default_group(std::vector<std::string> members) {
  return PermissionGroup{.identifier = "default",
                         .description = "the permissions the facility grants by default",
                         .permissions = std::move(members)};
}

// One allow- and one deny- permission per operation; the first `defaults` allow- ones form
// the default group.
PermissionManifest facility_manifest(const Facility& f) {
  PermissionManifest m;
  std::vector<std::string> defaults;
  // For the window facility, entry 0 gives the operation "window.list_all" and the identifiers
  // "allow-list-all" and "deny-list-all". The identifiers omit the facility name, so they are
  // unique only within one manifest.
  for (size_t i = 0; i < f.operations.size(); ++i) {
    std::string op = std::string(f.name) + "." + std::string(f.operations[i]);
    std::string allow = "allow-" + hyphenated(f.operations[i]);
    std::string deny = "deny-" + hyphenated(f.operations[i]);
    m.permissions[allow] = CommandPermission{.identifier = allow, .commands_allowed = {op}};
    m.permissions[deny] = CommandPermission{.identifier = deny, .commands_denied = {op}};
    // Only allow- identifiers enter the default group. For window, index 27 ("toggle_maximize") is
    // the last one in and index 28 ("create") the first one out.
    if (i < f.defaults) defaults.push_back(allow);
  }
  m.default_group = default_group(std::move(defaults));
  return m;
}

// File dialogs: three operations behind five permissions; asking and confirming are the
// message box with question buttons.
PermissionManifest dialog_manifest() {
  PermissionManifest m;
  // The identifier is passed separately from the operation because several identifiers can stand
  // for one operation. Dialogs get no deny- permissions.
  auto add = [&](std::string id, std::string op) {
    m.permissions[id] = CommandPermission{.identifier = id, .commands_allowed = {std::move(op)}};
  };
  add("allow-message", "dialog.message");
  add("allow-ask", "dialog.message");
  add("allow-confirm", "dialog.message");
  add("allow-open", "dialog.open");
  add("allow-save", "dialog.save");
  // Asking and confirming are left out of the group, though their permissions name the same
  // operation as "allow-message".
  m.default_group = default_group({"allow-message", "allow-save", "allow-open"});
  return m;
}

}  // namespace

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

// Returns at least one grant on success, never an empty list. The pointers refer to grants inside
// this table, so they are valid only while it lives and its lists stay unchanged.
std::expected<std::vector<const CommandGrant*>, WebshellError> PermissionTable::check(
    std::string_view command, const CallOrigin& origin) const {
  auto refused = [command] {
    return std::unexpected(
        WebshellError::of(WebshellError::Code::kNotAllowed, std::string(command)));
  };
  // Denials come first: one that fits the caller refuses the call whatever the allowed grants say.
  // The transparent comparator of the map lets the view be looked up without making a string.
  if (auto d = denied.find(command); d != denied.end()) {
    for (auto& g : d->second) {
      if (grant_admits(g, origin)) return refused();
    }
  }
  auto it = allowed.find(command);
  if (it == allowed.end()) return refused();
  // Every fitting grant is collected rather than just the first, so the caller can see all that
  // apply.
  std::vector<const CommandGrant*> out;
  for (auto& g : it->second) {
    if (grant_admits(g, origin)) out.push_back(&g);
  }
  // The command is known, but not for this caller. A command whose flags are all "-" also ends
  // here, since its entry exists with an empty list.
  if (out.empty()) return refused();
  return out;
}

// Fills a fresh table in a fixed order: page commands, manifests, shell operations, then a check
// of the patterns. Nothing is added to `denied`, so a refusal from this table means that no
// allowed grant fitted.
std::expected<PermissionTable, WebshellError> build_permission_table(
    std::span<const PageCommandGrant> page_commands) {
  PermissionTable t;
  PermissionManifest app;
  for (const auto& row : page_commands) {
    std::string name(row.command);
    std::string allow = "allow-" + hyphenated(name), deny = "deny-" + hyphenated(name);
    app.permissions[allow] = CommandPermission{.identifier = allow, .commands_allowed = {name}};
    app.permissions[deny] = CommandPermission{.identifier = deny, .commands_denied = {name}};
    // Creates the entry even if no window is granted. A command listed in two rows would collect
    // the grants of both, while its permissions would simply be written again.
    auto& grants = t.allowed[name];
    for (size_t i = 0; i < std::size(kWindowLabels); ++i) {
      // Flags are read by position, and anything other than "-" grants: "B-O-" gives grants to bar
      // (0) and overlay (2). The letter itself is not checked, and the string must hold at least
      // four characters, one for each label.
      if (row.windows[i] != '-') grants.push_back(local_grant(kWindowLabels[i]));
    }
  }
  t.manifests.emplace(std::string(kAppManifest), std::move(app));
  PermissionManifest core;
  std::vector<std::string> core_defaults;
  for (auto& f : kCoreFacilities) {
    t.manifests.emplace(std::string(f.name), facility_manifest(f));
    // The combined manifest refers to the other families' groups, as in "window:default", and
    // holds no permissions of its own.
    core_defaults.push_back(std::string(f.name) + ":default");
  }
  core.default_group = default_group(std::move(core_defaults));
  t.manifests.emplace("core", std::move(core));
  for (auto& f : kOtherFacilities) t.manifests.emplace(std::string(f.name), facility_manifest(f));
  // Describes the dialog operations without granting them; no allowed entry is added for them
  // here.
  t.manifests.emplace("dialog", dialog_manifest());
  // Each operation gets four separate grants, one per window, instead of one grant with four
  // patterns.
  for (auto op : kEveryWindowOperations) {
    auto& grants = t.allowed[std::string(op)];
    for (auto label : kWindowLabels) grants.push_back(local_grant(label));
  }
  for (auto op : kSettingsOnlyOperations)
    t.allowed[std::string(op)].push_back(local_grant("settings"));
  for (auto op : kBarAndOverlayOperations) {
    t.allowed[std::string(op)].push_back(local_grant("bar"));
    t.allowed[std::string(op)].push_back(local_grant("overlay"));
  }
  // Runs last so that it sees the grants from all the lists above. The first bad pattern abandons
  // the whole table, and the error carries both the pattern and the command it belongs to.
  for (auto& [name, grants] : t.allowed) {
    for (auto& g : grants) {
      for (auto& p : g.windows) {
        if (!valid_glob(p))
          return std::unexpected(
              WebshellError::of(WebshellError::Code::kBadWindowPattern, p, name));
      }
    }
  }
  return t;
}

}  // namespace korvel::webshell
