/*
 * Merges two versions of a note line by line against their common base and settles the conflicts
 * later. mergeLines matches the base with each side and cuts the text into clean and conflicting
 * regions; mergeText joins them, keeping both sides of a conflict and noting the line where it
 * starts. mergeFile stores those places in the record, and resolveFile uses them to find the same
 * lines again, so the two must join the sides in the same way. Folders are not combined: one side
 * wins whole.
 */
#include "merge.hpp"

#include <algorithm>
#include <cstdint>
#include <map>

#include "files/files.hpp"
#include "payload.hpp"
#include "workspace_common.hpp"

namespace fg::store::merge {
namespace {

using Lines = std::vector<std::string_view>;

// The lines are views, so the text must outlive them. One final break is dropped: "a" and "a\n"
// both give one line, "\n" gives one empty line and "" gives none.
Lines splitLines(std::string_view s) {
  Lines out;
  if (s.empty()) return out;
  if (s.back() == '\n') s.remove_suffix(1);
  size_t at = 0;
  for (;;) {
    size_t nl = s.find('\n', at);
    if (nl == std::string_view::npos) {
      out.push_back(s.substr(at));
      return out;
    }
    out.push_back(s.substr(at, nl - at));
    at = nl + 1;
  }
}

// Joins the lines from from up to but not including to, with breaks between them and none at the
// end.
std::string joinLines(const Lines& lines, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += '\n';
    out.append(lines[i]);
  }
  return out;
}

// Pairs of equal lines of a and b on one longest common subsequence: Myers'
// greedy search between the common prefix and suffix, which is where most
// edits of a note leave it.
std::vector<std::pair<size_t, size_t>> matchLines(const Lines& a, const Lines& b) {
  // Common lines at both ends are paired without a search. For {x, y} against {y} the suffix pairs
  // (1, 0), nothing is left on the second side, and the search is skipped.
  size_t start = 0;
  while (start < a.size() && start < b.size() && a[start] == b[start]) ++start;
  size_t endA = a.size(), endB = b.size();
  while (endA > start && endB > start && a[endA - 1] == b[endB - 1]) --endA, --endB;
  std::vector<std::pair<size_t, size_t>> pairs;
  for (size_t i = 0; i < start; ++i) pairs.emplace_back(i, i);
  const long n = long(endA - start), m = long(endB - start);
  if (n > 0 && m > 0) {
    const long max = n + m, offset = max;
    // v holds, for each diagonal k = x - y, the furthest x reached so far. k can be as low as
    // -max, so offset shifts it to an index from zero, and the two extra places leave room for k +
    // 1.
    std::vector<long> v(size_t(2 * max + 2), 0);
    std::vector<std::vector<long>> trace;
    bool done = false;
    for (long d = 0; d <= max && !done; ++d) {
      // Copied before the round changes it, so trace[d] is the state after round d - 1, which the
      // walk back needs. Memory grows with the number of edits times the number of lines.
      trace.push_back(v);
      for (long k = -d; k <= d; k += 2) {
        // Reaches diagonal k either from k + 1, taking a line of b, or from k - 1, skipping a line
        // of a, whichever got further. At k = -d and k = d only one of the two exists. Round 0
        // reads a zero and starts at the origin.
        long x = (k == -d || (k != d && v[size_t(offset + k - 1)] < v[size_t(offset + k + 1)])) ? v[size_t(offset + k + 1)]
                                                                                                : v[size_t(offset + k - 1)] + 1;
        long y = x - k;
        while (x < n && y < m && a[start + size_t(x)] == b[start + size_t(y)]) ++x, ++y;
        v[size_t(offset + k)] = x;
        if (x >= n && y >= m) {
          done = true;
          break;
        }
      }
    }
    std::vector<std::pair<size_t, size_t>> middle;
    // Walks back from the end, repeating the choice each round made. The equal lines between two
    // edits are the pairs; they come out last first, hence the reversed insert below.
    long x = n, y = m;
    for (long d = long(trace.size()) - 1; d >= 0 && (x > 0 || y > 0); --d) {
      const auto& vd = trace[size_t(d)];
      long k = x - y;
      long prevK = (k == -d || (k != d && vd[size_t(offset + k - 1)] < vd[size_t(offset + k + 1)])) ? k + 1 : k - 1;
      // Round 0 has no edit before it. There k is 0, prevK is 1 and prevY is -1, so the loop below
      // runs down to x = 0 and collects the opening run of equal lines.
      long prevX = d == 0 ? 0 : vd[size_t(offset + prevK)];
      long prevY = prevX - prevK;
      while (x > prevX && y > prevY) {
        --x, --y;
        middle.emplace_back(start + size_t(x), start + size_t(y));
      }
      if (d > 0) x = prevX, y = prevY;
    }
    pairs.insert(pairs.end(), middle.rbegin(), middle.rend());
  }
  for (size_t k = 0; k < a.size() - endA; ++k) pairs.emplace_back(endA + k, endB + k);
  return pairs;
}

// Both ranges exclude their end, and two empty ones are equal. The bounds are not checked here;
// the caller must keep them within the lines.
bool sameLines(const Lines& x, size_t xs, size_t xe, const Lines& y, size_t ys, size_t ye) {
  if (xe - xs != ye - ys) return false;
  for (size_t i = 0; i < xe - xs; ++i)
    if (x[xs + i] != y[ys + i]) return false;
  return true;
}

// Fills from the last digit and keeps leading zeros, so the length is always 16: 255 gives
// fourteen zeros and "ff".
std::string hex64(uint64_t v) {
  static const char* digits = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, v >>= 4) out[size_t(i)] = digits[v & 15];
  return out;
}

// A name for the merged body of two bodies, the same wherever they meet
// (FNV-1a, two seeds: a name, not a secret).
std::string mergedPayloadId(std::string_view local, std::string_view remote) {
  auto fnv = [&](uint64_t h) {
    // The arguments are the ids of the bodies, not their text. The zero byte keeps "ab" with "c"
    // apart from "a" with "bc"; its length is given because a view of the bare literal would be
    // empty.
    for (std::string_view part : {local, std::string_view("\0", 1), remote})
      for (unsigned char c : part) h = (h ^ c) * 1099511628211ull;
    return h;
  };
  return "merge-" + hex64(fnv(14695981039346656037ull)) + hex64(fnv(1469598103934665603ull ^ 0x9e3779b97f4a7c15ull));
}

struct Body {
  payload::Ref ref;
  std::string content;
};

// An absent or null body is an error when required and otherwise an empty optional, as for a file
// without a common base.
Result<std::optional<Body>> readBody(const Value* v, std::string_view field, bool required) {
  if (!v || v->is_null()) {
    if (required) return Err{"V2FileMergeInput: missing field `" + std::string(field) + "`"};
    return std::optional<Body>();
  }
  Reader r(*v, "V2FileBodyInput", {"bodyRef", "content"});
  std::string content = r.text("content");
  const Value* refValue = r.object("bodyRef", true);
  FG_WASM_CHECK(r.status());
  FG_WASM_TRY(ref, payload::readRef(*refValue));
  return std::optional<Body>(Body{std::move(ref), std::move(content)});
}

// Takes the member out altogether; setting it to null would leave the field in the record.
void removeField(Value& record, std::string_view key) {
  auto& members = record.as_object();
  members.erase(std::remove_if(members.begin(), members.end(), [&](const json::Member& m) { return m.first == key; }), members.end());
}

}  // namespace

std::vector<Region> mergeLines(std::string_view localText, std::string_view baseText, std::string_view remoteText) {
  const Lines o = splitLines(baseText), a = splitLines(localText), b = splitLines(remoteText);
  // Both maps lead from a base line to its match on one side; a base line missing from a map was
  // changed or removed there.
  std::map<size_t, size_t> ma, mb;
  for (auto [i, j] : matchLines(o, a)) ma[i] = j;
  for (auto [i, j] : matchLines(o, b)) mb[i] = j;
  std::vector<Region> out;
  // Clean lines gather over several chunks and are flushed only before a conflict and at the end,
  // so neighbouring clean stretches form one region.
  std::vector<std::string_view> clean;
  auto flushClean = [&] {
    if (clean.empty()) return;
    Region r;
    for (size_t i = 0; i < clean.size(); ++i) {
      r.clean.append(clean[i]);
      r.clean += '\n';
    }
    out.push_back(std::move(r));
    clean.clear();
  };
  // The first line of base, local and remote not yet dealt with; the three move on together past
  // each matched line.
  size_t io = 0, ia = 0, ib = 0;
  // Decides the stretch between two matched lines: if local equals the base, remote is taken; if
  // remote equals it or both sides agree, local is taken; otherwise it is a conflict. With base a
  // b c, local a X c and remote a b c Y, the stretch b against X takes X, the end takes Y, and the
  // result is a X c Y.
  auto chunk = [&](size_t eo, size_t ea, size_t eb) {
    if (sameLines(a, ia, ea, o, io, eo)) {
      for (size_t i = ib; i < eb; ++i) clean.push_back(b[i]);
    } else if (sameLines(b, ib, eb, o, io, eo) || sameLines(a, ia, ea, b, ib, eb)) {
      for (size_t i = ia; i < ea; ++i) clean.push_back(a[i]);
    } else {
      flushClean();
      Region r;
      r.conflict = true;
      r.local = joinLines(a, ia, ea);
      r.remote = joinLines(b, ib, eb);
      out.push_back(std::move(r));
    }
  };
  for (;;) {
    size_t eo = io;
    while (eo < o.size()) {
      auto fa = ma.find(eo), fb = mb.find(eo);
      // A base line serves as an anchor only if both sides still have it, at or after the lines
      // already used, so no stretch can run backwards.
      if (fa != ma.end() && fb != mb.end() && fa->second >= ia && fb->second >= ib) break;
      ++eo;
    }
    if (eo >= o.size()) {
      // With no anchor left, what remains of all three texts is decided as one stretch.
      chunk(o.size(), a.size(), b.size());
      break;
    }
    size_t ea = ma[eo], eb = mb[eo];
    if (eo > io || ea > ia || eb > ib) chunk(eo, ea, eb);
    clean.push_back(o[eo]);
    io = eo + 1, ia = ea + 1, ib = eb + 1;
  }
  flushClean();
  return out;
}

// When one side did not change, or both are equal, a text is returned exactly as it is, final
// break included. With an empty base there are no anchors, so two non-empty texts whose lines
// differ become one conflict over their whole length.
TextMerge mergeText(std::string_view local, std::string_view base, std::string_view remote) {
  TextMerge m;
  if (local == base || local == remote) {
    m.text = std::string(remote);
    return m;
  }
  if (remote == base) {
    m.text = std::string(local);
    return m;
  }
  // Lines are counted as the result is put together: every region but the
  // last ends in a line break.
  std::vector<std::string> parts;
  size_t line = 0;
  for (Region& r : mergeLines(local, base, remote)) {
    if (!r.conflict) {
      line += size_t(std::count(r.clean.begin(), r.clean.end(), '\n'));
      parts.push_back(std::move(r.clean));
      continue;
    }
    m.conflicted = true;
    // Local stands above remote, and an empty side adds no blank line. resolveFile rebuilds this
    // same text to recognize the region.
    std::string joined = r.local.empty() ? r.remote : r.remote.empty() ? r.local : r.local + "\n" + r.remote;
    if (joined.empty()) continue;
    m.conflicts.push_back({line, r.local, r.remote});
    line += size_t(std::count(joined.begin(), joined.end(), '\n')) + 1;
    parts.push_back(joined + "\n");
  }
  for (auto& p : parts) m.text += p;
  // The regions end in line breaks; the text keeps one only where a side did.
  bool wantsBreak = (!local.empty() && local.back() == '\n') || (!remote.empty() && remote.back() == '\n');
  if (!wantsBreak && !m.text.empty() && m.text.back() == '\n') m.text.pop_back();
  return m;
}

// Takes the file record and the bodies and gives back the updated record, the bodies still to be
// stored and whether there are conflicts.
Result<Value> mergeFile(const Value& input) {
  Reader r(input, "V2FileMergeInput", {"file", "base", "local", "remote"});
  const Value* file = r.object("file", true);
  FG_WASM_CHECK(r.status());
  FG_WASM_CHECK(workspace::stored(*file, "V2File"));
  FG_WASM_TRY(base, readBody(r.raw("base"), "base", false));
  FG_WASM_TRY(local, readBody(r.raw("local"), "local", true));
  FG_WASM_TRY(remote, readBody(r.raw("remote"), "remote", true));
  for (const Body* b : {&*local, &*remote}) {
    // Counts bytes, and catches a text paired with the reference of another body before it is
    // merged.
    if (b->content.size() != b->ref.byteLength) return code("v2_file_invalid_merge_input", "a body's length differs from its reference");
  }
  TextMerge m = mergeText(local->content, base ? base->content : std::string_view(), remote->content);

  Value catalog = *file;
  Value payloads = Value::array();
  // If the result equals one side, that body's reference is used again and no payload is made.
  if (m.text == local->content) {
    catalog.set("bodyRef", payload::refValue(local->ref));
  } else if (m.text == remote->content) {
    catalog.set("bodyRef", payload::refValue(remote->ref));
  } else {
    payload::Ref ref{mergedPayloadId(local->ref.id, remote->ref.id), m.text.size(), local->ref.mediaType};
    catalog.set("bodyRef", payload::refValue(ref));
    Value p = Value::object();
    p.set("reference", payload::refValue(ref));
    p.set("content", Value(m.text));
    payloads.push(std::move(p));
  }
  files::setContentTitles(catalog, m.text);
  Value syncBase = Value::object();
  syncBase.set("bodyRef", payload::refValue(local->ref));
  const Value* updatedAt = json::getString(*file, "updatedAt");
  syncBase.set("updatedAt", updatedAt ? *updatedAt : Value());
  catalog.set("syncBase", std::move(syncBase));
  // Regions of an earlier merge must go first: their line numbers belong to another text, and a
  // clean merge sets none in their place.
  removeField(catalog, "conflictRegions");
  catalog.set("hasConflicts", Value(m.conflicted));
  if (m.conflicted) {
    Value regions = Value::array();
    for (const auto& c : m.conflicts) {
      Value region = Value::object();
      region.set("line", Value(uint64_t(c.line)));
      region.set("local", Value(c.local));
      region.set("remote", Value(c.remote));
      regions.push(std::move(region));
    }
    catalog.set("conflictRegions", std::move(regions));
  }
  // A merge that names a body of neither side must carry it.
  const Value* named = catalog.find("bodyRef");
  if (!named || (payloads.as_array().empty() && !(*named == payload::refValue(local->ref)) && !(*named == payload::refValue(remote->ref))))
    return code("v2_file_invalid_merge_result");
  Value out = Value::object();
  out.set("catalog", std::move(catalog));
  out.set("payloads", std::move(payloads));
  out.set("hasConflicts", Value(m.conflicted));
  return out;
}

// The later updatedAt wins, compared as text, and a folder without one counts as oldest. On a tie
// the larger JSON text wins, so two devices that see the sides swapped still choose the same
// folder.
Result<Value> mergeFolder(const Value& local, const Value& remote) {
  FG_WASM_CHECK(workspace::stored(local, "V2Folder"));
  FG_WASM_CHECK(workspace::stored(remote, "V2Folder"));
  if (workspace::idOf(local) != workspace::idOf(remote)) return code("v2_folder_merge_mismatch");
  auto stamp = [](const Value& f) {
    const Value* u = json::getString(f, "updatedAt");
    return u ? u->as_string() : std::string();
  };
  std::string sa = stamp(local), sb = stamp(remote);
  bool localWins = sa != sb ? sa > sb : json::stringify(local) >= json::stringify(remote);
  Value merged = localWins ? local : remote;
  const Value* parent = json::getString(merged, "parentId");
  // A folder cannot be its own parent, so such a link is cut and parentId becomes null.
  if (parent && parent->as_string() == workspace::idOf(merged)) merged.set("parentId", Value());
  return merged;
}

// Replaces each noted region by the chosen side and copies the lines between them. It works only
// while the regions still stand where mergeText put them, and any mismatch refuses the whole call.
Result<Value> resolveFile(const Value& input, std::string_view choice) {
  if (choice != "local" && choice != "remote" && choice != "both") return code("v2_file_resolution_choice_invalid");
  Reader r(input, "V2FileResolutionInput", {"file", "content"});
  const Value* file = r.object("file", true);
  std::string content = r.text("content");
  FG_WASM_CHECK(r.status());
  FG_WASM_CHECK(workspace::stored(*file, "V2File"));
  Lines lines = splitLines(content);
  const Value* regions = json::get(*file, "conflictRegions");
  std::vector<std::string> out;
  size_t at = 0;
  if (regions && regions->is_array()) {
    for (const Value& region : regions->as_array()) {
      const Value* line = json::get(region, "line");
      const Value* l = json::getString(region, "local");
      const Value* rm = json::getString(region, "remote");
      if (!line || !line->is_number() || !l || !rm) return code("v2_file_invalid_resolution_result", "a conflicting region is malformed");
      size_t start = size_t(line->as_uint());
      const std::string& ls = l->as_string();
      const std::string& rs = rm->as_string();
      std::string joined = ls.empty() ? rs : rs.empty() ? ls : ls + "\n" + rs;
      // The lines are views of the text they were split from, which must
      // outlive them (a temporary here left them pointing at freed memory).
      const std::string region_text = joined + "\n";
      Lines region_lines = splitLines(region_text);
      if (start < at || start + region_lines.size() > lines.size() ||
          !sameLines(lines, start, start + region_lines.size(), region_lines, 0, region_lines.size()))
        return code("v2_file_invalid_resolution_result", "the note changed where its conflicting regions were");
      for (size_t i = at; i < start; ++i) out.emplace_back(lines[i]);
      const std::string& kept = choice == "local" ? ls : choice == "remote" ? rs : joined;
      // An empty side is left out, so choosing it removes the region without leaving a blank line.
      // A side of several lines goes in as one entry, its breaks already inside.
      if (!kept.empty()) out.push_back(kept);
      at = start + region_lines.size();
    }
  }
  for (size_t i = at; i < lines.size(); ++i) out.emplace_back(lines[i]);
  std::string text;
  for (size_t i = 0; i < out.size(); ++i) text += (i ? "\n" : "") + out[i];
  // splitLines dropped the final break, so it is put back here.
  if (!content.empty() && content.back() == '\n') text += '\n';
  Value catalog = *file;
  removeField(catalog, "conflictRegions");
  catalog.set("hasConflicts", Value(false));
  // The new text comes back beside the catalog, whose bodyRef is not changed here and still names
  // the earlier body.
  Value answer = Value::object();
  answer.set("catalog", std::move(catalog));
  answer.set("content", Value(text));
  return answer;
}

}  // namespace fg::store::merge
