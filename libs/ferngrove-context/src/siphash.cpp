/*
 * Computes SipHash with a 128-bit result under a 128-bit key given as two words. Input is absorbed
 * in little-endian 8-byte words, C rounds each; the tail and length form one last word, and D
 * rounds precede each output half.
 */
#include "ferngrove/context/siphash.hpp"

#include <cstring>

namespace ferngrove::context {
namespace {

inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
  uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
};

inline uint64_t load_le64(const uint8_t* p) {
  uint64_t v;
  // memcpy allows an unaligned `p`, which a cast and dereference would not.
  std::memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

}  // namespace

template <unsigned C, unsigned D>
Hash128 siphash128(uint64_t k0, uint64_t k1, const void* data, size_t size) {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL,
          k0 ^ 0x6c7967656e657261ULL, k1 ^ 0x7465646279746573ULL};
  s.v1 ^= 0xee;  // 128-bit output form
  const auto* in = static_cast<const uint8_t*>(data);
  const size_t whole = size & ~size_t{7};
  for (size_t i = 0; i < whole; i += 8) {
    const uint64_t m = load_le64(in + i);
    s.v3 ^= m;
    for (unsigned r = 0; r < C; ++r) s.round();
    s.v0 ^= m;
  }
  // The low byte of the length fills the top byte and leaves room for up to seven tail bytes: for
  // size 10, two bytes take bits 0 to 15 and 10 sits in bits 56 to 63.
  uint64_t b = static_cast<uint64_t>(size) << 56;
  for (size_t i = 0; i < (size & 7); ++i) b |= static_cast<uint64_t>(in[whole + i]) << (8 * i);
  s.v3 ^= b;
  for (unsigned r = 0; r < C; ++r) s.round();
  s.v0 ^= b;

  s.v2 ^= 0xee;
  for (unsigned r = 0; r < D; ++r) s.round();
  Hash128 out;
  out.h1 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  s.v1 ^= 0xdd;
  for (unsigned r = 0; r < D; ++r) s.round();
  out.h2 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  return out;
}

// The template body is visible only here, so other sources can link just these two variants.
template Hash128 siphash128<1, 3>(uint64_t, uint64_t, const void*, size_t);
template Hash128 siphash128<2, 4>(uint64_t, uint64_t, const void*, size_t);

}  // namespace ferngrove::context
