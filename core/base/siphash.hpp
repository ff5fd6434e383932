// SipHash, the keyed 64-bit hash, in the 1-3 variant (one compression round, three
// finalisation rounds) korvel uses for fingerprints: the settings service's own writes,
// base-plugin folders and pin ids. The 2-4 variant exists for checking against published
// test vectors.
#pragma once

#include <cstdint>
#include <string_view>

namespace korvel::base {

// An incremental hasher: write() any number of times, then finish() once.
template <int CompressionRounds, int FinalRounds>
class SipHasher {
 public:
  explicit SipHasher(std::uint64_t k0 = 0, std::uint64_t k1 = 0);
  void write(std::string_view bytes);
  void write_u64_le(std::uint64_t value);
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t m);
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;  // bytes not yet forming a whole word
  int ntail_ = 0;
  std::uint64_t length_ = 0;
};

using SipHash13 = SipHasher<1, 3>;
using SipHash24 = SipHasher<2, 4>;

extern template class SipHasher<1, 3>;
extern template class SipHasher<2, 4>;

// SipHash-1-3 of `bytes` with the given keys (zero by default).
std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

}  // namespace korvel::base
