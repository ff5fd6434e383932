// ShortcutService: the one object through which the rest of korvel works with shortcuts.
// It turns pins into launches, keeps the list of installed applications (scanned once per
// process) and answers searches over it, and caches native icons per source. Everything
// that touches the desktop goes through ShortcutPlatform, which the application implements.
//
// Lives on any thread: the page commands, the agent tools and the website-icon task share
// one instance.
#pragma once

#include <compare>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/base/async_mutex.hpp"
#include "core/base/guarded.hpp"
#include "core/config/sections.hpp"
#include "core/shortcuts/error.hpp"
#include "core/shortcuts/website_icons.hpp"

namespace korvel::shortcuts {

// How a discovered application is known: by its desktop id or by its absolute path.
struct AppSource {
  enum class Kind : std::uint8_t { kDesktopId, kPath };
  Kind kind = Kind::kDesktopId;
  std::string text;  // the desktop id or the path

  static AppSource desktop_id(std::string id) { return {Kind::kDesktopId, std::move(id)}; }
  static AppSource path(std::string path) { return {Kind::kPath, std::move(path)}; }
  friend bool operator==(const AppSource&, const AppSource&) = default;
};

// Where an icon comes from: names of the desktop's icon theme, the path of a file or
// folder (or of an image that is the icon itself), or a special item. A map key.
struct IconSource {
  enum class Kind : std::uint8_t { kTheme, kPath, kSpecial };
  Kind kind = Kind::kTheme;
  std::vector<std::string> names;                                        // kTheme, best first
  std::filesystem::path path;                                            // kPath
  config::SpecialShortcut special = config::SpecialShortcut::kComputer;  // kSpecial

  static IconSource theme(std::vector<std::string> names) {
    return {Kind::kTheme, std::move(names), {}, {}};
  }
  static IconSource file(std::filesystem::path path) {
    return {Kind::kPath, {}, std::move(path), {}};
  }
  static IconSource special_item(config::SpecialShortcut item) {
    return {Kind::kSpecial, {}, {}, item};
  }
  // For log fields: Theme(["a", "b"]), Path("/x"), Special(Trash).
  std::string debug_string() const;
  friend auto operator<=>(const IconSource&, const IconSource&) = default;
};

// What opening a pin or an application means.
struct LaunchTarget {
  enum class Kind : std::uint8_t {
    kDesktopEntry,  // run a desktop entry: name, its .desktop file, its desktop id if known
    kOpen,          // open this file, folder or application with its default handler
    kSpecial,       // open the trash or the computer
  };
  Kind kind = Kind::kOpen;
  std::string name;                       // kDesktopEntry, kOpen
  std::filesystem::path path;             // kDesktopEntry: the .desktop file; kOpen: the item
  std::optional<std::string> desktop_id;  // kDesktopEntry
  config::SpecialShortcut special = config::SpecialShortcut::kComputer;  // kSpecial

  static LaunchTarget desktop_entry(std::string name, std::filesystem::path file,
                                    std::optional<std::string> desktop_id) {
    return {Kind::kDesktopEntry, std::move(name), std::move(file), std::move(desktop_id), {}};
  }
  static LaunchTarget open(std::string name, std::filesystem::path path) {
    return {Kind::kOpen, std::move(name), std::move(path), {}, {}};
  }
  static LaunchTarget special_item(config::SpecialShortcut item) {
    return {Kind::kSpecial, {}, {}, {}, item};
  }
  friend bool operator==(const LaunchTarget&, const LaunchTarget&) = default;
};

// One discovered application.
struct AppEntry {
  AppSource source;
  std::string name;
  std::optional<std::string> comment;
  LaunchTarget launch;
  std::optional<IconSource> icon;
  friend bool operator==(const AppEntry&, const AppEntry&) = default;
};

// What a path or special item resolves to.
struct ShortcutTarget {
  std::string name;
  LaunchTarget launch;
  std::optional<IconSource> icon;
  friend bool operator==(const ShortcutTarget&, const ShortcutTarget&) = default;
};

// The desktop side of shortcuts. Every operation may be called from any thread.
class ShortcutPlatform {
 public:
  virtual ~ShortcutPlatform() = default;
  // Every installed application, in any order.
  [[nodiscard]] virtual std::expected<std::vector<AppEntry>, ShortcutError> scan_applications() = 0;
  // What an absolute path is; an unusable one is InvalidPath.
  [[nodiscard]] virtual std::expected<ShortcutTarget, ShortcutError> describe_path(
      const std::string& path) = 0;
  // The icon as a "data:" URL; none when the platform has no image for this kind of source.
  [[nodiscard]] virtual std::expected<std::optional<std::string>, ShortcutError> icon_data_url(
      const IconSource& source) = 0;
  [[nodiscard]] virtual std::expected<void, ShortcutError> open_target(
      const LaunchTarget& target) = 0;
  virtual ShortcutTarget special_item(config::SpecialShortcut item) = 0;
  [[nodiscard]] virtual std::expected<void, ShortcutError> open_website(const std::string& url) = 0;
};

// The URL rule every website address passes before it is pinned or opened: at most 2048
// characters, no white space or control characters, an http:// or https:// scheme, and a
// non-empty host part without a backslash. Nothing is changed.
[[nodiscard]] std::expected<void, ShortcutError> validate_url(std::string_view url);

// The shared list of installed applications.
using AppList = std::shared_ptr<const std::vector<AppEntry>>;

class ShortcutService {
 public:
  // Never fails; nothing is scanned until someone asks.
  ShortcutService(std::shared_ptr<ShortcutPlatform> platform, std::filesystem::path icon_cache);

  ShortcutPlatform& platform() const { return *platform_; }
  // <data root>/cache/icons, where website icons are stored.
  const std::filesystem::path& icon_cache_dir() const { return icon_cache_; }

  // The installed applications sorted by lower-cased name, then source. The first call
  // scans (concurrent first callers wait for that one scan); a failed scan is returned and
  // the next call scans again; after a successful one the list never changes.
  [[nodiscard]] std::expected<AppList, ShortcutError> installed_applications();
  // The first application with this source (paths compare component by component).
  [[nodiscard]] std::expected<std::optional<AppEntry>, ShortcutError> find_application(
      const AppSource& key);
  // Applications whose lower-cased name or comment contains the trimmed, lower-cased
  // query, in list order; a blank query selects all.
  [[nodiscard]] std::expected<std::vector<AppEntry>, ShortcutError> search_applications(
      std::string_view query);

  // The icon of a source as a "data:" URL, made by the platform once per source; a failure
  // is logged once and remembered as no icon.
  std::optional<std::string> native_icon(const IconSource& source);

  // Opens what the pin names (an application, path, website or special item).
  [[nodiscard]] std::expected<void, ShortcutError> launch(const config::ShortcutEntry& entry);

  // Fetches the icons of these websites that the icon cache lacks and tells the change sink
  // when it stored one. One run at a time: a later run waits for the one before it and then
  // skips the websites it stored, so no two write one icon file. Never fails; resumes on the
  // caller's executor.
  boost::asio::awaitable<void> fetch_website_icons(std::vector<std::string> urls);
  // What the icon client trusts and where it connects; tests send it to a local server.
  void set_icon_client_hooks(IconClientHooks hooks);

  // Told when website icons were stored, so that the pages reload their shortcuts; set at
  // start-up. Its error text is logged.
  using ChangeSink = std::function<std::expected<void, std::string>()>;
  void set_change_sink(ChangeSink sink);

 private:
  std::shared_ptr<ShortcutPlatform> platform_;
  std::filesystem::path icon_cache_;
  // Held across the one scan, so concurrent first callers wait for it.
  base::Guarded<AppList> apps_;
  // Never held while the platform renders an icon.
  base::Guarded<std::map<IconSource, std::optional<std::string>>> icons_;
  base::Guarded<ChangeSink> change_sink_;
  base::Guarded<IconClientHooks> icon_hooks_;
  // Held by the running website-icon fetch.
  base::AsyncMutex icon_runs_;
};

// The URLs of the pins that have one (separators aside), in pin order.
std::vector<std::string> pinned_website_urls(const std::vector<config::ShortcutEntry>& pins);

}  // namespace korvel::shortcuts
