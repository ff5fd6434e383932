// SHA-256 digests (OpenSSL), for ids, integrity checks and folder digests.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace korvel::base {

std::array<unsigned char, 32> sha256(std::string_view data);
// The 64 lowercase hexadecimal digits of the digest.
std::string sha256_hex(std::string_view data);

}  // namespace korvel::base
