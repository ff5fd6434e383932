/*
 * Moves theme documents between the data root and folders the user names: external copies, imports
 * and exports. Paths are checked first, as text and then, for copies, against the data root with
 * links resolved. Copies replace their target atomically, while exports create a new file under
 * the first free name. Both write under the theme-file lock; announcing a theme, which takes the
 * settings lock, happens outside it, as the lock order demands.
 */
#include "app/commands/theme_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

#include "core/base/atomic_file.hpp"
#include "core/base/error.hpp"
#include "core/base/fs_tree.hpp"
#include "core/base/log.hpp"
#include "core/config/watcher.hpp"
#include "core/json/writer.hpp"
#include "core/themes/complete.hpp"
#include "core/themes/document.hpp"
#include "core/themes/files.hpp"

namespace korvel::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kThemeFilesTarget = "korvel::commands::files";
// In bytes of the raw text: a document of exactly 524288 passes, one byte more is refused.
constexpr std::size_t kMaxDocument = 524288;

// Atomic because a test may set it while an export runs on another thread; null means no hook.
std::atomic<ExportWriteHook> export_write_hook{nullptr};

// The result is a view into `text` and lives no longer than it does; text of nothing but
// whitespace gives an empty view.
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

// Folds ASCII letters only and ignores the locale, so `JSON` matches `json` everywhere.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Whether `inner` is `outer` or lies below it (both without links).
bool within(const fs::path& inner, const fs::path& outer) {
  // Compares whole path components, not characters: /d/themes-old is not within /d/themes, though
  // the string begins the same way.
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// The folder as it is on disk: its existing part with links resolved, the rest as written.
std::optional<fs::path> real_folder(const fs::path& folder) {
  std::error_code ec;
  // The weak form accepts a folder that does not exist yet, which a copy's target may name.
  auto real = fs::weakly_canonical(folder, ec);
  if (ec) return std::nullopt;
  return real;
}

// Goes through ThemeError so that refusals made here read like those of the theme library.
CommandError invalid_document(std::string problem) {
  return CommandError::failed(themes::ThemeError::invalid_document({std::move(problem)}).message());
}

CommandError io_failure(std::string action, const fs::path& path, const std::error_code& ec) {
  return CommandError::failed(
      themes::ThemeError::io(std::move(action), path, ec.message()).message());
}

// Writes all of `text` to `fd`.
bool write_all(int fd, std::string_view text) {
  // A hook that returns false makes the write fail before a byte is written.
  if (auto hook = export_write_hook.load(); hook && !hook(fd)) return false;
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      // A signal arrived before anything was written; the same bytes are tried again.
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take fewer bytes than offered: if 60 of 100 go out, the loop continues with the
    // last 40.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

void set_export_write_hook_for_testing(ExportWriteHook hook) { export_write_hook = hook; }

// Returns the path unchanged and never appends an extension. `/a/Sea.JSON` passes; `Sea.json`
// (relative), `/a/` (no file name) and `/a/sea.txt` are refused.
std::expected<std::string, CommandError> ensure_json_extension(std::string_view path) {
  const CommandError refused{CommandError::Code::kNotJsonFile};
  if (path.empty() || path.front() != '/') return std::unexpected(refused);
  std::string_view file = path.substr(path.rfind('/') + 1);
  if (file.empty() || file == "." || file == "..") return std::unexpected(refused);
  auto dot = file.rfind('.');
  // A dot at position 0 marks a hidden file without an extension, so `/a/.json` is refused.
  if (dot == std::string_view::npos || dot == 0 || !ascii_iequals(file.substr(dot + 1), "json"))
    return std::unexpected(refused);
  return std::string(path);
}

// Keeps copies from landing among the program's own files. With the root /h/.korvel,
// /h/.korvel/themes/x.json is refused and /h/.korvel/themes/export/x.json allowed. Links are
// resolved on both sides, so a link leading into the root counts as inside.
std::expected<void, CommandError> ensure_outside_data_root(const fs::path& data_root,
                                                           const fs::path& path) {
  auto folder = real_folder(path.parent_path());
  auto root = real_folder(data_root);
  if (!folder || !root || !within(*folder, *root)) return {};
  if (within(*folder, *root / "themes" / "export")) return {};
  return std::unexpected(CommandError{CommandError::Code::kInsideDataRoot});
}

std::expected<void, CommandError> write_theme_copy_file(const fs::path& data_root,
                                                        std::string_view path,
                                                        std::string_view document) {
  const fs::path target = KORVEL_TRY(ensure_json_extension(path));
  // Checked before parsing, so an oversized text costs no parse.
  if (document.size() > kMaxDocument)
    return std::unexpected(invalid_document("theme exceeds the size limit"));
  auto parsed = themes::parse_theme_document(document);
  if (!parsed)
    return std::unexpected(
        CommandError::failed(themes::ThemeError::invalid_document(parsed.error()).message()));
  // A document can parse and still hold neither tokens nor settings; writing it would replace the
  // target with something that is no theme.
  if (parsed->tokens.empty() && parsed->settings.empty())
    return std::unexpected(invalid_document("not a theme document"));
  KORVEL_TRY(ensure_outside_data_root(data_root, target));
  // Taken after the checks, so other theme work waits for the write alone and not for the parsing.
  std::lock_guard lock(themes::theme_file_lock());
  if (auto written = base::write_atomic(target, document); !written) {
    return std::unexpected(CommandError::failed(
        themes::ThemeError::io("save theme copy; choose a writable location and retry", target,
                               written.error().message())
            .message()));
  }
  return {};
}

// `~` means the folder that holds the data root, not an environment variable: with /h/.korvel,
// `~/out` becomes /h/out. The folder need not exist, and import uses the same rules for its source
// file.
std::expected<fs::path, CommandError> validate_export_dir(const fs::path& data_root,
                                                          std::string_view text) {
  std::string_view location = trimmed(text);
  if (location.empty()) return std::unexpected(CommandError{CommandError::Code::kEmptyPath});
  std::string resolved(location);
  if (location == "~" || location.starts_with("~/")) {
    fs::path home = data_root.parent_path();
    // A bare relative root has no parent, and `/` is its own parent; neither gives a home to
    // expand to.
    if (home.empty() || data_root == home)
      return std::unexpected(CommandError{CommandError::Code::kNoHome});
    resolved = location == "~" ? home.string() : (home / location.substr(2)).string();
  }
  // `~bob/x` is not expanded above and ends here with the other relative paths.
  if (resolved.empty() || resolved.front() != '/')
    return std::unexpected(CommandError{CommandError::Code::kNotAbsolute, std::string(location)});
  return fs::path(resolved);
}

std::expected<fs::path, CommandError> theme_export_dir(const fs::path& data_root,
                                                       std::string_view text) {
  // Blank text means the default folder and is not an error here, unlike in `validate_export_dir`.
  if (trimmed(text).empty()) return data_root / "themes" / "export";
  auto dir = validate_export_dir(data_root, text);
  if (!dir)
    return std::unexpected(
        CommandError{CommandError::Code::kBadExportDir, {}, dir.error().message()});
  return dir;
}

// The path is checked before anything is saved, so an unusable one leaves theme and settings
// alone. Once the theme is active, a failed copy no longer undoes it; the reason is logged and
// returned in `fileError`.
std::expected<std::string, CommandError> save_theme_copy(const ThemeContext& ctx,
                                                         std::string_view name, bool overwrite,
                                                         std::string_view path) {
  const std::string checked = KORVEL_TRY(ensure_json_extension(path));
  KORVEL_TRY(ensure_outside_data_root(ctx.data_root, fs::path(checked)));
  const Activation activation = KORVEL_TRY(activate_theme(ctx, name, overwrite));
  // Saving over the active theme keeps the value of `theme`, so the settings broadcast cannot be
  // relied on to refresh the pages. A newly activated name changes the setting and needs no
  // announcement.
  if (activation.was_active) announce_theme_change(ctx, name);
  std::optional<std::string> file_error;
  if (auto copied = write_theme_copy_file(ctx.data_root, path, activation.document); !copied) {
    file_error = copied.error().message();
    log::warn(kThemeFilesTarget, "theme saved locally; writing its external copy failed",
              {{"error", *file_error}});
  }
  const std::string themes = KORVEL_TRY(theme_list_json(ctx));
  json::Writer w;
  w.begin_object();
  w.key("themes");
  // The list is JSON and goes in raw as a nested value; the document below is written as a string,
  // which preserves its exact text.
  w.raw(themes);
  w.key("document");
  w.string(activation.document);
  w.key("path");
  w.string(path);
  w.key("fileError");
  if (file_error)
    w.string(*file_error);
  else
    w.null();
  w.end_object();
  return w.take();
}

std::expected<std::string, CommandError> import_theme(const ThemeContext& ctx,
                                                      std::string_view path, bool overwrite) {
  const fs::path source = KORVEL_TRY(validate_export_dir(ctx.data_root, path));
  auto name = themes::io::import_theme_file(
      ctx.data_root, source, overwrite ? themes::Overwrite::kYes : themes::Overwrite::kNo);
  if (!name) return std::unexpected(CommandError::failed(name.error().message()));
  // A replaced active theme: its new tokens reach the pages; the settings stay.
  announce_theme_change(ctx, *name);
  return theme_list_json(ctx);
}

std::expected<std::string, CommandError> export_theme(const ThemeContext& ctx,
                                                      std::string_view name,
                                                      const std::optional<std::string>& directory) {
  // A given directory wins even when blank: an empty string selects the default folder, not the
  // configured one.
  const std::string source = directory ? *directory : ctx.settings.current().theme_export_dir;
  const fs::path folder = KORVEL_TRY(theme_export_dir(ctx.data_root, source));

  // Held from reading the theme to the written file, so two exports never pick one name.
  std::lock_guard lock(themes::theme_file_lock());
  auto doc = themes::theme_document(ctx.data_root, name);
  if (!doc) return std::unexpected(CommandError::failed(doc.error().message()));
  auto text = themes::io::serialize_theme_document(*doc);
  if (!text) return std::unexpected(CommandError::failed(text.error().message()));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(io_failure("create export directory", folder, ec));

  // Each candidate is created exclusively: whatever exists there (a file, a folder, a link,
  // even a dangling one) makes it taken.
  for (unsigned n = 1;; ++n) {
    // For `ocean` the candidates are ocean.json, ocean-2.json, ocean-3.json and so on.
    const std::string file = std::string(name) + (n == 1 ? "" : "-" + std::to_string(n)) + ".json";
    const fs::path target = folder / file;
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      // Only a taken name moves on to the next number. Any other error would repeat for each
      // candidate, so it ends the export.
      if (errno == EEXIST) continue;
      return std::unexpected(
          io_failure("write", target, std::error_code(errno, std::generic_category())));
    }
    bool written = write_all(fd, *text);
    // Saved at once, since `close` may overwrite errno.
    int write_errno = errno;
    // Some file systems report a failed write only on close, so that counts as a failure too; an
    // earlier write error keeps precedence.
    if (::close(fd) != 0 && written) {
      written = false;
      write_errno = errno;
    }
    if (!written) {
      ::unlink(target.c_str());  // no half-written export stays behind
      // EIO stands in when the failure left errno at zero, so the message does not speak of
      // success.
      return std::unexpected(
          io_failure("write", target,
                     std::error_code(write_errno ? write_errno : EIO, std::generic_category())));
    }
    // File names may hold arbitrary bytes, but the reply must be valid text, so the returned path
    // can differ from the one on disk.
    return base::lossy_utf8(target.native());
  }
}

// Exactly one of `effective` and `error` is null. An empty setting gives the default folder and no
// error; `docs` gives a null folder and the reason, with `configured` echoed as stored.
std::string theme_export_dir_view(const fs::path& data_root, const std::string& configured) {
  auto effective = theme_export_dir(data_root, configured);
  json::Writer w;
  w.begin_object();
  w.key("configured");
  w.string(configured);
  w.key("effective");
  if (effective)
    w.string(base::lossy_utf8(effective->native()));
  else
    w.null();
  w.key("error");
  if (effective)
    w.null();
  else
    w.string(effective.error().message());
  w.end_object();
  return w.take();
}

}  // namespace korvel::commands
