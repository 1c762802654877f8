// SipHash with a 128-bit output, the hash both perfect-hash maps of the
// embedded front end are keyed by. The build-time generator and the run-time
// lookup must agree bit for bit, so both use this one definition.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ferngrove::context {

struct Hash128 {
  uint64_t h1 = 0;  // first 8 output bytes, little-endian
  uint64_t h2 = 0;  // last 8 output bytes, little-endian
  bool operator==(const Hash128&) const = default;
};

// SipHash-c-d, 128-bit output form, over the bytes of data.
template <unsigned C, unsigned D>
Hash128 siphash128(uint64_t k0, uint64_t k1, const void* data, size_t size);

inline Hash128 siphash13_128(uint64_t k0, uint64_t k1, std::string_view data) {
  return siphash128<1, 3>(k0, k1, data.data(), data.size());
}

extern template Hash128 siphash128<1, 3>(uint64_t, uint64_t, const void*, size_t);
extern template Hash128 siphash128<2, 4>(uint64_t, uint64_t, const void*, size_t);

}  // namespace ferngrove::context
