// Three-way merge of token sequences (lines, or the words of a line): what
// each side changed against the base is kept, deletions as well as
// additions; changes of both sides that touch or overlap form a conflict
// unless they are the same change. The regions agree with
// `git merge-file --diff3` on texts whose diffs have one best alignment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace fg::merge {

using Tokens = std::vector<std::string_view>;

// A half-open range of token indices.
struct Span {
  size_t from = 0;
  size_t to = 0;
  bool empty() const { return from == to; }
};

// A stretch of the merge: clean (taken from `side`, 0 base, 1 local,
// 2 remote), or a conflict between local and remote over base.
struct Chunk {
  bool conflict = false;
  int side = 0;
  Span base, local, remote;
};

// Pairs of equal tokens of a and b on one longest common subsequence
// (Myers' greedy search, in space quadratic in the edit distance only).
std::vector<std::pair<size_t, size_t>> matchTokens(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b);

// The merge as chunks in order; consecutive clean chunks are not joined.
std::vector<Chunk> diff3(const Tokens& local, const Tokens& base, const Tokens& remote);

}  // namespace fg::merge
