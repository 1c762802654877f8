/*
 * Builds minimal perfect hash tables: n keys fill exactly n entries, with one displacement pair
 * per bucket of keys. build_phf draws hash keys from a seeded generator and hands each to try_phf
 * for one key set after another, until a single hash key places them all. Hashing and displacing
 * come from the context library's phf.hpp, so placement here and lookup there must keep using the
 * same functions and the same bucket count.
 */
#include <algorithm>
#include <numeric>
#include <stdexcept>

#include "ferngrove/context/phf.hpp"
#include "ferngrove/embed/builder.hpp"

namespace ferngrove::embed {
namespace {

// Keys per displacement pair, as the lookup side expects
// (pairs = ceil(entries / 5)).
constexpr size_t kLambda = 5;

uint64_t splitmix64(uint64_t& state) {
  uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

}  // namespace

std::optional<PhfLayout> try_phf(const std::vector<std::string_view>& keys, uint64_t key) {
  PhfLayout layout;
  layout.key = key;
  const size_t n = keys.size();
  if (n == 0) return layout;
  // Rounds up: 11 keys give (11 + 4) / 5 = 3 buckets.
  const size_t buckets_len = (n + kLambda - 1) / kLambda;

  std::vector<context::PhfHashes> hashes;
  hashes.reserve(n);
  for (std::string_view k : keys) hashes.push_back(context::phf_hashes(key, k));

  struct Bucket {
    size_t index;
    std::vector<size_t> keys;
  };
  std::vector<Bucket> buckets(buckets_len);
  // Sorting moves the buckets, so each keeps its number for storing its displacement in the right
  // place.
  for (size_t i = 0; i < buckets_len; ++i) buckets[i].index = i;
  for (size_t i = 0; i < n; ++i) buckets[hashes[i].g % buckets_len].keys.push_back(i);
  // Fullest buckets first, while the table is still empty; ties keep
  // bucket order so the result is deterministic.
  std::stable_sort(buckets.begin(), buckets.end(),
                   [](const Bucket& a, const Bucket& b) { return a.keys.size() > b.keys.size(); });

  constexpr size_t kFree = static_cast<size_t>(-1);
  std::vector<size_t> map(n, kFree);
  std::vector<uint64_t> try_map(n, 0);  // generation that claimed a slot
  uint64_t generation = 0;
  layout.displacements.assign(buckets_len, Displacement{0, 0});
  std::vector<std::pair<size_t, size_t>> to_add;

  for (const Bucket& bucket : buckets) {
    bool placed = false;
    for (uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        to_add.clear();
        // A new generation voids the claims of the pair tried before, so try_map needs no
        // clearing. A slot marked with the current one means two keys of this bucket collide.
        ++generation;
        bool fits = true;
        // An empty bucket fits at once and keeps the pair {0, 0}.
        for (size_t k : bucket.keys) {
          const size_t idx = context::phf_displace(hashes[k].f1, hashes[k].f2, d1, d2) % n;
          if (map[idx] != kFree || try_map[idx] == generation) {
            fits = false;
            break;
          }
          try_map[idx] = generation;
          to_add.emplace_back(idx, k);
        }
        if (!fits) continue;
        layout.displacements[bucket.index] = {d1, d2};
        for (auto [idx, k] : to_add) map[idx] = k;
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  // All n keys now sit in n different slots, so no kFree is left.
  layout.slots = std::move(map);
  return layout;
}

std::vector<PhfLayout> build_phf(const std::vector<std::vector<std::string_view>>& key_sets,
                                 uint64_t seed) {
  uint64_t state = seed;
  for (int attempt = 0; attempt < 100000; ++attempt) {
    const uint64_t key = splitmix64(state);
    std::vector<PhfLayout> layouts;
    for (const auto& keys : key_sets) {
      auto l = try_phf(keys, key);
      if (!l) break;
      layouts.push_back(std::move(*l));
    }
    // Fewer layouts than key sets means one set did not place; the whole attempt is dropped, since
    // the sets must share the key.
    if (layouts.size() == key_sets.size()) return layouts;
  }
  // Only identical keys can keep every hash key from placing them, and
  // paths are unique; reaching this is a bug.
  throw std::logic_error("no perfect hash key found");
}

}  // namespace ferngrove::embed
