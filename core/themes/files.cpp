/*
 * Reads, imports, writes, rolls back and deletes drop-in theme files. An import turns the source's
 * file name into a theme name, reads and checks the text, and ends in write_theme_file. Each write
 * gets a number, kept per path; a roll-back goes ahead only while that number is the latest for
 * the path and the file still holds the written text. theme_file_lock() covers the file changes
 * together with that record and is not recursive, so read_theme_bytes and replace_theme_file take
 * no lock themselves.
 */
#include "core/themes/files.hpp"

#include <atomic>
#include <map>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/base/async_mutex.hpp"
#include "core/base/atomic_file.hpp"
#include "core/base/bounded_read.hpp"
#include "core/base/json_string.hpp"
#include "core/store/receipts.hpp"
#include "core/themes/bundled.hpp"

namespace korvel::themes {
namespace {

namespace fs = std::filesystem;
constexpr std::size_t kMaxImportBytes = base::kThemeFileCap;

// Kept for the life of the process and touched only under theme_file_lock(). `written` maps a path
// to the number of its latest write; no entry means there is nothing to roll back.
struct FileState {
  unsigned __int128 counter = 0;
  std::map<fs::path, unsigned __int128> written;
};

std::atomic<io::ImportReadHook> import_read_hook{nullptr};

FileState& state() {
  static FileState s;
  return s;
}

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace

std::mutex& theme_file_lock() {
  static std::mutex lock;
  return lock;
}

// Letters are lowered, and each run of other characters becomes one '-', written only once a
// letter or digit follows: "My Ocean (2)" gives "my-ocean-2". A stem without any ASCII letter or
// digit gives an empty name, which callers must refuse.
std::string theme_name_from_stem(std::string_view stem) {
  std::string out;
  bool pending_separator = false;
  for (char c : stem) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (pending_separator && !out.empty()) out += '-';
      pending_separator = false;
      out += c;
    } else {
      pending_separator = true;
    }
  }
  // The cut can fall right after a '-', so the trimming has to come second.
  if (out.size() > 64) out.resize(64);
  while (out.ends_with('-')) out.pop_back();
  return out;
}

namespace io {

std::expected<std::optional<std::string>, ThemeError> read_theme_bytes(const fs::path& path) {
  // The text is kept for a roll-back; any size a user can give a theme is accepted here,
  // but never a FIFO or device in the theme's place.
  auto text = base::read_bounded(path, base::kRecordFileCap);
  if (!text) {
    // A missing file is an empty optional, which callers can tell from an empty file, an optional
    // holding "".
    if (base::is_missing(text.error())) return std::optional<std::string>{};
    return std::unexpected(ThemeError::io("read", path, text.error().message()));
  }
  return std::optional<std::string>(std::move(*text));
}

std::expected<void, ThemeError> replace_theme_file(const fs::path& path, std::string_view bytes) {
  // A sibling temporary file reaches the disk before it is renamed over the target, so a
  // reader or a crash sees the old text or the new one, never a mix.
  auto written = base::write_atomic(path, bytes, {.temp_name = base::TempName::kSibling});
  if (written) return {};
  const auto& error = written.error();
  std::string source = error.code ? error.code.message() : error.message();
  // The context tells which file failed: a name ending in .tmp is the sibling, so the error names
  // that one and says "write", not "replace".
  if (error.context.ends_with(".tmp"))
    return std::unexpected(ThemeError::io("write", error.context, std::move(source)));
  return std::unexpected(ThemeError::io("replace", path, std::move(source)));
}

std::expected<std::string, ThemeError> import_theme_file(const fs::path& data_root,
                                                         const fs::path& source,
                                                         Overwrite overwrite) {
  std::error_code ec;
  auto status = fs::status(source, ec);
  if (ec) return std::unexpected(ThemeError::io("read", source, ec.message()));
  if (!fs::is_regular_file(status))
    return std::unexpected(ThemeError::not_found(source.string() + " is not a regular file"));
  auto size = fs::file_size(source, ec);
  auto too_large = [] {
    return ThemeError::invalid_document({"file is larger than " +
                                         std::to_string(kMaxImportBytes / 1024) +
                                         " KiB — not a theme document"});
  };
  // Only an early exit: if the size cannot be had, the bounded read below still sets the limit.
  if (!ec && size > kMaxImportBytes) return std::unexpected(too_large());

  std::string file_name = source.filename().string();
  std::string stem = file_name;
  // "my.theme.json" gives "my.theme". A dot at the start begins no extension, so ".json" is kept
  // whole and becomes the name "json".
  if (auto dot = file_name.rfind('.'); dot != std::string::npos && dot != 0)
    stem = file_name.substr(0, dot);
  if (!base::is_valid_utf8(stem)) stem.clear();
  auto name = theme_name_from_stem(stem);
  if (name.empty()) return std::unexpected(ThemeError::invalid_name(stem));
  if (find_bundled(name)) return std::unexpected(ThemeError::bundled_read_only(name));

  if (auto hook = import_read_hook.load()) hook(source);
  // The file may have grown since its size was read; never read more than the limit allows.
  auto text = base::read_bounded(source, kMaxImportBytes);
  if (!text) {
    if (base::is_refusal(text.error(), base::ReadRefusal::kTooLarge))
      return std::unexpected(too_large());
    return std::unexpected(ThemeError::io("read", source, text.error().message()));
  }
  if (!base::is_valid_utf8(*text))
    return std::unexpected(ThemeError::io("read", source, "stream did not contain valid UTF-8"));
  // Parsed once here so that syntax errors come back as kParse with the path; parse_theme_document
  // then parses again and reports on the content.
  auto tree = json::parse_tree(*text);
  if (!tree) return std::unexpected(ThemeError::parse(source, tree.error()));
  if (!tree->is_object())
    return std::unexpected(
        ThemeError::parse(source, "expected a JSON object, found " + json::describe(*tree)));
  auto document = parse_theme_document(*text);
  if (!document) return std::unexpected(ThemeError::invalid_document(std::move(document).error()));
  // The reader ignores unknown members, so {} or some unrelated JSON object would pass it; meta
  // alone does not make a theme either.
  if (document->tokens.empty() && document->settings.empty()) {
    return std::unexpected(ThemeError::invalid_document(
        {"the file contains no theme tokens and no settings block — not a theme document"}));
  }
  auto written = write_theme_file(data_root, name, *document, overwrite);
  if (!written) return std::unexpected(std::move(written).error());
  return name;
}

void set_import_read_hook_for_testing(ImportReadHook hook) { import_read_hook.store(hook); }

std::expected<ThemeWrite, ThemeError> write_theme_file(const fs::path& data_root,
                                                       std::string_view name,
                                                       const ThemeDocument& document,
                                                       Overwrite overwrite) {
  if (!is_theme_name(name)) return std::unexpected(ThemeError::invalid_name(std::string(name)));
  if (find_bundled(name)) return std::unexpected(ThemeError::bundled_read_only(std::string(name)));
  // Done before the folder is made and the lock is taken, so a refused document leaves the disk
  // untouched.
  auto text = io::serialize_theme_document(document);
  if (!text) return std::unexpected(std::move(text).error());
  const fs::path folder = data_root / "themes";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ThemeError::io("create theme directory", folder, ec.message()));

  // Held from the look at the old file to the new number, so no other holder can change the file
  // between the kNo check and the replacement.
  std::lock_guard lock(theme_file_lock());
  const fs::path path = drop_in_path(data_root, name);
  auto previous = read_theme_bytes(path);
  if (!previous) return std::unexpected(std::move(previous).error());
  if (*previous && overwrite == Overwrite::kNo)
    return std::unexpected(ThemeError::exists(std::string(name)));
  if (auto replaced = replace_theme_file(path, *text); !replaced)
    return std::unexpected(std::move(replaced).error());
  auto& s = state();
  ++s.counter;
  // Replaces the number of any earlier write to this path, so after writes 5 and 7 only 7 can be
  // rolled back.
  s.written[path] = s.counter;
  return ThemeWrite{s.counter, path, std::move(*text), std::move(*previous)};
}

std::expected<bool, ThemeError> roll_back_theme_write(const ThemeWrite& write) {
  std::lock_guard lock(theme_file_lock());
  auto& s = state();
  auto entry = s.written.find(write.path);
  if (entry == s.written.end() || entry->second != write.number) return false;
  auto current = read_theme_bytes(write.path);
  if (!current) return std::unexpected(std::move(current).error());
  // The file may have been changed or deleted without going through write_theme_file; it is then
  // left as it is.
  if (!*current || **current != write.text) return false;
  if (!write.previous) {
    std::error_code ec;
    // No previous text means the write created the file, so undoing it is a deletion. remove()
    // returns false without an error when the file is already gone, and ENOENT fills in the
    // reason.
    if (!fs::remove(write.path, ec) || ec)
      return std::unexpected(
          ThemeError::io("roll back", write.path, ec ? ec.message() : errno_text(ENOENT)));
  } else if (auto restored = replace_theme_file(write.path, *write.previous); !restored) {
    return std::unexpected(std::move(restored).error());
  }
  // After this a second roll-back of the same write returns false. A failure above keeps the
  // entry, so the call can be repeated.
  s.written.erase(entry);
  return true;
}

}  // namespace io

std::expected<void, ThemeError> remove_theme(const fs::path& data_root, std::string_view name,
                                             base::AsyncMutex& receipts) {
  if (!is_theme_name(name)) return std::unexpected(ThemeError::invalid_name(std::string(name)));
  if (find_bundled(name)) return std::unexpected(ThemeError::bundled_read_only(std::string(name)));
  {
    // The inner block releases the file lock before the receipts are locked, so this function
    // never holds both at once.
    std::lock_guard lock(theme_file_lock());
    const fs::path path = drop_in_path(data_root, name);
    std::error_code ec;
    if (!fs::remove(path, ec)) {
      if (!ec)
        return std::unexpected(
            ThemeError::not_found("no drop-in theme \"" + std::string(name) + "\""));
      return std::unexpected(ThemeError::io("delete", path, ec.message()));
    }
    state().written.erase(path);
  }
  // Reached only after the file is gone, so a failed deletion leaves the receipts untouched.
  auto held = receipts.lock_blocking();
  store::receipts::drop_theme_receipt(data_root, name);
  return {};
}

}  // namespace korvel::themes
