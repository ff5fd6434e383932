/*
 * Opens pins, lists and searches applications, renders native icons and fetches website icons,
 * leaving the desktop work to the platform object. A launch first counts the entry's sources, then
 * resolves the single one: an application through the scanned list, a path through the platform, a
 * URL through the URL rule. Lookup and search both go through installed_applications, so whichever
 * runs first triggers the scan. The application list, icon map, hooks and change sink each have
 * their own lock; the scan runs under its lock, while icon rendering, fetching and the sink run
 * outside theirs.
 */
#include "core/shortcuts/service.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/base/log.hpp"
#include "core/shortcuts/pins.hpp"
#include "core/shortcuts/text.hpp"

namespace korvel::shortcuts {
namespace {

constexpr std::string_view kServiceTarget = "korvel_core::shortcuts::service";

// Covers the Unicode white space characters plus the ASCII and C1 control ranges; U+0085 falls in
// the latter. The range in the default branch ends at U+200A, so the zero-width space U+200B is
// not matched.
bool is_white_space_or_control(char32_t c) {
  if (c <= 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

// Paths equal component by component: "/a//b/./" is "/a/b". A path is absolute, so only
// "." and empty components are dropped; ".." is kept as it is.
std::vector<std::string> path_components(const std::string& path) {
  std::vector<std::string> out;
  // The iteration yields the root "/" as a component of its own and an empty last component for a
  // trailing slash, which is why empty ones are skipped below.
  for (const auto& part : std::filesystem::path(path)) {
    const std::string& text = part.native();
    if (text.empty() || text == ".") continue;
    out.push_back(text);
  }
  return out;
}

}  // namespace

std::string IconSource::debug_string() const {
  switch (kind) {
    case Kind::kTheme: return "Theme(" + nlohmann::json(names).dump() + ")";
    case Kind::kPath: return "Path(" + nlohmann::json(path.string()).dump() + ")";
    case Kind::kSpecial:
      return special == config::SpecialShortcut::kTrash ? "Special(Trash)" : "Special(Computer)";
  }
  return {};
}

// The checks run in a fixed order, length, blanks, scheme, host, and the first one that fails
// supplies the reason.
std::expected<void, ShortcutError> validate_url(std::string_view url) {
  auto refuse = [url](std::string reason) {
    return std::unexpected(ShortcutError::invalid_url(url, std::move(reason)));
  };
  if (count_chars(url) > 2048) return refuse("URL is longer than 2048 characters");
  for (std::string_view rest = url; !rest.empty();) {
    Utf8Char c = next_char(rest);
    if (is_white_space_or_control(c.value))
      return refuse("URL contains whitespace or control characters");
    rest.remove_prefix(c.size);
  }
  std::string lowered = ascii_lower(url.substr(0, 8));
  std::size_t scheme = 0;
  if (lowered.starts_with("https://"))
    scheme = 8;
  else if (lowered.starts_with("http://"))
    scheme = 7;
  else
    return refuse("only http:// and https:// URLs open externally");
  std::string_view rest = url.substr(scheme);
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  if (host.empty()) return refuse("URL has no host");
  // URL parsers that follow the WHATWG standard read a backslash in an http URL as "/", so they
  // would end the host earlier than the line above does. After the host it is let through.
  if (host.find('\\') != std::string_view::npos) return refuse("URL host contains a backslash");
  return {};
}

// The platform must not be null, since the methods dereference it without a check.
ShortcutService::ShortcutService(std::shared_ptr<ShortcutPlatform> platform,
                                 std::filesystem::path icon_cache)
    : platform_(std::move(platform)), icon_cache_(std::move(icon_cache)) {}

std::expected<AppList, ShortcutError> ShortcutService::installed_applications() {
  auto stored = apps_.lock_ignoring_poison();
  // A null pointer means that no scan has succeeded yet. An empty result is stored as a non-null
  // list, so a desktop without applications is not scanned again.
  if (*stored) return *stored;
  auto scanned = platform_->scan_applications();
  if (!scanned) return std::unexpected(std::move(scanned).error());
  // Holds the lower-cased name, computed once per entry instead of in each comparison. The pointer
  // refers into the scanned vector, which must not be resized until its entries are moved out.
  struct Keyed {
    std::string name;
    AppEntry* entry;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(scanned->size());
  for (AppEntry& e : *scanned) keyed.push_back({unicode_lower(e.name), &e});
  // Byte order of UTF-8 is code point order, which std::string compares as unsigned.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (int c = a.name.compare(b.name); c != 0) return c < 0;
    return a.entry->source.text < b.entry->source.text;
  });
  auto list = std::make_shared<std::vector<AppEntry>>();
  list->reserve(keyed.size());
  // The entries may be moved only after sorting, because the comparison reads their sources
  // through the same pointers.
  for (Keyed& k : keyed) list->push_back(std::move(*k.entry));
  log::debug(kServiceTarget, "scanned installed applications", {{"count", list->size()}});
  *stored = std::move(list);
  return *stored;
}

std::expected<std::optional<AppEntry>, ShortcutError> ShortcutService::find_application(
    const AppSource& key) {
  auto list = installed_applications();
  if (!list) return std::unexpected(std::move(list).error());
  std::vector<std::string> key_parts;
  if (key.kind == AppSource::Kind::kPath) key_parts = path_components(key.text);
  for (const AppEntry& e : **list) {
    if (e.source.kind != key.kind) continue;
    // Desktop ids must match exactly, while paths are compared by components, still with letter
    // case.
    bool same = key.kind == AppSource::Kind::kDesktopId
                    ? e.source.text == key.text
                    : path_components(e.source.text) == key_parts;
    if (same) return e;
  }
  return std::nullopt;
}

std::expected<std::vector<AppEntry>, ShortcutError> ShortcutService::search_applications(
    std::string_view query) {
  std::string needle = unicode_lower(trim_unicode_space(query));
  auto list = installed_applications();
  if (!list) return std::unexpected(std::move(list).error());
  std::vector<AppEntry> found;
  for (const AppEntry& e : **list) {
    // Name and comment are searched separately, so a match cannot span both. The query " EDIT "
    // becomes "edit" and finds "Text Editor" by name.
    bool selected = needle.empty() || unicode_lower(e.name).find(needle) != std::string::npos ||
                    (e.comment && unicode_lower(*e.comment).find(needle) != std::string::npos);
    if (selected) found.push_back(e);
  }
  return found;
}

std::optional<std::string> ShortcutService::native_icon(const IconSource& source) {
  {
    // The inner block releases the lock before the platform is asked. Two callers missing the same
    // source at once may therefore both ask for it, and the later answer replaces the earlier one.
    auto icons = icons_.lock_ignoring_poison();
    if (auto it = icons->find(source); it != icons->end()) return it->second;
  }
  std::optional<std::string> value;
  auto made = platform_->icon_data_url(source);
  if (made) {
    value = std::move(*made);
  } else {
    std::string error = made.error().message();
    log::warn(kServiceTarget, "shortcut icon extraction failed; using the initial-letter tile",
              {{"icon", source.debug_string()}, {"error", error}});
  }
  // Failures and sources without an image are both stored as an empty value, which the lookup
  // above treats as a hit.
  icons_.lock_ignoring_poison()->insert_or_assign(source, value);
  return value;
}

std::expected<void, ShortcutError> ShortcutService::launch(const config::ShortcutEntry& entry) {
  int sources = source_count(entry);
  if (entry.separator) {
    if (sources != 0) return std::unexpected(ShortcutError::invalid_source());
    return std::unexpected(ShortcutError::separator_launch(entry.id));
  }
  // From here exactly one source is set, so the order of the branches does not matter and the last
  // line may dereference `special` unchecked.
  if (sources != 1) return std::unexpected(ShortcutError::invalid_source());
  if (entry.desktop_id) {
    auto app = find_application(AppSource::desktop_id(*entry.desktop_id));
    if (!app) return std::unexpected(std::move(app).error());
    if (!*app) return std::unexpected(ShortcutError::unknown_application(*entry.desktop_id));
    return platform_->open_target((*app)->launch);
  }
  if (entry.path) {
    auto target = platform_->describe_path(entry.path->string());
    if (!target) return std::unexpected(std::move(target).error());
    return platform_->open_target(target->launch);
  }
  if (entry.url) {
    auto valid = validate_url(*entry.url);
    if (!valid) return valid;
    return platform_->open_website(*entry.url);
  }
  return platform_->open_target(platform_->special_item(*entry.special).launch);
}

// The service must outlive the returned awaitable, because the coroutine uses its members after
// suspending.
boost::asio::awaitable<void> ShortcutService::fetch_website_icons(std::vector<std::string> urls) {
  base::AsyncMutex::Guard run = co_await icon_runs_.lock();
  // Copied after the wait, so a queued run sees hooks set in the meantime, and the lock is not
  // held while the fetch is suspended.
  IconClientHooks hooks = *icon_hooks_.lock_ignoring_poison();
  bool stored = co_await fetch_website_icon(icon_cache_, std::move(urls), std::move(hooks));
  if (!stored) co_return;
  ChangeSink sink = *change_sink_.lock_ignoring_poison();
  // Calling an empty std::function would throw, so a service without a sink stops here.
  if (!sink) co_return;
  if (auto told = sink(); !told)
    log::warn("korvel::icons", "cannot notify the shell about downloaded website icons",
              {{"error", told.error()}});
}

void ShortcutService::set_icon_client_hooks(IconClientHooks hooks) {
  *icon_hooks_.lock_ignoring_poison() = std::move(hooks);
}

void ShortcutService::set_change_sink(ChangeSink sink) {
  *change_sink_.lock_ignoring_poison() = std::move(sink);
}

// Duplicates stay in the result, and the URL rule is not applied here.
std::vector<std::string> pinned_website_urls(const std::vector<config::ShortcutEntry>& pins) {
  std::vector<std::string> urls;
  for (const auto& pin : pins)
    if (pin.url && !pin.separator) urls.push_back(*pin.url);
  return urls;
}

}  // namespace korvel::shortcuts
