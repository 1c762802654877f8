// Hash-and-displace perfect hashing over paths. A map is a 64-bit key, a list
// of displacement pairs and its entries in the order the hash assigns; every
// lookup costs one hash, one displacement read and one comparison.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "ferngrove/context/siphash.hpp"

namespace ferngrove::context {

struct Displacement {
  uint32_t d1 = 0;
  uint32_t d2 = 0;
  bool operator==(const Displacement&) const = default;
};

struct PhfHashes {
  uint32_t g = 0;   // chooses the displacement pair
  uint32_t f1 = 0;  // multiplied by d1
  uint32_t f2 = 0;  // added to the displaced value
};

inline PhfHashes phf_hashes(uint64_t key, std::string_view path) {
  const Hash128 h = siphash13_128(0, key, path);
  return {static_cast<uint32_t>(h.h1 >> 32), static_cast<uint32_t>(h.h1),
          static_cast<uint32_t>(h.h2)};
}

// Wrapping 32-bit arithmetic, as the tables were built with it.
inline uint32_t phf_displace(uint32_t f1, uint32_t f2, uint32_t d1, uint32_t d2) {
  return d2 + f1 * d1 + f2;
}

// Index of the only entry that can hold the path; entries > 0 and
// displacements non-empty.
inline size_t phf_index(const PhfHashes& h, std::span<const Displacement> displacements,
                        size_t entries) {
  const Displacement& d = displacements[h.g % displacements.size()];
  return phf_displace(h.f1, h.f2, d.d1, d.d2) % entries;
}

}  // namespace ferngrove::context
