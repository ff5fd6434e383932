/*
 * Draws bytes from the kernel and renders them as hexadecimal text, while small picks come from a
 * separate per-thread generator.
 */
#include "core/base/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <random>

namespace korvel::base {

std::vector<unsigned char> random_bytes(std::size_t count) {
  std::vector<unsigned char> out(count);
  std::size_t filled = 0;
  // getrandom may return fewer bytes than asked, so each pass continues after those already
  // filled.
  while (filled < count) {
    ssize_t n = ::getrandom(out.data() + filled, count - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    filled += static_cast<std::size_t>(n);
  }
  return out;
}

std::string random_hex(std::size_t bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char b : random_bytes(bytes)) {
    // High half first: 0x3f becomes "3", then "f".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

unsigned random_below(unsigned n) {
  thread_local std::minstd_rand gen{std::random_device{}()};
  // n must not be zero, as the remainder would be undefined.
  return static_cast<unsigned>(gen() % n);
}

}  // namespace korvel::base
