/*
 * Removes folder trees, lists sub-folders, copies and reads file contents and repairs invalid
 * UTF-8, handing system errors back as IoError values. For a removal, remove_tree deals with the
 * top entry and passes an open descriptor to empty_folder, which calls itself for each sub-folder.
 * A folder is emptied first and then removed by the caller that opened it. The first error ends a
 * removal and leaves the rest of the tree in place.
 */
#include "core/base/fs_tree.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/bounded_read.hpp"
#include "core/base/fd.hpp"
#include "core/base/json_string.hpp"

namespace korvel::base {

namespace fs = std::filesystem;

namespace {

// Removes every entry of the open folder `dir` (relative operations only, so a link swapped
// in while we work cannot redirect us), then the caller removes the folder itself.
std::expected<void, IoError> empty_folder(int dir, const fs::path& shown) {
  // closedir also closes the descriptor its stream was made from, and `dir` is still needed for
  // the removals below, so the stream gets a duplicate. The duplicate is ours to close until
  // fdopendir succeeds.
  int fd = ::dup(dir);
  if (fd < 0) return std::unexpected(IoError::from_errno(shown.native()));
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return std::unexpected(IoError::from_errno(shown.native()));
  }
  // The names are gathered before anything is removed, because readdir does not specify how it
  // treats entries that go away during the listing.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n(e->d_name);
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  for (const auto& name : names) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Something else removed the entry after it was listed, which is the wanted result.
      if (errno == ENOENT) continue;
      return std::unexpected(IoError::from_errno((shown / name).native()));
    }
    if (S_ISDIR(st.st_mode)) {
      // The entry may have become a link since fstatat; O_NOFOLLOW then makes the open fail
      // instead of entering the target.
      Fd child(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child) return std::unexpected(IoError::from_errno((shown / name).native()));
      // Each level of nesting keeps one descriptor open until its folder is empty. The joined path
      // serves error messages only.
      auto r = empty_folder(child.get(), shown / name);
      if (!r) return r;
      if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        return std::unexpected(IoError::from_errno((shown / name).native()));
    } else if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
      return std::unexpected(IoError::from_errno((shown / name).native()));
    }
  }
  return {};
}

}  // namespace

std::expected<void, IoError> copy_file_contents(const std::filesystem::path& from,
                                                const std::filesystem::path& to) {
  // Opened before the destination, so a source that cannot be opened leaves `to` neither created
  // nor truncated.
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!in) return std::unexpected(IoError::from_errno({}));
  // The mode, less the umask, applies only to a newly created file; an existing one keeps its own.
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644));
  if (!out) return std::unexpected(IoError::from_errno({}));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(IoError::from_errno({}));
    if (n == 0) return {};
    // write may take less than asked: if 40000 of 65536 bytes go out, the next call starts at
    // offset 40000 with 25536 left.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out.get(), buf + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return std::unexpected(IoError::from_errno({}));
      done += w;
    }
  }
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  // Keep each valid sequence, replace each byte that starts no valid sequence.
  std::string out;
  while (!bytes.empty()) {
    std::uint32_t cp;
    std::size_t n = decode_utf8(bytes, cp);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is dropped, so a valid character after a bad lead byte survives: C3 followed
      // by "z" gives U+FFFD and "z". A cut E2 82 gives two U+FFFD.
      bytes.remove_prefix(1);
    } else {
      out.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
    }
  }
  return out;
}

std::expected<void, IoError> remove_tree(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(IoError::from_errno(path.native()));
  }
  // Anything but a real folder ends here, links to folders included, since lstat describes the
  // link itself.
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return std::unexpected(IoError::from_errno(path.native()));
    return {};
  }
  Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return std::unexpected(IoError::from_errno(path.native()));
  auto r = empty_folder(dir.get(), path);
  if (!r) return r;
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(IoError::from_errno(path.native()));
  return {};
}

std::expected<std::vector<std::string>, IoError> list_dirs(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(IoError{ec, folder.native()});
  std::vector<std::string> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // Kept apart from `ec`, so an entry whose type cannot be read is left out without ending the
    // listing.
    std::error_code type_ec;
    // is_directory follows links, so links to folders must be ruled out separately. A name with
    // replaced bytes no longer matches the one on disk and cannot be used to open the folder.
    if (it->is_directory(type_ec) && !it->is_symlink(type_ec))
      out.push_back(lossy_utf8(it->path().filename().native()));
  }
  return out;
}

std::expected<std::string, IoError> read_whole_file(const std::filesystem::path& path) {
  return read_bounded(path, kRecordFileCap);
}

}  // namespace korvel::base
