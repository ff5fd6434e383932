/*
 * Checks the hasher against the reference vectors of the 2-4 variant, then checks on the 1-3
 * variant that splitting the input changes nothing.
 */
#include "core/base/siphash.hpp"

#include <gtest/gtest.h>

namespace korvel::base {
namespace {

constexpr std::uint64_t kK0 = 0x0706050403020100ULL;  // key bytes 00..0f, little-endian
constexpr std::uint64_t kK1 = 0x0f0e0d0c0b0a0908ULL;

// Builds the bytes 0, 1, 2 and so on; the string keeps the leading zero byte.
std::string counting(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i));
  return s;
}

TEST(SipHash, MatchesThePublishedVectors) {
  // The reference vectors of SipHash-2-4: key 00..0f, input 00..(n-1).
  struct Case {
    std::size_t length;
    std::uint64_t expected;
  };
  // The lengths sit around the eight-byte word: nothing, seven pending bytes, exactly one word,
  // and one word plus seven.
  for (auto c : {Case{0, 0x726fdb47dd0e0e31ULL}, Case{1, 0x74f839c593dc67fdULL},
                 Case{7, 0xab0200f58b01d137ULL}, Case{8, 0x93f5f5799a932462ULL},
                 Case{15, 0xa129ca6149be45e5ULL}}) {
    SipHash24 h(kK0, kK1);
    h.write(counting(c.length));
    EXPECT_EQ(h.finish(), c.expected) << c.length;
  }
}

TEST(SipHash, IncrementalWritesEqualOneWrite) {
  const std::string data = counting(37);
  // 37 bytes are four words and five left over, so the splits fall both on and inside words, with
  // an empty piece at either end.
  for (std::size_t split = 0; split <= data.size(); ++split) {
    SipHash13 h;
    h.write(std::string_view(data).substr(0, split));
    h.write(std::string_view(data).substr(split));
    EXPECT_EQ(h.finish(), siphash13(data)) << split;
  }
  EXPECT_NE(siphash13("a.py"), siphash13("b.py"));
}

}  // namespace
}  // namespace korvel::base
