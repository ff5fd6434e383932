// Random bytes from the operating system's source, for ids, tokens and unique names.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace korvel::base {

// `count` random bytes. Aborts the process if the system source fails, which on Linux
// only happens before the entropy pool is ready at boot.
std::vector<unsigned char> random_bytes(std::size_t count);
// 2 * `bytes` lowercase hexadecimal digits.
std::string random_hex(std::size_t bytes);

// A cheap pick in [0, n) (n > 0), not for secrets: which of several ready branches a loop
// tries first, so that a busy one cannot starve the others.
unsigned random_below(unsigned n);

}  // namespace korvel::base
