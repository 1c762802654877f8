#include "diff3.hpp"

#include <algorithm>
#include <unordered_map>

namespace fg::merge {
namespace {

using Ids = std::vector<uint32_t>;
using Pairs = std::vector<std::pair<size_t, size_t>>;

// One piece of the search: a[a0, a1) against b[b0, b1).
struct Box {
  size_t a0, a1, b0, b1;
};

struct Snake {
  size_t x0, y0, x1, y1;  // relative to the box
};

// The middle snake of a box whose ends differ (so its distance is at least
// 2): forward and backward searches meet on it, and it splits the box into
// two with smaller distances.
Snake middleSnake(const Ids& a, const Ids& b, const Box& box, std::vector<long>& vf, std::vector<long>& vb) {
  const long n = long(box.a1 - box.a0), m = long(box.b1 - box.b0);
  const long delta = n - m, max = (n + m + 1) / 2, off = max + 1;
  const bool odd = (delta & 1) != 0;
  auto A = [&](long x) { return a[box.a0 + size_t(x)]; };
  auto B = [&](long y) { return b[box.b0 + size_t(y)]; };
  // The backward search runs forward over both sequences reversed.
  auto RA = [&](long x) { return a[box.a1 - 1 - size_t(x)]; };
  auto RB = [&](long y) { return b[box.b1 - 1 - size_t(y)]; };
  vf.assign(size_t(2 * off + 1), 0);
  vb.assign(size_t(2 * off + 1), 0);
  // One step of one search: every diagonal of the step's parity moved on
  // by one edit and its snake; answers true where it meets the other.
  auto step = [&](long d, std::vector<long>& v, const std::vector<long>& w, bool forward, Snake& met) {
    for (long k = -d; k <= d; k += 2) {
      long x = (k == -d || (k != d && v[size_t(off + k - 1)] < v[size_t(off + k + 1)])) ? v[size_t(off + k + 1)]
                                                                                        : v[size_t(off + k - 1)] + 1;
      long y = x - k;
      const long x0 = x, y0 = y;
      if (forward) {
        while (x < n && y < m && A(x) == B(y)) ++x, ++y;
      } else {
        while (x < n && y < m && RA(x) == RB(y)) ++x, ++y;
      }
      v[size_t(off + k)] = x;
      // The other search's diagonal through the same points, and the steps
      // it has taken so far (one fewer for the backward one, when the
      // forward one is moving).
      const long ok = delta - k, reach = forward ? d - 1 : d;
      if (odd == forward && ok >= -reach && ok <= reach && x + w[size_t(off + ok)] >= n) {
        met = forward ? Snake{size_t(x0), size_t(y0), size_t(x), size_t(y)}
                      : Snake{size_t(n - x), size_t(m - y), size_t(n - x0), size_t(m - y0)};
        return true;
      }
    }
    return false;
  };
  Snake met{0, 0, 0, 0};
  for (long d = 0; d <= max; ++d)
    if (step(d, vf, vb, true, met) || step(d, vb, vf, false, met)) return met;
  return {0, 0, 0, 0};  // not reached: the searches meet by step max
}

bool same(const Tokens& x, Span sx, const Tokens& y, Span sy) {
  if (sx.to - sx.from != sy.to - sy.from) return false;
  for (size_t i = 0; i < sx.to - sx.from; ++i)
    if (x[sx.from + i] != y[sy.from + i]) return false;
  return true;
}

// Matches of base tokens in a side: side index per base index, or npos.
std::vector<size_t> matchesOf(const Ids& base, const Ids& side) {
  std::vector<size_t> out(base.size(), std::string_view::npos);
  for (auto [i, j] : matchTokens(base, side)) out[i] = j;
  return out;
}

}  // namespace

Pairs matchTokens(const Ids& a, const Ids& b) {
  Pairs pairs;
  std::vector<long> vf, vb;
  // Boxes still to search; the pairs are sorted once all are found.
  std::vector<Box> todo{{0, a.size(), 0, b.size()}};
  while (!todo.empty()) {
    Box box = todo.back();
    todo.pop_back();
    while (box.a0 < box.a1 && box.b0 < box.b1 && a[box.a0] == b[box.b0]) pairs.emplace_back(box.a0++, box.b0++);
    while (box.a0 < box.a1 && box.b0 < box.b1 && a[box.a1 - 1] == b[box.b1 - 1]) pairs.emplace_back(--box.a1, --box.b1);
    if (box.a0 == box.a1 || box.b0 == box.b1) continue;
    const Snake s = middleSnake(a, b, box, vf, vb);
    for (size_t x = s.x0, y = s.y0; x < s.x1; ++x, ++y) pairs.emplace_back(box.a0 + x, box.b0 + y);
    todo.push_back({box.a0, box.a0 + s.x0, box.b0, box.b0 + s.y0});
    todo.push_back({box.a0 + s.x1, box.a1, box.b0 + s.y1, box.b1});
  }
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

std::vector<Chunk> diff3(const Tokens& local, const Tokens& base, const Tokens& remote) {
  // Tokens compared as numbers: each distinct text gets one.
  std::unordered_map<std::string_view, uint32_t> names;
  names.reserve(base.size() + local.size() / 4 + remote.size() / 4);
  auto ids = [&](const Tokens& t) {
    Ids out;
    out.reserve(t.size());
    for (std::string_view s : t) out.push_back(names.try_emplace(s, uint32_t(names.size())).first->second);
    return out;
  };
  const Ids o = ids(base), a = ids(local), b = ids(remote);
  const std::vector<size_t> ma = matchesOf(o, a), mb = matchesOf(o, b);
  std::vector<Chunk> out;
  size_t io = 0, ia = 0, ib = 0;
  // The stretch before the next base token both sides kept: changed by one
  // side (take it), by both alike (take it once) or differently (conflict).
  auto changed = [&](size_t eo, size_t ea, size_t eb) {
    Chunk c{false, 0, {io, eo}, {ia, ea}, {ib, eb}};
    if (c.base.empty() && c.local.empty() && c.remote.empty()) return;
    if (same(local, c.local, base, c.base)) c.side = 2;
    else if (same(remote, c.remote, base, c.base) || same(local, c.local, remote, c.remote)) c.side = 1;
    else c.conflict = true;
    out.push_back(c);
  };
  while (io < o.size()) {
    size_t eo = io;
    while (eo < o.size() && (ma[eo] == std::string_view::npos || mb[eo] == std::string_view::npos)) ++eo;
    if (eo == o.size()) break;
    changed(eo, ma[eo], mb[eo]);
    // Base tokens both sides kept, as one stable chunk.
    size_t end = eo;
    while (end + 1 < o.size() && ma[end + 1] == ma[end] + 1 && mb[end + 1] == mb[end] + 1) ++end;
    out.push_back({false, 0, {eo, end + 1}, {ma[eo], ma[end] + 1}, {mb[eo], mb[end] + 1}});
    io = end + 1, ia = ma[end] + 1, ib = mb[end] + 1;
  }
  changed(o.size(), a.size(), b.size());
  return out;
}

}  // namespace fg::merge
