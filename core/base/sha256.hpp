// SHA-256 digests (OpenSSL), for ids, integrity checks and folder digests.
//
// They use OpenSSL's digest functions that need no library start: its general digest
// interface starts the library on first use (its configuration file, provider tables and
// error texts, about 2 MiB of resident pages), which a monitor id or a cached catalog's digest
// at korvel's start would otherwise pay for.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include <openssl/sha.h>

namespace korvel::base {

// A digest fed in pieces.
class Sha256 {
 public:
  Sha256();
  void update(std::string_view data);
  void update(const unsigned char* data, std::size_t size);
  std::array<unsigned char, 32> finish();

 private:
  SHA256_CTX ctx_;
};

std::array<unsigned char, 32> sha256(std::string_view data);
// The 64 lowercase hexadecimal digits of the digest.
std::string sha256_hex(std::string_view data);
// The same digits of a finished digest.
std::string hex_digits(const std::array<unsigned char, 32>& digest);

}  // namespace korvel::base
