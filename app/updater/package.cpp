#include "app/updater/package.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/base/fs_tree.hpp"

namespace korvel::app {
namespace {

namespace fs = std::filesystem;

using Code = UpdaterError::Code;

std::unexpected<UpdaterError> system_error(const fs::path& path, int err) {
  return std::unexpected(UpdaterError::of(Code::kSystem, path.string(), std::strerror(err)));
}

std::unexpected<UpdaterError> refused_entry(std::string why, std::string name) {
  return std::unexpected(UpdaterError::of(Code::kRefusedEntry, std::move(name), std::move(why)));
}

// A name inside the package: relative, with no ".." step. Leading "./" steps are dropped.
std::optional<std::string> package_name(std::string_view name) {
  while (name.starts_with("./")) name.remove_prefix(2);
  while (name.ends_with('/')) name.remove_suffix(1);
  if (name.empty() || name == ".") return std::string();
  if (name.starts_with('/')) return std::nullopt;
  for (std::size_t at = 0; at <= name.size();) {
    auto slash = name.find('/', at);
    auto step =
        name.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    if (step == "..") return std::nullopt;
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return std::string(name);
}

struct ReadArchive {
  archive* a = archive_read_new();
  ~ReadArchive() { archive_read_free(a); }
};
struct DiskWriter {
  archive* a = archive_write_disk_new();
  ~DiskWriter() { archive_write_free(a); }
};

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown archive error";
}

std::unexpected<UpdaterError> unreadable(archive* a) {
  return std::unexpected(UpdaterError::of(Code::kUnreadable, {}, archive_text(a)));
}

std::unexpected<UpdaterError> not_unpacked(std::string name, archive* a) {
  return std::unexpected(UpdaterError::of(Code::kNotUnpacked, std::move(name), archive_text(a)));
}

// Copies every entry of the package below `staging`; `staging` is the canonical path of a
// new empty folder, so no link lies on the way to it.
std::expected<void, UpdaterError> extract(const fs::path& package, const fs::path& staging) {
  ReadArchive in;
  DiskWriter out;
  if (!in.a || !out.a) return std::unexpected(UpdaterError::of(Code::kNoArchiveReader));
  archive_read_support_filter_gzip(in.a);
  archive_read_support_format_tar(in.a);
  // The names are checked and made absolute below, so the absolute-name guard cannot be
  // used; the ".." and link guards stay on as a second line.
  archive_write_disk_set_options(out.a, ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                            ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                            ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  if (archive_read_open_filename(in.a, package.c_str(), 65536) != ARCHIVE_OK)
    return unreadable(in.a);
  for (;;) {
    archive_entry* entry = nullptr;
    int status = archive_read_next_header(in.a, &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return unreadable(in.a);
    const char* raw = archive_entry_pathname(entry);
    const std::string shown = raw ? raw : "";
    auto name = package_name(shown);
    if (!name) return refused_entry("an entry outside its folder", shown);
    if (name->empty()) continue;  // the root folder itself
    const auto type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
      return refused_entry("a device, FIFO or socket entry", shown);
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      // A relative target without ".." steps stays inside the folder it is in.
      if (!target || !package_name(target) || package_name(target)->empty())
        return refused_entry("a link that points out of the package", shown);
    }
    if (const char* hardlink = archive_entry_hardlink(entry)) {
      auto target = package_name(hardlink);
      if (!target || target->empty())
        return refused_entry("a link that points out of the package", shown);
      archive_entry_copy_hardlink(entry, (staging / *target).c_str());
    }
    archive_entry_copy_pathname(entry, (staging / *name).c_str());
    // No set-id bits and nothing writable by others, whatever the package says.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    if (archive_write_header(out.a, entry) < ARCHIVE_WARN) return not_unpacked(shown, out.a);
    if (archive_entry_size(entry) > 0) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        int r = archive_read_data_block(in.a, &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return unreadable(in.a);
        if (archive_write_data_block(out.a, block, size, offset) < ARCHIVE_WARN)
          return not_unpacked(shown, out.a);
      }
    }
    if (archive_write_finish_entry(out.a) < ARCHIVE_WARN) return not_unpacked(shown, out.a);
  }
  if (archive_write_close(out.a) != ARCHIVE_OK) return not_unpacked({}, out.a);
  return {};
}

std::expected<void, UpdaterError> check_layout(const fs::path& staging) {
  struct stat st {};
  if (::lstat((staging / "korvel").c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      (st.st_mode & S_IXUSR) == 0)
    return std::unexpected(UpdaterError::of(Code::kNoExecutable));
  if (::lstat((staging / "resources").c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::unexpected(UpdaterError::of(Code::kNoResources));
  return {};
}

}  // namespace

std::expected<PackageFile, UpdaterError> PackageFile::create(const fs::path& folder,
                                                             std::string_view name) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(UpdaterError::of(Code::kSystem, folder.string(), ec.message()));
  fs::path path = folder / (std::string(name) + ".part");
  ::unlink(path.c_str());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return system_error(path, errno);
  return PackageFile(std::move(path), base::Fd(fd));
}

PackageFile::PackageFile(PackageFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::move(other.fd_)), size_(other.size_) {
  other.path_.clear();
}

PackageFile::~PackageFile() {
  fd_.reset();
  if (!path_.empty()) ::unlink(path_.c_str());
}

std::expected<void, UpdaterError> PackageFile::append(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error(path_, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    size_ += static_cast<std::uint64_t>(n);
  }
  return {};
}

bool folder_writable(const fs::path& folder) {
  struct statvfs vfs {};
  if (::statvfs(folder.c_str(), &vfs) != 0 || (vfs.f_flag & ST_RDONLY) != 0) return false;
  return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

std::expected<void, UpdaterError> check_install_folder(const fs::path& folder,
                                                       const WritableProbe& writable) {
  const std::string text = folder.lexically_normal().string();
  const fs::path parent = folder.lexically_normal().parent_path();
  std::error_code ec;
  const bool refused = text == "/usr" || text.starts_with("/usr/") ||
                       !fs::is_directory(fs::symlink_status(folder / "resources", ec)) ||
                       !writable(folder) || !writable(parent);
  if (refused) return std::unexpected(UpdaterError::of(Code::kReadOnlyFolder, folder.string()));
  return {};
}

std::expected<fs::path, UpdaterError> unpack_package(const fs::path& package,
                                                     const fs::path& install_folder) {
  std::error_code ec;
  const fs::path parent = fs::canonical(install_folder.parent_path(), ec);
  if (ec)
    return std::unexpected(
        UpdaterError::of(Code::kSystem, install_folder.parent_path().string(), ec.message()));
  std::string pattern =
      (parent / ("." + install_folder.filename().string() + ".staging-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return system_error(pattern, errno);
  const fs::path staging = pattern;
  auto done = extract(package, staging);
  if (done) done = check_layout(staging);
  if (!done) {
    (void)base::remove_tree(staging);
    return std::unexpected(done.error());
  }
  // mkdtemp made it private; the folder it replaces is an ordinary one.
  ::chmod(staging.c_str(), 0755);
  return staging;
}

fs::path previous_folder(const fs::path& install_folder) {
  fs::path folder = install_folder.lexically_normal();
  if (folder.filename().empty()) folder = folder.parent_path();
  return folder.parent_path() / (folder.filename().string() + ".previous");
}

int rename_path(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

std::expected<void, UpdaterError> swap_in(const fs::path& staging, const fs::path& install_folder,
                                          const RenameStep& rename) {
  const fs::path previous = previous_folder(install_folder);
  auto fail = [&](UpdaterError error) -> std::expected<void, UpdaterError> {
    (void)base::remove_tree(staging);
    return std::unexpected(std::move(error));
  };
  if (auto cleared = base::remove_tree(previous); !cleared)
    return fail(UpdaterError::of(Code::kPreviousKept, {}, cleared.error().message()));
  if (int err = rename(install_folder, previous); err != 0)
    return fail(
        UpdaterError::of(Code::kNotMovedAside, install_folder.string(), std::strerror(err)));
  if (int err = rename(staging, install_folder); err != 0) {
    auto error = UpdaterError::of(Code::kNotMovedIn, install_folder.string(), std::strerror(err));
    if (int back = rename(previous, install_folder); back != 0) error.left_at = previous.string();
    return fail(std::move(error));
  }
  return {};
}

}  // namespace korvel::app
