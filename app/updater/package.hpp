// The file side of an application update on Linux: the downloaded package on disk, the rule
// for where korvel may replace itself, unpacking the package beside the install folder, and
// the swap of the two folders.
//
// A package is a gzip tar of the install folder: the executable `korvel` and the folder
// `resources/` at its root. The install folder is the one holding the running executable.
//
// Plain blocking file work; any thread (the update command runs it on the blocking pool).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app/updater/error.hpp"
#include "core/base/fd.hpp"

namespace korvel::app {

// Packages larger than this are refused before or while they download.
inline constexpr std::uint64_t kMaxUpdatePackage = 268'435'456;

// A package being downloaded: "<name>.part" in the cache folder, created fresh (an older
// file of that name is replaced). The file is removed when this object goes, so every
// failure leaves nothing behind; the unpacked copy is what outlives it.
class PackageFile {
 public:
  // Creates `folder` when needed. Fails with the path and the system's text.
  [[nodiscard]] static std::expected<PackageFile, UpdaterError> create(
      const std::filesystem::path& folder, std::string_view name);
  PackageFile(PackageFile&& other) noexcept;
  PackageFile& operator=(PackageFile&&) = delete;
  ~PackageFile();

  [[nodiscard]] std::expected<void, UpdaterError> append(std::string_view bytes);
  std::uint64_t size() const { return size_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  PackageFile(std::filesystem::path path, base::Fd fd)
      : path_(std::move(path)), fd_(std::move(fd)) {}
  std::filesystem::path path_;
  base::Fd fd_;
  std::uint64_t size_ = 0;
};

// Whether korvel may write `path` (a folder): its file system is mounted read-write and the
// process may create entries in it. Tests give their own answer.
using WritableProbe = std::function<bool(const std::filesystem::path& folder)>;
bool folder_writable(const std::filesystem::path& folder);

// The rule for replacing korvel in place, checked before anything is stopped. `folder` is
// the install folder. Refused, with "korvel runs from a read-only or package-managed folder
// (<folder>); update it with its package manager or move it to a folder you can write", when
// it lies under /usr/, when no `resources/` folder (a link does not count) sits beside
// `korvel` (an installed prefix spreads them apart), or when it or its parent is not writable.
[[nodiscard]] std::expected<void, UpdaterError> check_install_folder(
    const std::filesystem::path& folder, const WritableProbe& writable = folder_writable);

// Unpacks the package at `package` into a new hidden sibling of `install_folder` and checks
// that it holds a regular executable `korvel` and a folder `resources/`. Entries with an
// absolute name or a ".." step, links that point out of the package, device and FIFO entries,
// and anything whose path runs through a link are refused; so are packages libarchive cannot
// read. On failure the staging folder is gone again. Answers the staging folder.
[[nodiscard]] std::expected<std::filesystem::path, UpdaterError> unpack_package(
    const std::filesystem::path& package, const std::filesystem::path& install_folder);

// "<folder>.previous": where the replaced folder is kept.
std::filesystem::path previous_folder(const std::filesystem::path& install_folder);

// The rename step of the swap; tests make it fail. Answers 0 or an errno value.
using RenameStep =
    std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)>;
int rename_path(const std::filesystem::path& from, const std::filesystem::path& to);

// Puts `staging` in place of `install_folder` in two renames: the install folder becomes
// "<folder>.previous" (an older one there is deleted first), then the staging folder takes
// its name. When the second rename fails the first is undone, so the install folder holds
// the old korvel whenever this fails; the error says so, or says where the old folder was
// left when even the undo failed. The staging folder is removed on failure.
[[nodiscard]] std::expected<void, UpdaterError> swap_in(const std::filesystem::path& staging,
                                                        const std::filesystem::path& install_folder,
                                                        const RenameStep& rename = rename_path);

}  // namespace korvel::app
