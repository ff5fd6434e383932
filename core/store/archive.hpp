// Archive checks and extraction: plugin code from the store or from a ZIP file the user
// chose reaches the disk only through here. Every entry of the archive is checked against
// fixed rules and limits, one plugin folder's files are extracted into a staging folder,
// and each file joins the git tree proof. The first violation stops the read with an
// ArchiveError; whatever was written until then stays in the destination for the caller to
// remove.
//
// Only stored and DEFLATE entries are read; encrypted entries are refused before they are
// opened. Names are decoded as UTF-8 when the entry says so, else as code page 437.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/store/archive_error.hpp"

namespace korvel::store::catalog {

struct ArchiveLimits {
  std::uint64_t max_files = 5000;
  std::uint64_t max_dirs = 200;               // distinct folders on the paths of the files
  std::uint64_t max_depth = 16;               // path components of one file below the plugin folder
  std::uint64_t max_file_bytes = 16777216;    // declared size of one file
  std::uint64_t max_total_bytes = 209715200;  // declared sizes together
};
inline constexpr ArchiveLimits kArchiveLimits{};
// A local ZIP listing more entries than this is refused before any entry is opened.
inline constexpr std::uint64_t kMaxLocalEntries = 5200;

struct VerifiedArchive {
  std::string tree_oid;  // 40 lowercase hexadecimal digits
  std::string manifest;  // the folder's own korvel.json
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// GitHub's archive of `repository` at `commit`: every entry must lie under the top folder
// "<repository>-<commit>/" and passes the name and link checks; only the files under
// `item_path` inside it are extracted into `destination`. Blocking.
[[nodiscard]] std::expected<VerifiedArchive, ArchiveError> verify_archive_tree(
    const std::filesystem::path& archive, std::string_view repository, std::string_view commit,
    std::string_view item_path, const std::filesystem::path& destination,
    const ArchiveLimits& limits = kArchiveLimits);

// A ZIP file the user chose, in memory: one plugin, its korvel.json at the root or inside one
// enclosing folder. Blocking.
[[nodiscard]] std::expected<VerifiedArchive, ArchiveError> extract_verified_archive(
    std::string_view archive, const std::filesystem::path& destination);

// The text without leading and trailing '/'.
std::string_view trim_slashes(std::string_view text);
// Whether every '/'-separated component is non-empty, not "." or "..", holds no NUL, ':',
// '\' or control character, does not end in a blank or '.', and has no reserved device name
// (CON, PRN, AUX, NUL, COM1-9, LPT1-9, any case) as the part before its first '.'.
bool is_safe_archive_path(std::string_view path);
// Whether a component between '/' or '\' separators is exactly "..".
bool has_parent_component(std::string_view text);
// Creates the parent folders and writes the file; `executable` adds the execute bits.
[[nodiscard]] std::expected<void, ArchiveError> write_archive_file(
    const std::filesystem::path& file, std::string_view bytes, bool executable);

}  // namespace korvel::store::catalog

namespace korvel::store::local {

// Owns the local import's staging folder and removes it with all its content when dropped.
// A folder that is already gone is fine; another failure is logged as a warning.
class StagingCleanup {
 public:
  explicit StagingCleanup(std::filesystem::path folder) : folder_(std::move(folder)) {}
  StagingCleanup(const StagingCleanup&) = delete;
  StagingCleanup& operator=(const StagingCleanup&) = delete;
  ~StagingCleanup();
  const std::filesystem::path& path() const { return folder_; }

 private:
  std::filesystem::path folder_;
};

}  // namespace korvel::store::local
