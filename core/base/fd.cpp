#include "core/base/fd.hpp"

#include <unistd.h>

namespace korvel::base {

void Fd::reset(int fd) noexcept {
  // close() is not retried on EINTR: on Linux the descriptor is gone either way.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace korvel::base
