#include "ferngrove/context/siphash.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ferngrove::context::Hash128;
using ferngrove::context::siphash128;
using ferngrove::context::siphash13_128;

std::string key_bytes(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i));
  return s;
}

std::string le_hex(const Hash128& h) {
  char buf[33];
  unsigned char bytes[16];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(h.h1 >> (8 * i));
  for (int i = 0; i < 8; ++i) bytes[8 + i] = static_cast<unsigned char>(h.h2 >> (8 * i));
  for (int i = 0; i < 16; ++i) std::snprintf(buf + 2 * i, 3, "%02x", bytes[i]);
  return buf;
}

// The reference implementation's 128-bit vectors (key 00..0f, message
// 00..n-1) pin the round function, the tail and the 128-bit finalisation.
TEST(SipHash, MatchesReferenceVectors24) {
  const uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  const std::vector<std::string> expected = {
      "a3817f04ba25a8e66df67214c7550293",
      "da87c1d86b99af44347659119b22fc45",
      "8177228da4a45dc7fca38bdef60affe4",
  };
  for (size_t n = 0; n < expected.size(); ++n) {
    const std::string msg = key_bytes(n);
    EXPECT_EQ(le_hex(siphash128<2, 4>(k0, k1, msg.data(), msg.size())), expected[n]) << n;
  }
}

// The 1-3 variant under the table key (k0 = 0): empty input, a short path,
// a path longer than one block, and a 15-byte tail.
TEST(SipHash, OneThreeUnderTableKey) {
  struct Case {
    std::string input;
    uint64_t h1, h2;
  };
  const std::vector<Case> cases = {
      {"", 0xd27c7533213308c6ULL, 0x2ec7147cb532cc6eULL},
      {"/index.html", 0x8f78cbe8ec479df1ULL, 0x3815fac56ff540fcULL},
      {"/assets/index-egc7erEj.js", 0x445583c5b3506386ULL, 0x5ab14298cf0c35c4ULL},
      {key_bytes(15), 0x556fa2f8227efe61ULL, 0x72ffae08c3386fe2ULL},
  };
  for (const Case& c : cases) {
    const Hash128 h = siphash13_128(0, 0xb33780d1db3dcb27ULL, c.input);
    EXPECT_EQ(h.h1, c.h1) << c.input;
    EXPECT_EQ(h.h2, c.h2) << c.input;
  }
}

}  // namespace
