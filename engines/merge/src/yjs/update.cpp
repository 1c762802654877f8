/*
 * Decodes Yjs updates into structs and delete ranges, and merges several into one encoded update.
 * Content is brought into its rewritten form while it is read, so writeStruct only has to copy it
 * out. mergeUpdates decodes its inputs, walks them with one cursor each, highest client first and
 * then by clock, and holds one struct back in currWrite until it is known what follows it.
 * Overlaps are cut by slice, holes in the clocks become skips, and StructWriter gathers the bytes
 * in runs by client. The delete ranges are joined separately and written after the structs.
 */
#include "yjs/update.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>

#include "ferngrove/support/utf8.hpp"
#include "json.hpp"
#include "lib0.hpp"

namespace fg::merge::yjs {
namespace {

namespace utf8 = ferngrove::support::utf8;

// The largest whole number up to which a double holds each one exactly, 2^53 - 1; varUint refuses
// anything above it, and readUpdate holds the clocks to it too.
constexpr uint64_t kMaxSafe = (uint64_t(1) << 53) - 1;
constexpr int kMaxAnyDepth = 64;

// ---- writing ------------------------------------------------------------

using lib0::putBigEndian;
using lib0::putBytes;
using lib0::putNumber;
using lib0::putVarString;
using lib0::putVarUint;

// ---- reading ------------------------------------------------------------

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> b) : b_(b) {}
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  // The first error is kept and later ones are dropped. Reading does not stop by itself: the
  // methods go on returning zeros, empty spans or partial values, so callers must test failed()
  // before they rely on a result and in each loop driven by a count from the input.
  bool fail(std::string what) {
    if (error_.empty()) error_ = std::move(what);
    return false;
  }
  uint8_t byte() {
    if (pos_ >= b_.size()) return fail("it ends early"), 0;
    return b_[pos_++];
  }
  // Seven bits a byte, lowest group first, with the high bit set while more follow: 0xAC 0x02 is
  // 44 + (2 << 7) = 300. A tenth byte is refused even if it adds nothing, which bounds the loop.
  uint64_t varUint() {
    uint64_t v = 0;
    int shift = 0;
    for (;;) {
      const uint8_t c = byte();
      if (failed()) return 0;
      if (shift < 64) v |= uint64_t(c & 0x7f) << shift;
      shift += 7;
      if (v > kMaxSafe || shift > 63) return fail("a number is out of range"), 0;
      if (c < 0x80) return v;
    }
  }
  std::span<const uint8_t> take(uint64_t n) {
    // Compared with what is left rather than as pos_ + n, which could wrap for a large n; pos_ is
    // at most the size, so the subtraction cannot.
    if (n > b_.size() - pos_) return fail("it ends early"), std::span<const uint8_t>();
    auto s = b_.subspan(pos_, size_t(n));
    pos_ += size_t(n);
    return s;
  }
  std::string varString() {
    auto s = take(varUint());
    std::string out(s.begin(), s.end());
    if (!utf8::valid(out)) fail("a string is not UTF-8");
    return out;
  }
  Id id() {
    Id i;
    i.client = varUint();
    i.clock = varUint();
    return i;
  }
  bool atEnd() const { return pos_ == b_.size(); }

 private:
  std::span<const uint8_t> b_;
  size_t pos_ = 0;
  std::string error_;
};

// JSON text as JSON.stringify(JSON.parse(text)) writes it.
std::string normalJson(Reader& r, std::string_view text) {
  auto v = json::parse(text);
  if (!v.ok()) return r.fail("a JSON value is not JSON"), std::string();
  return json::stringify(v.value());
}

// A key as a script object orders it: an array index (a canonical whole
// number below 2^32 - 1) comes before other keys, in its numeric order.
std::optional<uint32_t> arrayIndex(std::string_view k) {
  // Ten digits are enough for any 32-bit number and cannot overflow v. "0" is an index, but "01"
  // is not, since a script would not write the number that way; 4294967294 is the last one
  // accepted.
  if (k.empty() || k.size() > 10 || (k.size() > 1 && k[0] == '0')) return std::nullopt;
  uint64_t v = 0;
  for (char c : k) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + uint64_t(c - '0');
  }
  if (v >= 0xffffffffull) return std::nullopt;
  return uint32_t(v);
}

// lib0's readAny followed by writeAny: the value as a script writes it
// again.
void copyAny(Reader& r, Bytes& out, int depth) {
  // The input decides how deep arrays and objects nest, so this bounds the recursion and with it
  // the stack.
  if (depth > kMaxAnyDepth) return (void)r.fail("values are nested too deeply");
  const uint8_t tag = r.byte();
  if (r.failed()) return;
  switch (tag) {
    case 127: case 126: case 121: case 120:
      out.push_back(tag);
      return;
    case 125: {
      uint8_t c = r.byte();
      // The first byte holds a continuation bit, a sign bit and only six bits of the number, so
      // later groups start at shift 6: 0xC1 0x01 is -(1 + (1 << 6)) = -65.
      const bool negative = (c & 0x40) != 0;
      uint64_t m = c & 0x3f;
      int shift = 6;
      while (!r.failed() && (c & 0x80)) {
        c = r.byte();
        if (shift < 64) m |= uint64_t(c & 0x7f) << shift;
        shift += 7;
        if (m > kMaxSafe || shift > 63) return (void)r.fail("a number is out of range");
      }
      if (r.failed()) return;
      const double n = double(m);
      return putNumber(out, negative ? -n : n);
    }
    case 124: {
      auto b = r.take(4);
      if (r.failed()) return;
      uint32_t bits = 0;
      // The bytes come highest first. Widening the float to double loses nothing, and putNumber
      // then picks the form to write, which may differ from the one read.
      for (uint8_t x : b) bits = bits << 8 | x;
      return putNumber(out, double(std::bit_cast<float>(bits)));
    }
    case 123: {
      auto b = r.take(8);
      if (r.failed()) return;
      uint64_t bits = 0;
      for (uint8_t x : b) bits = bits << 8 | x;
      return putNumber(out, std::bit_cast<double>(bits));
    }
    case 122:
      out.push_back(tag);
      return putBytes(out, r.take(8));
    case 119:
      out.push_back(tag);
      return putVarString(out, r.varString());
    case 116: {
      auto b = r.take(r.varUint());
      out.push_back(tag);
      putVarUint(out, b.size());
      return putBytes(out, b);
    }
    case 117: {
      const uint64_t n = r.varUint();
      out.push_back(tag);
      putVarUint(out, n);
      // The count is unchecked input, so nothing is reserved for it; each element takes at least
      // one byte, and a false count ends when the bytes run out.
      for (uint64_t i = 0; i < n && !r.failed(); ++i) copyAny(r, out, depth + 1);
      return;
    }
    case 118: {
      const uint64_t n = r.varUint();
      // A later duplicate replaces the value where the key first came;
      // "__proto__" sets no key on a script object.
      std::vector<std::pair<std::string, Bytes>> members;
      // The map gives the indices their numeric order: keys read as "b", "10", "2" are written as
      // "2", "10", "b".
      std::map<uint32_t, Bytes> indices;
      for (uint64_t i = 0; i < n && !r.failed(); ++i) {
        std::string key = r.varString();
        Bytes value;
        copyAny(r, value, depth + 1);
        // Tested only after the value has been read, as the reader must move past it to reach the
        // next key.
        if (key == "__proto__") continue;
        if (auto at = arrayIndex(key)) {
          indices[*at] = std::move(value);
          continue;
        }
        auto same = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == key; });
        if (same != members.end()) same->second = std::move(value);
        else members.emplace_back(std::move(key), std::move(value));
      }
      out.push_back(tag);
      // Counted after duplicates and skipped keys are gone, so it can be lower than the n that was
      // read.
      putVarUint(out, indices.size() + members.size());
      for (auto& [k, v] : indices) {
        putVarString(out, std::to_string(k));
        putBytes(out, v);
      }
      for (auto& [k, v] : members) {
        putVarString(out, k);
        putBytes(out, v);
      }
      return;
    }
    default:
      r.fail("a value has an unknown type");
  }
}

// Yjs clocks count a string in UTF-16 units, not bytes or characters: "a" adds 1 and an emoji
// above U+FFFF adds 2, though it is four bytes of UTF-8. An item's length must follow this or
// every later clock of the client would be off.
size_t utf16Length(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    const char32_t c = utf8::decode(s, i);
    n += c > 0xffff ? 2 : 1;
  }
  return n;
}

// The text from UTF-16 offset `at` on; a cut inside a surrogate pair gives
// U+FFFD for its second half, as ContentString.splice does.
std::string utf16Tail(std::string_view s, uint64_t at) {
  size_t i = 0;
  uint64_t units = 0;
  while (i < s.size() && units < at) {
    const char32_t c = utf8::decode(s, i);
    units += c > 0xffff ? 2 : 1;
    // For "a", an emoji and "b" cut at 2, units goes from 1 to 3 and the result is U+FFFD and "b".
    // That is two units, which matches the length slice works out.
    if (units > at) return "\xEF\xBF\xBD" + std::string(s.substr(i));
  }
  return std::string(s.substr(i));
}

// The low five bits of info name the content kind, and the high three tell which fields come
// before it. A failed read is left in the reader and a partly filled struct is still returned as a
// success, so the caller must test r.failed() before using it.
Result<Struct> readItem(Reader& r, uint8_t info, Id id) {
  Struct s;
  s.kind = Kind::Item;
  s.id = id;
  s.ref = info & 0x1f;
  if (info & 0x80) s.origin = r.id();
  if (info & 0x40) s.rightOrigin = r.id();
  // The parent is encoded only when the item has neither origin. Beside an origin the 0x20 bit has
  // no string after it, so parentSub stays empty and the bit is not written again.
  if ((info & 0xc0) == 0) {
    if (r.varUint() == 1) {
      s.parent = Struct::Parent::Name;
      s.parentName = r.varString();
    } else {
      s.parent = Struct::Parent::Item;
      s.parentItem = r.id();
    }
    if (info & 0x20) s.parentSub = r.varString();
  }
  switch (s.ref) {
    case Deleted:
      s.length = r.varUint();
      break;
    case Json: {
      const uint64_t n = r.varUint();
      for (uint64_t i = 0; i < n && !r.failed(); ++i) {
        std::string t = r.varString();
        if (r.failed()) break;
        // Yjs writes a bare undefined for elements JSON cannot express; it would fail to parse, so
        // it passes through unchanged.
        if (t != "undefined") t = normalJson(r, t);
        Bytes b;
        putVarString(b, t);
        s.parts.push_back(std::move(b));
      }
      s.length = s.parts.size();
      break;
    }
    case Binary: {
      auto b = r.take(r.varUint());
      putVarUint(s.single, b.size());
      putBytes(s.single, b);
      s.length = 1;
      break;
    }
    case String:
      s.text = r.varString();
      s.length = utf16Length(s.text);
      break;
    case Embed:
      putVarString(s.single, normalJson(r, r.varString()));
      s.length = 1;
      break;
    case Format: {
      // The key and its JSON value go one after the other into single, in the order they were
      // read, so that writeStruct can copy them as one block.
      putVarString(s.single, r.varString());
      putVarString(s.single, normalJson(r, r.varString()));
      s.length = 1;
      break;
    }
    case Type: {
      const uint64_t type = r.varUint();
      if (type > 6) return Err{"Invalid Yjs update: a shared type has an unknown kind"};
      putVarUint(s.single, type);
      // These two kinds carry a string after their number; left unread, it would be taken for the
      // start of the next struct.
      if (type == 3 || type == 5) putVarString(s.single, r.varString());
      s.length = 1;
      break;
    }
    case Any: {
      const uint64_t n = r.varUint();
      for (uint64_t i = 0; i < n && !r.failed(); ++i) {
        Bytes b;
        copyAny(r, b, 0);
        s.parts.push_back(std::move(b));
      }
      s.length = s.parts.size();
      break;
    }
    case Doc:
      putVarString(s.single, r.varString());
      copyAny(r, s.single, 0);
      s.length = 1;
      break;
    default:
      return Err{"Invalid Yjs update: an item has an unknown content kind"};
  }
  return s;
}

void writeStruct(Bytes& out, const Struct& s) {
  if (s.kind != Kind::Item) {
    out.push_back(s.kind == Kind::GC ? 0 : 10);
    return putVarUint(out, s.length);
  }
  // The reverse of readItem, with the flags rebuilt from the fields. An item that slice gave an
  // origin therefore loses its parent bytes, while its 0x20 bit still shows that it had a
  // parentSub.
  out.push_back(uint8_t((s.ref & 0x1f) | (s.origin ? 0x80 : 0) | (s.rightOrigin ? 0x40 : 0) | (s.parentSub ? 0x20 : 0)));
  auto putId = [&](const Id& i) {
    putVarUint(out, i.client);
    putVarUint(out, i.clock);
  };
  if (s.origin) putId(*s.origin);
  if (s.rightOrigin) putId(*s.rightOrigin);
  if (!s.origin && !s.rightOrigin) {
    if (s.parent == Struct::Parent::Name) {
      putVarUint(out, 1);
      putVarString(out, s.parentName);
    } else {
      putVarUint(out, 0);
      putId(s.parentItem);
    }
    if (s.parentSub) putVarString(out, *s.parentSub);
  }
  switch (s.ref) {
    case Deleted:
      return putVarUint(out, s.length);
    case Json: case Any:
      putVarUint(out, s.parts.size());
      for (const Bytes& p : s.parts) putBytes(out, p);
      return;
    case String:
      return putVarString(out, s.text);
    default:
      return putBytes(out, s.single);
  }
}

// sliceStruct: the part of `s` from `diff` on.
Result<Struct> slice(const Struct& s, uint64_t diff) {
  // Needs 0 < diff < s.length for an item. Text "abcd" at clock 5 cut by 2 becomes "cd" at clock 7
  // with length 2, and its origin is clock 6, the last unit before the cut. The right origin stays
  // as it was.
  Struct t = s;
  t.id.clock += diff;
  t.length -= diff;
  if (s.kind != Kind::Item) return t;
  t.origin = Id{s.id.client, s.id.clock + diff - 1};
  switch (s.ref) {
    case Deleted:
      break;
    case Json: case Any:
      t.parts.erase(t.parts.begin(), t.parts.begin() + std::ptrdiff_t(diff));
      break;
    case String:
      t.text = utf16Tail(s.text, diff);
      break;
    default:
      return Err{"Invalid Yjs update: a struct of length 1 overlaps another"};
  }
  return t;
}

}  // namespace

Result<Update> readUpdate(std::span<const uint8_t> bytes) {
  Reader r(bytes);
  Update u;
  const uint64_t clients = r.varUint();
  for (uint64_t c = 0; c < clients && !r.failed(); ++c) {
    const uint64_t count = r.varUint();
    const uint64_t client = r.varUint();
    // Only the first clock of a client's run is encoded; each struct starts where the one before
    // it ended, so a wrong length would shift all that follow.
    uint64_t clock = r.varUint();
    for (uint64_t i = 0; i < count && !r.failed(); ++i) {
      const uint8_t info = r.byte();
      if (r.failed()) break;
      Struct s;
      // Only a plain 10 is a skip. With a flag bit set, as in 0x8A, the byte goes to readItem,
      // which refuses content kind 10.
      if (info == 10 || (info & 0x1f) == 0) {
        s.kind = info == 10 ? Kind::Skip : Kind::GC;
        s.id = {client, clock};
        s.length = r.varUint();
      } else {
        auto item = readItem(r, info, {client, clock});
        if (!item.ok()) return Err{item.error()};
        s = std::move(item.value());
      }
      if (r.failed()) break;
      // Written as a subtraction so that it cannot wrap: clock is at most kMaxSafe here, and stays
      // so after the addition.
      if (s.length > kMaxSafe - clock) return Err{"Invalid Yjs update: a clock is out of range"};
      clock += s.length;
      // A skip still moves the clock, so the hole remains visible as a jump between the ids of its
      // neighbours, from which mergeUpdates makes skips anew.
      if (s.kind != Kind::Skip) u.structs.push_back(std::move(s));
    }
  }
  const uint64_t deleting = r.varUint();
  for (uint64_t c = 0; c < deleting && !r.failed(); ++c) {
    const uint64_t client = r.varUint();
    const uint64_t n = r.varUint();
    std::vector<DeleteRange> ranges;
    for (uint64_t i = 0; i < n && !r.failed(); ++i) {
      const uint64_t clock = r.varUint();
      ranges.push_back({clock, r.varUint()});
    }
    if (ranges.empty()) continue;
    // A client listed twice gets one entry, in its first place, with the later ranges appended.
    auto same = std::find_if(u.deletes.begin(), u.deletes.end(), [&](const auto& d) { return d.first == client; });
    if (same != u.deletes.end()) same->second.insert(same->second.end(), ranges.begin(), ranges.end());
    else u.deletes.emplace_back(client, std::move(ranges));
  }
  if (r.failed()) return Err{"Invalid Yjs update: " + r.error()};
  return u;
}

namespace {

// The merge's output: structs written per run of one client, the runs
// counted once all are written (LazyStructWriter).
class StructWriter {
 public:
  // A run starts with its client and first clock only, so the structs given to it must follow each
  // other without a hole; mergeUpdates fills holes with skips for this reason.
  void write(const Struct& s) {
    if (written_ > 0 && client_ != s.id.client) flush();
    if (written_ == 0) {
      client_ = s.id.client;
      putVarUint(run_, s.id.client);
      putVarUint(run_, s.id.clock);
    }
    writeStruct(run_, s);
    ++written_;
  }
  void finish(Bytes& out) {
    flush();
    // The format puts the number of runs, and each run's struct count, before the bytes they
    // describe. Both are known only now, which is why the runs were kept apart.
    putVarUint(out, runs_.size());
    for (auto& [n, bytes] : runs_) {
      putVarUint(out, n);
      putBytes(out, bytes);
    }
  }

 private:
  void flush() {
    if (written_ == 0) return;
    // The count has to be stored before it is reset, and clear gives the moved-from buffer a known
    // empty state for the next run.
    runs_.emplace_back(written_, std::move(run_));
    run_.clear();
    written_ = 0;
  }
  Bytes run_;
  uint64_t client_ = 0;
  uint64_t written_ = 0;
  std::vector<std::pair<uint64_t, Bytes>> runs_;
};

struct Cursor {
  const std::vector<Struct>* structs;
  size_t at = 0;
  const Struct* curr() const { return at < structs->size() ? &(*structs)[at] : nullptr; }
  const Struct* next() {
    ++at;
    return curr();
  }
};

uint64_t end(const Struct& s) { return s.id.clock + s.length; }

// mergeWith as the merge meets it: only gaps and skips grow (items read
// from an update never have the right neighbour merging needs).
bool mergeWith(Struct& left, const Struct& right) {
  if (left.kind == Kind::Item || left.kind != right.kind) return false;
  left.length += right.length;
  return true;
}

void writeDeletes(Bytes& out, const std::vector<Update>& updates) {
  // Ordered from the highest client down, like the structs.
  std::map<uint64_t, std::vector<DeleteRange>, std::greater<>> merged;
  for (const Update& u : updates)
    for (const auto& [client, ranges] : u.deletes) merged[client].insert(merged[client].end(), ranges.begin(), ranges.end());
  putVarUint(out, merged.size());
  for (auto& [client, dels] : merged) {
    std::stable_sort(dels.begin(), dels.end(), [](const DeleteRange& a, const DeleteRange& b) { return a.clock < b.clock; });
    size_t j = 1;
    for (size_t i = 1; i < dels.size(); ++i) {
      DeleteRange& left = dels[j - 1];
      const DeleteRange& right = dels[i];
      // dels[j - 1] is the last range kept, and later ones are joined to it or moved down behind
      // it. Ranges that only touch are joined too: clock 0 length 3 and clock 3 length 2 give
      // clock 0 length 5. The max keeps a range that already covers the next one from shrinking.
      if (left.clock + left.len >= right.clock) left.len = std::max(left.len, right.clock + right.len - left.clock);
      else dels[j++] = right;
    }
    dels.resize(std::min(j, dels.size()));
    putVarUint(out, client);
    putVarUint(out, dels.size());
    for (const DeleteRange& d : dels) {
      putVarUint(out, d.clock);
      putVarUint(out, d.len);
    }
  }
}

}  // namespace

Result<Bytes> mergeUpdates(const std::vector<std::span<const uint8_t>>& updates) {
  // Returned without going through readUpdate, so a single update is neither checked nor
  // rewritten.
  if (updates.size() == 1) return Bytes(updates[0].begin(), updates[0].end());
  std::vector<Update> read;
  read.reserve(updates.size());
  for (auto u : updates) {
    auto r = readUpdate(u);
    if (!r.ok()) return Err{r.error()};
    read.push_back(std::move(r.value()));
  }
  std::vector<Cursor> cursors;
  for (const Update& u : read) cursors.push_back({&u.structs});
  std::vector<Cursor*> live;
  // The pointers are taken once all cursors are in place, since a push_back could move them. The
  // cursors in turn point into read, which must stay unchanged until the loop ends.
  for (Cursor& c : cursors) live.push_back(&c);

  StructWriter writer;
  // The struct to be written next. It is held back because a gap may still grow by its neighbour,
  // and because its end decides what is passed over, cut or filled.
  std::optional<Struct> currWrite;
  for (;;) {
    // Higher clients first, then by clock; the order of equals is kept.
    std::erase_if(live, [](const Cursor* c) { return c->curr() == nullptr; });
    std::stable_sort(live.begin(), live.end(), [](const Cursor* a, const Cursor* b) {
      const Struct &x = *a->curr(), &y = *b->curr();
      if (x.id.client != y.id.client) return x.id.client > y.id.client;
      return x.id.clock < y.id.clock;
    });
    if (live.empty()) break;
    Cursor& dec = *live.front();
    const uint64_t firstClient = dec.curr()->id.client;
    if (currWrite) {
      const Struct* curr = dec.curr();
      bool iterated = false;
      // What was written already is passed over.
      while (curr && end(*curr) <= end(*currWrite) && curr->id.client >= currWrite->id.client) {
        curr = dec.next();
        iterated = true;
      }
      // This cursor may have run out, reached another client or come to a hole that another update
      // can fill, so the cursors are sorted again before anything is written.
      if (!curr || curr->id.client != firstClient || (iterated && curr->id.clock > end(*currWrite))) continue;
      if (firstClient != currWrite->id.client) {
        writer.write(*currWrite);
        currWrite = *curr;
        dec.next();
      } else if (end(*currWrite) < curr->id.clock) {
        if (currWrite->kind == Kind::Skip) {
          currWrite->length = end(*curr) - currWrite->id.clock;
        } else {
          // With the held struct ending at 5 and curr starting at 8, a skip at 5 of length 3 is
          // put between them. The cursor stays on curr, which now starts where the skip ends, so
          // the loop below writes the skip and takes curr.
          writer.write(*currWrite);
          Struct skip;
          skip.kind = Kind::Skip;
          skip.id = {firstClient, end(*currWrite)};
          skip.length = curr->id.clock - end(*currWrite);
          currWrite = std::move(skip);
        }
      } else {
        // The part of curr already covered. Held up to 5, a struct at 3 with length 6 overlaps by
        // 2 and is cut to clock 5, length 4. Since the covered structs were passed over, curr ends
        // beyond the held one and diff is less than its length.
        const uint64_t diff = end(*currWrite) - curr->id.clock;
        Struct right = *curr;
        if (diff > 0) {
          if (currWrite->kind == Kind::Skip) {
            currWrite->length -= diff;
          } else {
            auto sliced = slice(*curr, diff);
            if (!sliced.ok()) return Err{sliced.error()};
            right = std::move(sliced.value());
          }
        }
        // When two gaps join, the cursor is left in place; the next pass steps over the struct,
        // because it now ends where the held one does.
        if (!mergeWith(*currWrite, right)) {
          writer.write(*currWrite);
          currWrite = std::move(right);
          dec.next();
        }
      }
    } else {
      currWrite = *dec.curr();
      dec.next();
    }
    // Follows this update while its structs join up exactly, without sorting again. Copies of them
    // in other updates are passed over or cut later, by comparison with currWrite.
    for (const Struct* next = dec.curr(); next && next->id.client == firstClient && next->id.clock == end(*currWrite);
         next = dec.next()) {
      writer.write(*currWrite);
      currWrite = *next;
    }
  }
  // The last struct is still held when the cursors run out. With no updates, or none with structs,
  // there is nothing to write here.
  if (currWrite) writer.write(*currWrite);
  Bytes out;
  writer.finish(out);
  // The delete set has to follow the structs, as readUpdate expects it there.
  writeDeletes(out, read);
  return out;
}

}  // namespace fg::merge::yjs
