/*
 * Lists installed applications, describes files and folders for shortcuts, draws their icons and
 * launches them. scan_applications walks the XDG application folders and filters entries through
 * shown_application; describe_path and run_desktop_entry read one entry through read_desktop_file,
 * which says why it fails. The resulting LaunchTarget later comes back to open_target: desktop
 * entries are started as processes, files and special items go to open_uri. Icons stay an
 * IconSource until icon_data_url is asked for one; the drawing uses GTK, so other threads post it
 * to the main thread and wait.
 */
#include "app/platform/shortcut_platform.hpp"

#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <set>
#include <unordered_set>

#include "app/gtk/glib_support.hpp"
#include "app/platform/linux/desktop_exec.hpp"
#include "core/base/bounded_read.hpp"
#include "core/base/error.hpp"
#include "core/base/fs_tree.hpp"
#include "core/base/log.hpp"
#include "core/base/process.hpp"
#include "core/shortcuts/iconfile.hpp"

namespace korvel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using gtk::adopt_gref;
using gtk::GErrorOut;
using gtk::GErrorPtr;
using gtk::GRef;
using shortcuts::AppEntry;
using shortcuts::AppSource;
using shortcuts::IconSource;
using shortcuts::LaunchTarget;
using shortcuts::ShortcutError;
using shortcuts::ShortcutTarget;

constexpr std::string_view kDiscovery = "korvel_core::platform::shortcuts::linux::discovery";
constexpr std::string_view kShortcutPlatformLinuxTarget = "korvel::platform::shortcuts";
constexpr int kIconPixels = 128;
// Icons travel inline as data URLs.
constexpr std::size_t kIconByteCap = 524'288;
// How long a caller off the main thread waits for an icon to be drawn there.
constexpr auto kIconDeadline = 10s;

// One text for every refused open; GLib's own reason goes to the debug log in open_uri.
constexpr const char* kRefused =
    "Linux refused to open the item; check that the application is installed and a default "
    "app is assigned";

struct KeyFileFree {
  void operator()(GKeyFile* k) const { g_key_file_unref(k); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

// Takes over a GLib string and frees it. Null gives empty text, so callers see a missing key and
// an empty one alike.
std::string owned_text(gchar* text) {
  gtk::GCharPtr owner(text);
  return text ? std::string(text) : std::string();
}

// XDG base folders, read from the environment at each use.
fs::path data_home(const fs::path& home) {
  const char* v = std::getenv("XDG_DATA_HOME");
  // A relative value is ignored, as if the variable were unset.
  if (v && v[0] == '/') return v;
  return home / ".local/share";
}

std::vector<fs::path> data_dirs() {
  const char* v = std::getenv("XDG_DATA_DIRS");
  // An empty variable counts as unset. The order of the list is kept, because earlier folders take
  // precedence over later ones in the scan and in the icon search.
  std::string_view list = v && *v ? v : "/usr/local/share/:/usr/share/";
  std::vector<fs::path> dirs;
  while (!list.empty()) {
    auto colon = list.find(':');
    std::string_view entry = list.substr(0, colon);
    list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    // Empty and relative entries are dropped: "/a::b:/c" gives /a and /c.
    if (!entry.empty() && entry.front() == '/') dirs.emplace_back(entry);
  }
  return dirs;
}

// Not empty, absolute, and an existing regular file or folder (links followed).
bool usable_path(const std::string& path, struct stat* st) {
  // stat stops at the first NUL, so a path with one inside would be checked as a shorter path than
  // the string holds.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return false;
  if (::stat(path.c_str(), st) != 0) return false;
  return S_ISREG(st->st_mode) || S_ISDIR(st->st_mode);
}

// A desktop entry as a launch reads it.
struct DesktopFile {
  std::string name;  // translated
  std::string exec;
  bool terminal = false;
  // The Icon value as written, which split_exec is given; icon below is the same value made ready
  // for drawing.
  std::optional<std::string> icon_value;
  std::optional<IconSource> icon;
};

// What an Icon value names, as GIO reads it: an absolute path is the image itself; a name
// loses an image extension and is looked up in the icon theme.
std::optional<IconSource> icon_of_value(std::string value) {
  if (value.empty()) return std::nullopt;
  if (value.front() == '/') return IconSource::file(value);
  // "editor.png" becomes "editor". The size test keeps a value that is nothing but an extension,
  // so the name never becomes empty.
  for (std::string_view ext : {".png", ".xpm", ".svg", ".svgz"})
    if (value.size() > ext.size() && value.ends_with(ext)) value.resize(value.size() - ext.size());
  return IconSource::theme({value});
}

// A TryExec program that exists: an executable file at an absolute path or on the PATH.
bool program_exists(const std::string& program) {
  // front() needs a program that is not empty; both callers test that first.
  if (program.front() == '/') return ::access(program.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  return base::find_on_path(program, path ? path : "").has_value();
}

// Read without GIO's loader, which also refuses an entry whose program is missing: that is
// a failed launch, not an entry that cannot be launched.
std::expected<DesktopFile, ShortcutError> read_desktop_file(const fs::path& file) {
  auto bytes = base::read_whole_file(file);
  if (!bytes)
    return std::unexpected(ShortcutError::io(file.string(), bytes.error().code.message()));
  // From here on each failure is not_launchable; only a file that cannot be read at all is an io
  // error.
  KeyFile keys(g_key_file_new());
  auto not_launchable = [&] {
    return std::unexpected(ShortcutError::not_launchable(file.string()));
  };
  if (!g_key_file_load_from_data(keys.get(), bytes->data(), bytes->size(), G_KEY_FILE_NONE,
                                 nullptr))
    return not_launchable();
  // Errors are not asked for, so a missing key comes back as empty text and fails the checks below
  // like an empty one.
  auto text = [&](const char* key) {
    return owned_text(g_key_file_get_string(keys.get(), G_KEY_FILE_DESKTOP_GROUP, key, nullptr));
  };
  DesktopFile out;
  out.exec = text(G_KEY_FILE_DESKTOP_KEY_EXEC);
  // Only a missing TryExec program refuses the entry here. The program of Exec is not looked up,
  // so its absence shows as a failed launch in run_desktop_entry.
  std::string try_exec = text(G_KEY_FILE_DESKTOP_KEY_TRY_EXEC);
  if (text(G_KEY_FILE_DESKTOP_KEY_TYPE) != G_KEY_FILE_DESKTOP_TYPE_APPLICATION ||
      text(G_KEY_FILE_DESKTOP_KEY_NAME).empty() || out.exec.empty() ||
      (!try_exec.empty() && !program_exists(try_exec)))
    return not_launchable();
  // Without a translation for the current locale GLib gives the plain Name, which was just found
  // not to be empty.
  out.name = owned_text(g_key_file_get_locale_string(
      keys.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_NAME, nullptr, nullptr));
  // A missing or malformed Terminal key reads as false.
  out.terminal = g_key_file_get_boolean(keys.get(), G_KEY_FILE_DESKTOP_GROUP,
                                        G_KEY_FILE_DESKTOP_KEY_TERMINAL, nullptr);
  if (std::string icon = text(G_KEY_FILE_DESKTOP_KEY_ICON); !icon.empty()) out.icon_value = icon;
  out.icon = icon_of_value(out.icon_value.value_or(""));
  return out;
}

std::string display_name(const std::string& path) {
  GRef<GFile> file = adopt_gref(g_file_new_for_path(path.c_str()));
  GRef<GFileInfo> info =
      adopt_gref(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_DISPLAY_NAME,
                                   G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
  // The text belongs to info and is copied into the result before info is released. If the file
  // cannot be queried, the name is made from the last part of the path.
  if (info) return g_file_info_get_display_name(info.get());
  return owned_text(g_filename_display_basename(path.c_str()));
}

bool gio_supports(std::string_view scheme) {
  // The list ends with a null pointer. Which schemes it holds depends on the GIO modules
  // installed, so "trash" and "computer" may be absent.
  for (const gchar* const* s = g_vfs_get_supported_uri_schemes(g_vfs_get_default()); s && *s; ++s)
    if (scheme == *s) return true;
  return false;
}

// Opens a URI with its default handler, in korvel's start-up environment.
std::expected<void, gtk::PlatformError> open_uri(const std::string& uri) {
  GRef<GAppLaunchContext> context = adopt_gref(g_app_launch_context_new());
  for (const auto& [name, value] : own_webkit_variables()) {
    // A variable without a value is removed from the child's environment, which is not the same as
    // setting it to empty text.
    if (value)
      g_app_launch_context_setenv(context.get(), name.c_str(), value->c_str());
    else
      g_app_launch_context_unsetenv(context.get(), name.c_str());
  }
  GErrorPtr error;
  // Success means that a handler was launched, not that it managed to show the item.
  if (!g_app_info_launch_default_for_uri(uri.c_str(), context.get(), GErrorOut(error))) {
    std::string text = gtk::error_text(error, "no handler");
    log::debug(kShortcutPlatformLinuxTarget, "the default handler did not open the item",
               {{"uri", uri}, {"error", text}});
    return std::unexpected(gtk::PlatformError::failed(std::move(text)));
  }
  return {};
}

// Has to be owned by a shared_ptr, as make_shortcut_platform creates it: icon_data_url uses
// weak_from_this, which would otherwise be empty and make each posted drawing answer that korvel
// is shutting down.
class LinuxShortcutPlatform : public shortcuts::ShortcutPlatform,
                              public std::enable_shared_from_this<LinuxShortcutPlatform> {
 public:
  explicit LinuxShortcutPlatform(ShortcutPlatformOptions options) : options_(std::move(options)) {}

  std::expected<std::vector<AppEntry>, ShortcutError> scan_applications() override;
  std::expected<ShortcutTarget, ShortcutError> describe_path(const std::string& path) override;
  std::expected<std::optional<std::string>, ShortcutError> icon_data_url(
      const IconSource& source) override;
  std::expected<void, ShortcutError> open_target(const LaunchTarget& target) override;
  ShortcutTarget special_item(config::SpecialShortcut item) override;
  std::expected<void, ShortcutError> open_website(const std::string& url) override;

 private:
  using IconResult = std::expected<std::optional<std::string>, ShortcutError>;
  std::expected<void, ShortcutError> run_desktop_entry(const LaunchTarget& target);
  std::string special_uri(config::SpecialShortcut item) const;
  fs::path trash_files() const { return data_home(options_.home) / "Trash/files"; }
  // On the main thread only.
  IconResult render_icon(const IconSource& source);
  GtkIconTheme* icon_theme();

  ShortcutPlatformOptions options_;
  GRef<GtkIconTheme> theme_;  // main thread
};

namespace {

// An application entry is a few kilobytes; a larger file is no entry of a real application.
constexpr std::uintmax_t kMaxDesktopEntryBytes = 1024 * 1024;

// True when `canonical` is one of `folders` or lies below one.
bool inside_any(const fs::path& canonical, const std::vector<fs::path>& folders) {
  // A comparison of text, so both sides have to be canonical already. The character after the
  // folder must be a slash: below /usr/share, /usr/share/applications is inside and /usr/share2 is
  // not. A folder that itself ends in a slash, such as the root, needs no further one.
  const std::string& path = canonical.native();
  for (const fs::path& folder : folders) {
    const std::string& base = folder.native();
    if (path == base) return true;
    if (path.size() > base.size() && path.compare(0, base.size(), base) == 0 &&
        (base.back() == '/' || path[base.size()] == '/'))
      return true;
  }
  return false;
}

struct ShownApplication {
  std::string name;
  std::optional<std::string> comment;
  std::string icon;
};

// What an application menu shows of an entry, by the desktop entry rules: an application with
// a name and a command whose TryExec program exists, neither hidden nor NoDisplay, and shown
// in the current desktop (XDG_CURRENT_DESKTOP) by its OnlyShowIn and NotShowIn lists.
std::optional<ShownApplication> shown_application(GKeyFile* keys) {
  const char* group = G_KEY_FILE_DESKTOP_GROUP;
  auto text = [&](const char* key) {
    return owned_text(g_key_file_get_string(keys, group, key, nullptr));
  };
  auto flag = [&](const char* key) { return g_key_file_get_boolean(keys, group, key, nullptr); };
  if (text(G_KEY_FILE_DESKTOP_KEY_TYPE) != G_KEY_FILE_DESKTOP_TYPE_APPLICATION) return std::nullopt;
  if (flag(G_KEY_FILE_DESKTOP_KEY_HIDDEN) || flag(G_KEY_FILE_DESKTOP_KEY_NO_DISPLAY))
    return std::nullopt;
  if (text(G_KEY_FILE_DESKTOP_KEY_EXEC).empty()) return std::nullopt;
  if (std::string try_exec = text(G_KEY_FILE_DESKTOP_KEY_TRY_EXEC);
      !try_exec.empty() && !program_exists(try_exec))
    return std::nullopt;
  auto list = [&](const char* key) {
    std::vector<std::string> out;
    // A missing key leaves n at 0 and items null, which g_strfreev accepts, so the result is an
    // empty list.
    gsize n = 0;
    gchar** items = g_key_file_get_string_list(keys, group, key, &n, nullptr);
    for (gsize i = 0; i < n; ++i) out.emplace_back(items[i]);
    g_strfreev(items);
    return out;
  };
  const auto only = list(G_KEY_FILE_DESKTOP_KEY_ONLY_SHOW_IN);
  const auto never = list(G_KEY_FILE_DESKTOP_KEY_NOT_SHOW_IN);
  // Tests for the key and not for list items: an OnlyShowIn that is present but empty still hides
  // the entry on every desktop.
  const bool has_only =
      g_key_file_has_key(keys, group, G_KEY_FILE_DESKTOP_KEY_ONLY_SHOW_IN, nullptr);
  std::optional<bool> decided;
  const char* current = std::getenv("XDG_CURRENT_DESKTOP");
  // The desktops are tried in order and the first one found in either list decides. With "A:B",
  // OnlyShowIn=B and no NotShowIn, A decides nothing and B shows the entry; with NotShowIn=A
  // added, A hides it and B is not tried.
  for (std::string_view desktops = current ? current : ""; !decided && !desktops.empty();) {
    auto colon = desktops.find(':');
    std::string desktop(desktops.substr(0, colon));
    desktops = colon == std::string_view::npos ? std::string_view() : desktops.substr(colon + 1);
    if (std::find(only.begin(), only.end(), desktop) != only.end())
      decided = true;
    else if (std::find(never.begin(), never.end(), desktop) != never.end())
      decided = false;
  }
  // If no desktop decided, or the variable is unset, the entry is shown unless it has an
  // OnlyShowIn key.
  if (!decided.value_or(!has_only)) return std::nullopt;
  ShownApplication out;
  out.name = owned_text(
      g_key_file_get_locale_string(keys, group, G_KEY_FILE_DESKTOP_KEY_NAME, nullptr, nullptr));
  // Tested after translation, so this also covers an entry without any Name key.
  if (out.name.empty()) return std::nullopt;
  // Null means no comment at all; an empty Comment key still gives a value, of empty text.
  if (gchar* comment = g_key_file_get_locale_string(keys, group, G_KEY_FILE_DESKTOP_KEY_COMMENT,
                                                    nullptr, nullptr))
    out.comment = owned_text(comment);
  out.icon = text(G_KEY_FILE_DESKTOP_KEY_ICON);
  return out;
}

}  // namespace

std::expected<std::vector<AppEntry>, ShortcutError> LinuxShortcutPlatform::scan_applications() {
  // The user's folder comes first, so a file there replaces a system entry with the same id.
  std::vector<fs::path> roots = {data_home(options_.home) / "applications"};
  for (const fs::path& dir : data_dirs()) roots.push_back(dir / "applications");
  // The walk stays inside the data folders: a link to "/" (or anywhere else outside) would
  // otherwise have it list the whole file system, /proc included, under the list's lock.
  std::vector<fs::path> data_folders;
  for (const fs::path& root : roots) {
    std::error_code ec;
    // The data folder, parent of "applications", is the boundary, so links between data folders
    // are still followed. One that cannot be resolved is left out.
    fs::path folder = fs::canonical(root.parent_path(), ec);
    if (!ec) data_folders.push_back(std::move(folder));
  }
  std::vector<AppEntry> found;
  std::unordered_set<std::string> ids;  // the first file of an id decides, even a hidden one
  std::set<fs::path> visited;           // canonical folders
  struct Folder {
    fs::path path;
    std::string id_prefix;  // "vendor-" for files in <root>/vendor
  };
  for (const fs::path& root : roots) {
    // A stack of folders in place of recursion. It is emptied before the next root starts, so
    // every id of an earlier root is taken first.
    std::vector<Folder> stack = {{root, ""}};
    while (!stack.empty()) {
      Folder folder = std::move(stack.back());
      stack.pop_back();
      std::error_code ec;
      fs::path canonical = fs::canonical(folder.path, ec);
      if (ec) {
        // A data folder without "applications" is normal and passes silently; other errors are
        // logged, and the scan goes on with the next folder.
        if (ec != std::errc::no_such_file_or_directory)
          log::warn(kDiscovery, "cannot inspect Linux application folder",
                    {{"error", ec.message()}, {"path", folder.path}});
        continue;
      }
      if (!inside_any(canonical, data_folders)) {
        log::debug(kDiscovery, "skipping a linked application folder outside the data folders",
                   {{"path", folder.path}, {"target", canonical}});
        continue;
      }
      // Each real folder is walked once, under the id prefix it was first reached by. This ends
      // link cycles and skips a data folder listed twice.
      if (!visited.insert(canonical).second || !fs::is_directory(canonical, ec)) continue;
      std::vector<fs::directory_entry> entries;
      // Opened by the path it was found under, not the canonical one, so the entries keep that
      // path in their launch targets.
      fs::directory_iterator it(folder.path, ec);
      if (ec == std::errc::permission_denied) {
        log::warn(kDiscovery, "cannot read Linux application folder; app search may be incomplete",
                  {{"error", ec.message()}, {"path", folder.path}});
        continue;
      }
      // Names with a leading dot are left out, folders as well as files. An error while stepping
      // ends the loop and is handled below.
      for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        if (!it->path().filename().native().starts_with('.')) entries.push_back(*it);
      }
      // Unlike a refused permission, any other listing error ends the whole scan, and what was
      // found so far is not returned.
      if (ec)
        return std::unexpected(ShortcutError::platform("scan Linux applications", ec.message()));
      // The file system gives no fixed order. Sorting keeps the result stable and settles which of
      // two files with the same id in one root wins.
      std::sort(entries.begin(), entries.end());
      std::vector<Folder> below;
      for (const fs::directory_entry& e : entries) {
        // The listing's own file type, so that only links cost a status call.
        const fs::path& path = e.path();
        const std::string name = path.filename().native();
        // Links are followed to what they point at. A broken link is neither folder nor regular
        // file and drops out below.
        fs::file_status status = e.is_symlink(ec) ? e.status(ec) : e.symlink_status(ec);
        if (fs::is_directory(status)) {
          // A file app.desktop in <root>/vendor gets the id "vendor-app.desktop"; a further level
          // adds its own name and dash.
          below.push_back({path, folder.id_prefix + name + "-"});
          continue;
        }
        if (!fs::is_regular_file(status) || !name.ends_with(".desktop")) continue;
        std::string id = folder.id_prefix + name;
        // The id is taken before the file is read, so an entry that proves too large, unreadable
        // or malformed still masks later ones with that id.
        if (!ids.insert(id).second) continue;
        // Read here, not through GIO's desktop entries: creating one makes GIO index every
        // application folder itself, following any link (one to "/" included) without end.
        auto bytes = base::read_bounded(path, kMaxDesktopEntryBytes);
        // One bad file costs only its own entry. An oversized one is logged, other read errors are
        // passed over.
        if (!bytes) {
          if (base::is_refusal(bytes.error(), base::ReadRefusal::kTooLarge))
            log::debug(kDiscovery, "skipping an application entry over 1 MiB", {{"path", path}});
          continue;
        }
        KeyFile keys(g_key_file_new());
        if (!g_key_file_load_from_data(keys.get(), bytes->data(), bytes->size(), G_KEY_FILE_NONE,
                                       nullptr))
          continue;
        auto shown = shown_application(keys.get());
        if (!shown) continue;
        // The launch target holds the full path, which run_desktop_entry reads again at launch;
        // the id is what names the source.
        found.push_back({.source = AppSource::desktop_id(id),
                         .name = shown->name,
                         .comment = std::move(shown->comment),
                         .launch = LaunchTarget::desktop_entry(shown->name, path, id),
                         .icon = icon_of_value(std::move(shown->icon))});
      }
      // Worked depth-first, in name order.
      stack.insert(stack.end(), std::make_move_iterator(below.rbegin()),
                   std::make_move_iterator(below.rend()));
    }
  }
  // Without any application folder this is an empty list, not an error.
  return found;
}

std::expected<ShortcutTarget, ShortcutError> LinuxShortcutPlatform::describe_path(
    const std::string& path) {
  struct stat st {};
  if (!usable_path(path, &st)) return std::unexpected(ShortcutError::invalid_path(path));
  // Only a regular file is taken for a desktop entry; a folder named "x.desktop" is described as a
  // folder. An entry that cannot be read or launched fails here rather than becoming a plain file
  // shortcut.
  if (S_ISREG(st.st_mode) && path.ends_with(".desktop")) {
    auto entry = KORVEL_TRY(read_desktop_file(path));
    // No desktop id, because the file was given by its path and not found in an application
    // folder.
    return ShortcutTarget{entry.name, LaunchTarget::desktop_entry(entry.name, path, std::nullopt),
                          entry.icon};
  }
  std::string name = display_name(path);
  // The file itself is the icon source; render_icon decides whether it is an image or needs the
  // icon of its content type.
  return ShortcutTarget{name, LaunchTarget::open(name, path), IconSource::file(path)};
}

std::expected<void, ShortcutError> LinuxShortcutPlatform::run_desktop_entry(
    const LaunchTarget& target) {
  // Read again: the file may have changed since it was listed or pinned.
  auto entry = KORVEL_TRY(read_desktop_file(target.path));
  // Refused before the command is split, so such an application gets its own message whatever its
  // Exec holds.
  if (entry.terminal) return std::unexpected(ShortcutError::terminal_application(entry.name));
  // Icon, name and file path are what %i, %c and %k stand for in the desktop entry standard.
  auto argv = split_exec(entry.exec, {entry.icon_value, entry.name, target.path.string()});
  if (!argv) {
    // The exact reason goes only to the log; the caller learns just that the entry is not
    // launchable.
    log::debug(kShortcutPlatformLinuxTarget, "cannot split a desktop entry's command",
               {{"path", target.path}, {"error", argv.error().message()}});
    return std::unexpected(ShortcutError::not_launchable(target.path.string()));
  }
  // A command that is not blank as text can still split into no arguments, and there would be no
  // program to start.
  if (argv->empty()) return std::unexpected(ShortcutError::empty_exec(entry.name));
  auto started = launch_detached({*argv, launch_environment(), options_.home});
  // The error is an errno value, turned into system text through the generic category.
  if (!started)
    return std::unexpected(ShortcutError::launch_failed(
        entry.name, std::error_code(started.error(), std::generic_category()).message()));
  return {};
}

std::string LinuxShortcutPlatform::special_uri(config::SpecialShortcut item) const {
  if (item == config::SpecialShortcut::kTrash) {
    if (gio_supports("trash")) return "trash:///";
    return owned_text(g_filename_to_uri(trash_files().c_str(), nullptr, nullptr));
  }
  // The root folder stands in for the computer view where GIO has none.
  return gio_supports("computer") ? "computer:///" : "file:///";
}

std::expected<void, ShortcutError> LinuxShortcutPlatform::open_target(const LaunchTarget& target) {
  switch (target.kind) {
    case LaunchTarget::Kind::kDesktopEntry: return run_desktop_entry(target);
    case LaunchTarget::Kind::kOpen: {
      struct stat st {};
      std::string path = target.path.string();
      // Checked again, since the item may have been removed after the shortcut was made.
      if (!usable_path(path, &st)) return std::unexpected(ShortcutError::invalid_path(path));
      std::string uri = owned_text(g_filename_to_uri(path.c_str(), nullptr, nullptr));
      // An empty URI means that the path could not be converted; open_uri is then not called.
      if (uri.empty() || !open_uri(uri))
        return std::unexpected(
            ShortcutError::platform("open the application, file or folder", kRefused));
      return {};
    }
    case LaunchTarget::Kind::kSpecial:
      if (!open_uri(special_uri(target.special)))
        return std::unexpected(
            ShortcutError::platform("open the application, file or folder", kRefused));
      return {};
  }
  return {};
}

ShortcutTarget LinuxShortcutPlatform::special_item(config::SpecialShortcut item) {
  bool trash = item == config::SpecialShortcut::kTrash;
  // English names, kept when GIO lacks the scheme or cannot answer; otherwise GIO's display name
  // replaces them.
  std::string name = trash ? "Trash" : "Computer";
  if (gio_supports(trash ? "trash" : "computer")) {
    GRef<GFile> file = adopt_gref(g_file_new_for_uri(trash ? "trash:///" : "computer:///"));
    GRef<GFileInfo> info =
        adopt_gref(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_DISPLAY_NAME,
                                     G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
    if (info) name = g_file_info_get_display_name(info.get());
  }
  return {name, LaunchTarget::special_item(item), IconSource::special_item(item)};
}

std::expected<void, ShortcutError> LinuxShortcutPlatform::open_website(const std::string& url) {
  auto valid = shortcuts::validate_url(url);
  if (!valid) return valid;
  // A second check, by GLib's own parser, so a URL without a scheme it can read gets a message of
  // its own and not the one for a missing handler.
  if (owned_text(g_uri_parse_scheme(url.c_str())).empty())
    return std::unexpected(
        ShortcutError::platform("open a website", "Linux could not parse the URL"));
  if (!open_uri(url))
    return std::unexpected(
        ShortcutError::platform("open the website in the default browser", kRefused));
  return {};
}

std::expected<std::optional<std::string>, ShortcutError> LinuxShortcutPlatform::icon_data_url(
    const IconSource& source) {
  // The main thread has to draw directly: if it posted the task and waited, it would block the
  // very thread that is to run it. Without a main thread object the caller draws as well.
  if (!options_.main || options_.main->is_main_thread()) return render_icon(source);
  // Shared with the posted task, which may run after this call has timed out and returned; the
  // promise must still exist then.
  auto reply = std::make_shared<std::promise<IconResult>>();
  auto answer = reply->get_future();
  // Weak, so that a waiting task does not keep the platform alive during shutdown.
  std::weak_ptr<LinuxShortcutPlatform> self = weak_from_this();
  options_.main->post([self, source, reply] {
    if (auto platform = self.lock())
      reply->set_value(platform->render_icon(source));
    else
      reply->set_value(std::unexpected(
          ShortcutError::platform("render a shortcut icon", "korvel is shutting down")));
  });
  // Giving up does not cancel the task: the icon may still be drawn later, and its result is
  // dropped.
  if (answer.wait_for(kIconDeadline) != std::future_status::ready)
    return std::unexpected(ShortcutError::platform("render a shortcut icon",
                                                   "the GTK main thread did not answer in time"));
  return answer.get();
}

GtkIconTheme* LinuxShortcutPlatform::icon_theme() {
  // Built once and kept, so later changes to the environment do not reach the search path.
  if (theme_) return theme_.get();
  // A theme object of its own and not the screen's shared one, so the search path set here does
  // not affect the icons of other widgets.
  theme_ = adopt_gref(gtk_icon_theme_new());
  if (GdkScreen* screen = gdk_screen_get_default()) gtk_icon_theme_set_screen(theme_.get(), screen);
  // GTK's own search path, but from the environment as it is now.
  std::vector<std::string> path = {(data_home(options_.home) / "icons").string(),
                                   (options_.home / ".icons").string()};
  // All icon folders come before all pixmaps folders, with the user's folders ahead of both.
  for (const fs::path& dir : data_dirs()) path.push_back((dir / "icons").string());
  for (const fs::path& dir : data_dirs()) path.push_back((dir / "pixmaps").string());
  // These pointers borrow from the strings in path, which must not change until GTK has copied
  // them.
  std::vector<const gchar*> c_path;
  for (const auto& p : path) c_path.push_back(p.c_str());
  gtk_icon_theme_set_search_path(theme_.get(), c_path.data(), static_cast<gint>(c_path.size()));
  return theme_.get();
}

LinuxShortcutPlatform::IconResult LinuxShortcutPlatform::render_icon(const IconSource& source) {
  GtkIconTheme* theme = icon_theme();
  // The names are tried as alternatives in their order. c_names only borrows their text and needs
  // the closing null, by which GTK finds the end. No match gives a null image, reported once after
  // the switch.
  auto from_theme = [&](const std::vector<std::string>& names) -> GRef<GdkPixbuf> {
    std::vector<const gchar*> c_names;
    for (const auto& n : names) c_names.push_back(n.c_str());
    c_names.push_back(nullptr);
    GRef<GtkIconInfo> info = adopt_gref(
        gtk_icon_theme_choose_icon(theme, c_names.data(), kIconPixels, GTK_ICON_LOOKUP_FORCE_SIZE));
    if (!info) return nullptr;
    return adopt_gref(gtk_icon_info_load_icon(info.get(), nullptr));
  };
  GRef<GdkPixbuf> pixbuf;
  switch (source.kind) {
    case IconSource::Kind::kTheme: pixbuf = from_theme(source.names); break;
    case IconSource::Kind::kSpecial: {
      std::vector<std::string> names = {"computer"};
      if (source.special == config::SpecialShortcut::kTrash) {
        std::error_code ec;
        // An iterator on an empty folder equals the end iterator, and so does one that failed to
        // open, so a trash folder that does not exist yet shows as empty.
        bool full = fs::directory_iterator(trash_files(), ec) != fs::directory_iterator();
        // The plain trash icon comes second, for themes that have no full one.
        names = full && !ec ? std::vector<std::string>{"user-trash-full", "user-trash"}
                            : std::vector<std::string>{"user-trash"};
      }
      pixbuf = from_theme(names);
      break;
    }
    case IconSource::Kind::kPath: {
      const char* path = source.path.c_str();
      // An image file is its own icon (an absolute Icon= of a desktop entry); anything else
      // shows the icon of its content type.
      if (gdk_pixbuf_get_file_info(path, nullptr, nullptr)) {
        // TRUE keeps the proportions within the 128 pixel square: an image of 256 by 64 becomes
        // 128 by 32.
        pixbuf = adopt_gref(
            gdk_pixbuf_new_from_file_at_scale(path, kIconPixels, kIconPixels, TRUE, nullptr));
      }
      // Also reached by a file that was recognized as an image but failed to load.
      if (!pixbuf) {
        GRef<GFile> file = adopt_gref(g_file_new_for_path(path));
        GRef<GFileInfo> info = adopt_gref(g_file_query_info(
            file.get(), G_FILE_ATTRIBUTE_STANDARD_ICON, G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
        // Borrowed from info, which therefore has to live until the lookup is done.
        GIcon* icon = info ? g_file_info_get_icon(info.get()) : nullptr;
        GRef<GtkIconInfo> found = icon ? adopt_gref(gtk_icon_theme_lookup_by_gicon(
                                             theme, icon, kIconPixels, GTK_ICON_LOOKUP_FORCE_SIZE))
                                       : nullptr;
        if (found) pixbuf = adopt_gref(gtk_icon_info_load_icon(found.get(), nullptr));
      }
      break;
    }
  }
  // The single check for all kinds: a missing theme icon, an unreadable file and a failed load end
  // here.
  if (!pixbuf)
    return std::unexpected(
        ShortcutError::platform("render a shortcut icon", "Linux returned no image"));
  gchar* buffer = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", nullptr, nullptr))
    return std::unexpected(
        ShortcutError::platform("encode a shortcut icon", "Linux returned no PNG"));
  // Owns the buffer from here on, so it is freed on the size error too, and only after data_url
  // has read it.
  gtk::GCharPtr png(buffer);
  // The cap applies to the PNG bytes, before they are turned into a data URL.
  if (size > kIconByteCap)
    return std::unexpected(
        ShortcutError::platform("encode a shortcut icon", "PNG exceeds the icon size limit"));
  return shortcuts::data_url("image/png", {reinterpret_cast<const std::uint8_t*>(buffer), size});
}

}  // namespace

std::shared_ptr<shortcuts::ShortcutPlatform> make_shortcut_platform(
    ShortcutPlatformOptions options) {
  return std::make_shared<LinuxShortcutPlatform>(std::move(options));
}

}  // namespace korvel::platform
