#include "core/base/bounded_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "core/base/fd.hpp"

namespace korvel::base {

namespace {

std::atomic<int> g_fault{0};

std::unexpected<IoError> not_regular(const std::filesystem::path& path) {
  return std::unexpected(IoError::other(path.native() + " is not a regular file",
                                        static_cast<int>(ReadRefusal::kNotRegular)));
}

std::unexpected<IoError> too_large(const std::filesystem::path& path, std::size_t cap) {
  return std::unexpected(
      IoError::other(path.native() + " is larger than " + std::to_string(cap) + " bytes",
                     static_cast<int>(ReadRefusal::kTooLarge)));
}

}  // namespace

void set_bounded_read_fault_for_testing(int err) { g_fault.store(err); }

bool is_missing(const IoError& error) {
  return !error.is_other() && (error.code == std::errc::no_such_file_or_directory ||
                               error.code == std::errc::not_a_directory);
}

bool is_refusal(const IoError& error, ReadRefusal why) {
  return error.other_kind() == static_cast<int>(why);
}

std::expected<std::string, IoError> read_bounded(const std::filesystem::path& path,
                                                 std::size_t cap) {
  if (int err = g_fault.load(std::memory_order_relaxed); err != 0)
    return std::unexpected(IoError::from_errno({}, err));
  // O_NONBLOCK makes opening a FIFO return at once instead of waiting for a writer;
  // O_NOCTTY keeps a terminal device from becoming ours.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    int err = errno;
    // A socket cannot be opened at all (ENXIO); say what it is rather than why open failed.
    struct stat st {};
    if (err != ENOENT && err != ENOTDIR && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      return not_regular(path);
    return std::unexpected(IoError::from_errno({}, err));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(IoError::from_errno({}));
  if (!S_ISREG(st.st_mode)) return not_regular(path);
  if (static_cast<std::uint64_t>(st.st_size) > cap) return too_large(path, cap);

  // The size can change under us; read at most cap + 1 bytes, which is enough to tell.
  std::string text;
  text.resize(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), cap) + 1);
  std::size_t have = 0;
  for (;;) {
    if (have == text.size()) {
      if (have > cap) return too_large(path, cap);
      text.resize(std::min(cap + 1, text.size() * 2));
    }
    ssize_t n = ::read(fd.get(), text.data() + have, text.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno({}));
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > cap) return too_large(path, cap);
  text.resize(have);
  return text;
}

}  // namespace korvel::base
