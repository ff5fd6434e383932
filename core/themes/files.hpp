// The drop-in theme files under `<data root>/themes`: importing a file the user chose,
// writing a document under a name, rolling a recent write back and removing a theme. Every
// change runs under the process-wide theme-file lock, which also remembers what this
// process wrote last to each path, so a roll back never destroys a newer write.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/async_mutex.hpp"
#include "core/themes/document.hpp"

namespace korvel::themes {

// Held by callers that read a theme file and must not see a half-finished change (building
// a complete document for export). Never take the settings service's lock while holding it.
std::mutex& theme_file_lock();

enum class Overwrite : bool { kNo, kYes };

struct ThemeWrite {
  unsigned __int128 number = 0;  // unique within the process; the first write is 1
  std::filesystem::path path;
  std::string text;                     // exactly what was written
  std::optional<std::string> previous;  // the bytes replaced; none when the write created it
};

// The name an imported file gets from its stem: lower-cased, every run of other characters
// one '-', at most 64 characters, no '-' at either end ("My Theme (Night)" → "my-theme-night").
std::string theme_name_from_stem(std::string_view stem);

namespace io {

// The file's bytes as they are, nothing when it does not exist, or Io "read".
[[nodiscard]] std::expected<std::optional<std::string>, ThemeError> read_theme_bytes(
    const std::filesystem::path& path);
// Replaces the file through the sibling "<file name>.tmp" and one rename.
[[nodiscard]] std::expected<void, ThemeError> replace_theme_file(const std::filesystem::path& path,
                                                                 std::string_view bytes);

// Reads `source` strictly (a regular file of at most 512 KiB holding tokens or settings) and
// writes its canonical text under the name derived from the file name; returns that name.
[[nodiscard]] std::expected<std::string, ThemeError> import_theme_file(
    const std::filesystem::path& data_root, const std::filesystem::path& source,
    Overwrite overwrite);

// Called by import_theme_file between its size check and its read of the source, so a test
// can change the file in between. Installs the hook (null removes it); not for production code.
using ImportReadHook = void (*)(const std::filesystem::path& source);
void set_import_read_hook_for_testing(ImportReadHook hook);

// Writes `document` as `themes/<name>.json`; compiled-in names are read-only and an existing
// file is replaced only with Overwrite::kYes.
[[nodiscard]] std::expected<ThemeWrite, ThemeError> write_theme_file(
    const std::filesystem::path& data_root, std::string_view name, const ThemeDocument& document,
    Overwrite overwrite);

// Puts the file back as it was before `write`: true when done, false when the file has moved
// on since (a later write by this process, an outside edit, a removal).
[[nodiscard]] std::expected<bool, ThemeError> roll_back_theme_write(const ThemeWrite& write);

}  // namespace io

// Deletes the drop-in `name`, then drops its store receipt, if any, under `receipts` (the
// store's receipts lock), taken only once the theme-file lock is released: a theme install
// takes the receipts lock first and the theme-file lock inside it. Blocking.
[[nodiscard]] std::expected<void, ThemeError> remove_theme(const std::filesystem::path& data_root,
                                                           std::string_view name,
                                                           base::AsyncMutex& receipts);

}  // namespace korvel::themes
