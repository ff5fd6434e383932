// Things a careless or hostile user can leave where korvel expects a small regular file:
// a FIFO, a listening socket's name, a link to an endless device, a folder, a huge file.
// Each helper creates the thing at `path` (parents included) and fails the test if it cannot.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace korvel::testing {

enum class OddFile : unsigned char { kFifo, kSocket, kFolder, kLinkToDevZero };

inline const char* odd_file_name(OddFile kind) {
  switch (kind) {
    case OddFile::kFifo: return "fifo";
    case OddFile::kSocket: return "socket";
    case OddFile::kFolder: return "folder";
    case OddFile::kLinkToDevZero: return "link to /dev/zero";
  }
  return "?";
}

// Makes `path` the odd thing. A socket stays bound (nobody accepts) until the process ends.
inline void make_odd_file(const std::filesystem::path& path, OddFile kind) {
  std::filesystem::create_directories(path.parent_path());
  switch (kind) {
    case OddFile::kFifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno); break;
    case OddFile::kSocket: {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ASSERT_GE(fd, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      ASSERT_LT(path.native().size(), sizeof addr.sun_path) << "socket path too long";
      std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0)
          << std::strerror(errno);
      break;
    }
    case OddFile::kFolder: std::filesystem::create_directories(path); break;
    case OddFile::kLinkToDevZero: std::filesystem::create_symlink("/dev/zero", path); break;
  }
}

// A regular file of exactly `size` bytes of `fill`.
inline void make_sized_file(const std::filesystem::path& path, std::size_t size, char fill = ' ') {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << std::string(size, fill);
}

}  // namespace korvel::testing
