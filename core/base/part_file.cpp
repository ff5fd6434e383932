/*
 * Writes the bytes to a randomly named sibling of the target, then renames it into place. The
 * sibling shares the target's folder because rename cannot cross filesystems.
 */
#include "core/base/part_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "core/base/random.hpp"

namespace korvel::base {

std::expected<void, IoError> write_via_part_file(const std::filesystem::path& target,
                                                 std::string_view bytes) {
  // Unique to this write, so two writers of one target never share (and truncate) one
  // temporary file: "<stem>.<random>.part" beside the target.
  std::filesystem::path temp = target;
  // Only the last extension is replaced: "example.com.png" becomes "example.com.<random>.part".
  temp.replace_extension(random_hex(8) + ".part");
  // O_EXCL makes a name collision fail instead of opening another writer's file.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(IoError::from_errno(temp.string()));
  auto discard = [&temp](IoError error) {
    ::unlink(temp.c_str());
    return std::unexpected(std::move(error));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take fewer bytes than offered; the loop resumes at done.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close may overwrite errno.
      int err = errno;
      ::close(fd);
      return discard(IoError::from_errno(temp.string(), err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return discard(IoError::from_errno(temp.string()));
  if (std::rename(temp.c_str(), target.c_str()) != 0)
    return discard(IoError::from_errno(target.string()));
  return {};
}

}  // namespace korvel::base
