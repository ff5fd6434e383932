/*
 * Computes SipHash over a byte stream: write() packs bytes into 64-bit words, each full word is
 * mixed into the four-word state, and finish() adds the leftover bytes and the length. How the
 * input is cut into writes does not affect the result.
 */
#include "core/base/siphash.hpp"

#include <bit>

namespace korvel::base {

namespace {

inline void round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

}  // namespace

template <int C, int D>
SipHasher<C, D>::SipHasher(std::uint64_t k0, std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

template <int C, int D>
void SipHasher<C, D>::compress(std::uint64_t m) {
  // The word enters v3 before the rounds and v0 after them; both steps are part of the algorithm.
  v3_ ^= m;
  for (int i = 0; i < C; ++i) round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

template <int C, int D>
void SipHasher<C, D>::write(std::string_view bytes) {
  length_ += bytes.size();
  for (unsigned char b : bytes) {
    // The first byte lands lowest: "abc" gives 0x636261. The unsigned char keeps bytes above 0x7f
    // from sign-extending.
    tail_ |= static_cast<std::uint64_t>(b) << (8 * ntail_);
    if (++ntail_ == 8) {
      compress(tail_);
      tail_ = 0;
      ntail_ = 0;
    }
  }
}

template <int C, int D>
void SipHasher<C, D>::write_u64_le(std::uint64_t value) {
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xff);
  write(std::string_view(bytes, 8));
}

template <int C, int D>
std::uint64_t SipHasher<C, D>::finish() const {
  // Works on a copy, so the hasher itself is unchanged.
  SipHasher copy = *this;
  // At most seven bytes are pending, so the top byte is free for the length modulo 256.
  std::uint64_t b = (copy.length_ & 0xff) << 56 | copy.tail_;
  copy.compress(b);
  copy.v2_ ^= 0xff;
  for (int i = 0; i < D; ++i) round(copy.v0_, copy.v1_, copy.v2_, copy.v3_);
  return copy.v0_ ^ copy.v1_ ^ copy.v2_ ^ copy.v3_;
}

// The member templates are defined only here, so another variant needs its own instantiation line.
template class SipHasher<1, 3>;
template class SipHasher<2, 4>;

std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0, std::uint64_t k1) {
  SipHash13 h(k0, k1);
  h.write(bytes);
  return h.finish();
}

}  // namespace korvel::base
