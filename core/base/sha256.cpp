#include "core/base/sha256.hpp"

// OpenSSL marks these functions deprecated in favour of its general digest interface; they
// stay in every 3.x release and need no library start (see the header).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace korvel::base {

Sha256::Sha256() { SHA256_Init(&ctx_); }

void Sha256::update(std::string_view data) { SHA256_Update(&ctx_, data.data(), data.size()); }

void Sha256::update(const unsigned char* data, std::size_t size) {
  SHA256_Update(&ctx_, data, size);
}

std::array<unsigned char, 32> Sha256::finish() {
  std::array<unsigned char, 32> out{};
  SHA256_Final(out.data(), &ctx_);
  return out;
}

#pragma GCC diagnostic pop

std::array<unsigned char, 32> sha256(std::string_view data) {
  Sha256 digest;
  digest.update(data);
  return digest.finish();
}

std::string hex_digits(const std::array<unsigned char, 32>& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  for (unsigned char b : digest) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 15]);
  }
  return hex;
}

std::string sha256_hex(std::string_view data) { return hex_digits(sha256(data)); }

}  // namespace korvel::base
