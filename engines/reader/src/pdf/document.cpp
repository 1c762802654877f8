/*
 * Opens a PDF held in memory, finds its objects and lists its pages. Opening follows the
 * cross-reference sections from the newest to the oldest; if that fails or leads to no catalogue,
 * the table is rebuilt by scanning the whole file for objects. After that, objects are loaded on
 * demand through the table, either straight from the file or out of a decoded object stream, and
 * kept in a cache that const methods fill too. The page tree is walked last, because it needs a
 * working table and trailer. Depending on how the document was opened, pages are built during that
 * walk or later from remembered leaves.
 */
#include "pdf/document.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

#include "pdf/filters.hpp"
#include "pdf/lexer.hpp"

namespace fg::reader::pdf {

namespace {

// Pages and outline entries past these limits are a malformed or hostile
// file; reading stops there.
constexpr size_t kMaxPages = 200000;
// Bounds both the nesting of loads and the length of a chain of references, so objects that refer
// to each other in a circle come to an end.
constexpr int kMaxResolveDepth = 32;

size_t findLast(std::string_view hay, std::string_view needle, size_t from) {
  return hay.rfind(needle, from);
}

}  // namespace

// The steps depend on their order: the table first, then the encryption check, then the pages. The
// check comes after both ways of getting a trailer, so an encrypted file is turned away before its
// page tree is read.
Result<Document> Document::open(Bytes file, bool allPages) {
  Document doc(file);
  doc.allPages_ = allPages;
  std::string_view t = asText(file);
  // The marker may come after some leading bytes, but it has to lie within the first 1024.
  size_t head = t.substr(0, 1024).find("%PDF-");
  if (head == std::string_view::npos) return Err{"This file is not a PDF."};
  size_t v = head + 5, e = v;
  while (e < t.size() && e < v + 8 && ((t[e] >= '0' && t[e] <= '9') || t[e] == '.')) e++;
  // Takes at most eight digits and dots after the marker, so "%PDF-1.7" gives "1.7".
  doc.version_ = std::string(t.substr(v, e - v));
  // Sections that parse are not enough: the root must also resolve to a dictionary, otherwise the
  // offsets are taken to be wrong and the file is scanned.
  if (!doc.readXrefChain().ok() || doc.trailer_.get("Root").isNull() || !doc.resolve(doc.trailer_.get("Root")).isDict()) {
    // Entries and objects from the failed attempt must go first. The scan adds objects found in
    // streams only where a number has no entry yet, so old entries would block them.
    doc.xref_.clear();
    doc.trailer_ = Object();
    doc.cache_.clear();
    auto r = doc.reconstruct();
    if (!r.ok()) return Err{r.error()};
  }
  if (doc.trailer_.has("Encrypt") && !doc.trailer_.get("Encrypt").isNull()) return Err{std::string(kEncrypted)};
  auto p = doc.readPages();
  if (!p.ok()) return Err{p.error()};
  return doc;
}

// Used by both kinds of cross-reference section. The rebuilding scan writes to the table directly
// instead, since there the later definition has to win.
void Document::setEntry(uint32_t num, XrefEntry e) {
  // Sections are read newest first: an entry already set stays.
  xref_.try_emplace(num, e);
}

wasm::Status Document::readXrefChain() {
  std::string_view t = asText(file_);
  // An updated PDF can hold several of these markers; the last one belongs to the newest section.
  size_t sx = findLast(t, "startxref", t.size());
  if (sx == std::string_view::npos) return Err{"no startxref"};
  // Skips the nine letters of "startxref" to reach the offset.
  Lexer lx(file_, sx + 9);
  std::string_view w = lx.readWord();
  if (w.empty() || w.size() > 15) return Err{"bad startxref"};
  uint64_t off = std::stoull(std::string(w));
  if (off >= file_.size()) return Err{"startxref past the end"};
  lastXref_ = size_t(off);
  std::vector<size_t> seen;
  return readXrefAt(size_t(off), true, seen);
}

// Reads one section per round, as a table or as a stream, and moves on through /Prev until there
// is none. An error on the way makes open() drop everything read so far and scan the file.
wasm::Status Document::readXrefAt(size_t offset, bool newest, std::vector<size_t>& seen) {
  for (;;) {
    if (std::find(seen.begin(), seen.end(), offset) != seen.end()) return wasm::okStatus();  // a /Prev loop
    seen.push_back(offset);
    Lexer lx(file_, offset);
    Object section;
    if (lx.peekWord() == "xref") {
      auto r = readXrefTable(offset, &section);
      if (!r.ok()) return r;
      // A hybrid file's stream holds the objects its table leaves out; it
      // ranks just below this table, above the sections before it.
      const Object& stm = section.get("XRefStm");
      if (stm.isInt() && stm.asInt() > 0 && size_t(stm.asInt()) < file_.size()) {
        auto s = readIndirect(file_, size_t(stm.asInt()), nullptr);
        // The outcome is not looked at: the table has already been read, so a bad extra stream
        // does not fail the section. The stream must come after the table, because the first entry
        // set for a number stays.
        if (s.ok() && s.value().value.isStream()) readXrefStream(s.value().value);
      }
    } else {
      auto r = readIndirect(file_, offset, [this](Ref ref) -> std::optional<int64_t> {
        Object o = object(ref);
        if (o.isInt()) return o.asInt();
        return std::nullopt;
      });
      if (!r.ok()) return Err{r.error()};
      section = r.value().value;
      if (!section.isStream() || !section.get("Type").isName("XRef")) return Err{"no cross-reference at offset"};
      auto s = readXrefStream(section);
      if (!s.ok()) return s;
    }
    if (newest) {
      // For a stream section the dictionary also describes the stream itself. Those keys are left
      // out so that the trailer holds only document-wide ones.
      Dict d;
      for (const auto& [k, v] : section.entries())
        if (k != "Length" && k != "Filter" && k != "DecodeParms" && k != "W" && k != "Index" && k != "Type" &&
            k != "XRefStm")
          d.emplace_back(k, v);
      trailer_ = Object::dict(std::move(d));
      newest = false;
    } else {
      // Keys the newest trailer lacks come from older ones.
      Dict d = trailer_.entries();
      for (const auto& [k, v] : section.entries())
        if ((k == "Root" || k == "Info" || k == "ID" || k == "Encrypt") && !trailer_.has(k)) d.emplace_back(k, v);
      trailer_ = Object::dict(std::move(d));
    }
    const Object& size = section.get("Size");
    // The size only grows over the sections, and is capped so that it fits 32 bits.
    if (size.isInt() && size.asInt() > int64_t(size_)) size_ = uint32_t(std::min<int64_t>(size.asInt(), UINT32_MAX));
    const Object& prev = section.get("Prev");
    if (!prev.isNumber()) return wasm::okStatus();
    int64_t p = prev.asInt();
    if (p <= 0 || size_t(p) >= file_.size()) return Err{"bad /Prev"};
    offset = size_t(p);
  }
}

// Reads subsections, each a start number, a count and that many entries of three words, until the
// word "trailer". The trailer dictionary is handed back to the caller, which merges it.
wasm::Status Document::readXrefTable(size_t offset, Object* trailer) {
  Lexer lx(file_, offset);
  lx.readWord();  // xref
  for (;;) {
    std::string_view w = lx.peekWord();
    if (w == "trailer") {
      lx.readWord();
      auto t = lx.readObject();
      if (!t.ok() || !t.value().isDict()) return Err{"bad trailer"};
      *trailer = std::move(t.value());
      return wasm::okStatus();
    }
    auto first = lx.readObject();
    auto count = lx.readObject();
    if (!first.ok() || !count.ok() || !first.value().isInt() || !count.value().isInt()) return Err{"bad xref subsection"};
    int64_t start = first.value().asInt(), n = count.value().asInt();
    // An entry takes about 20 bytes, so a count the file could not hold is refused before the loop
    // starts. A file of 1,800 bytes allows at most 1800 / 18 + 1 = 101 entries.
    if (start < 0 || n < 0 || n > int64_t(file_.size() / 18 + 1)) return Err{"bad xref subsection"};
    for (int64_t i = 0; i < n; i++) {
      std::string_view off = lx.readWord(), gen = lx.readWord(), kind = lx.readWord();
      if (off.empty() || gen.empty() || (kind != "n" && kind != "f") || off.size() > 12 || gen.size() > 6)
        return Err{"bad xref entry"};
      uint32_t num = uint32_t(start + i);
      // The first section of some files starts at 1 though it lists object 0.
      XrefEntry e;
      e.gen = uint32_t(std::stoul(std::string(gen)));
      if (kind == "n") {
        e.kind = XrefEntry::InFile;
        e.offset = std::stoull(std::string(off));
        // An impossible offset makes the object free instead of failing the table. The entry still
        // takes the number, so an older section cannot supply that object.
        if (e.offset == 0 || e.offset >= file_.size()) e.kind = XrefEntry::Free;
      }
      setEntry(num, e);
    }
  }
}

// Decodes the stream into rows of three big-endian fields whose widths come from /W. With widths
// 1, 2 and 1, the bytes 01 01 2C 00 mean type 1, offset 300, generation 0.
wasm::Status Document::readXrefStream(const Object& stream) {
  auto data = streamData(stream);
  if (!data.ok()) return Err{data.error()};
  const std::string& d = data.value();
  const Array& w = stream.get("W").items();
  if (w.size() < 3) return Err{"bad /W"};
  int64_t w0 = w[0].asInt(), w1 = w[1].asInt(), w2 = w[2].asInt();
  // A field of at most 8 bytes fits the 64-bit value it is gathered in. A row of zero bytes is
  // refused because reading it would never move forward.
  if (w0 < 0 || w1 < 0 || w2 < 0 || w0 > 8 || w1 > 8 || w2 > 8 || w0 + w1 + w2 == 0) return Err{"bad /W"};
  size_t row = size_t(w0 + w1 + w2);
  Array index = stream.get("Index").items();
  // Without /Index the rows cover the objects from 0 up to /Size.
  if (index.empty()) index = {Object::integer(0), Object::integer(stream.get("Size").asInt())};
  size_t at = 0;
  auto field = [&](int64_t width, uint64_t fallback) {
    if (width == 0) return fallback;
    uint64_t v = 0;
    for (int64_t k = 0; k < width; k++) v = (v << 8) | uint8_t(d[at++]);
    return v;
  };
  for (size_t s = 0; s + 1 < index.size(); s += 2) {
    int64_t start = index[s].asInt(), n = index[s + 1].asInt();
    if (start < 0 || n < 0) return Err{"bad /Index"};
    for (int64_t i = 0; i < n; i++) {
      // Data that ends early is accepted: the rows read so far stay, and a half row is not
      // touched.
      if (at + row > d.size()) return wasm::okStatus();
      // Each call moves the read position on, so the three fields must be read in this order. A
      // type field of width 0 counts as type 1, an object in the file.
      uint64_t type = field(w0, 1), f1 = field(w1, 0), f2 = field(w2, 0);
      XrefEntry e;
      if (type == 1) {
        e.kind = f1 > 0 && f1 < file_.size() ? XrefEntry::InFile : XrefEntry::Free;
        e.offset = f1;
        e.gen = uint32_t(f2);
      } else if (type == 2) {
        e.kind = XrefEntry::InStream;
        // For this type the offset is not a place in the file but the number of the object stream
        // that holds the object; load() relies on that.
        e.offset = f1;
        e.index = uint32_t(f2);
      }
      setEntry(uint32_t(start + i), e);
    }
  }
  return wasm::okStatus();
}

// Rebuilds the table and trailer from the bytes alone, in three passes: objects in the file,
// objects inside object streams, then a trailer. The second pass needs the first one's entries,
// and the third needs both to resolve the root.
wasm::Status Document::reconstruct() {
  repaired_ = true;
  std::string_view t = asText(file_);
  // Every "n g obj" in the file; a later definition of a number wins.
  for (size_t at = t.find("obj"); at != std::string_view::npos; at = t.find("obj", at + 3)) {
    // Followed by a regular character, the letters are part of a longer word such as "object".
    if (at + 3 < t.size() && isRegular(uint8_t(t[at + 3]))) continue;
    // Works backwards from the keyword over white space, generation, white space and number. For
    // "12 0 obj" at the start of a file, at is 5, e is 4, g is 3, e2 is 2 and n is 0, which gives
    // object 12, generation 0, at offset 0. "endobj" drops out because no digits come before the
    // letters.
    size_t e = at;
    while (e > 0 && isWhite(uint8_t(t[e - 1]))) e--;
    size_t g = e;
    while (g > 0 && t[g - 1] >= '0' && t[g - 1] <= '9') g--;
    if (g == e) continue;
    size_t e2 = g;
    while (e2 > 0 && isWhite(uint8_t(t[e2 - 1]))) e2--;
    if (e2 == g) continue;
    size_t n = e2;
    while (n > 0 && t[n - 1] >= '0' && t[n - 1] <= '9') n--;
    // The digit limits keep both conversions within range. The character before the number must
    // not be a regular one, or the digits would be the tail of another word.
    if (n == e2 || e2 - n > 10 || e - g > 5 || (n > 0 && isRegular(uint8_t(t[n - 1])))) continue;
    uint64_t num = std::stoull(std::string(t.substr(n, e2 - n)));
    if (num > UINT32_MAX) continue;
    XrefEntry entry;
    entry.kind = XrefEntry::InFile;
    entry.offset = n;
    entry.gen = uint32_t(std::stoul(std::string(t.substr(g, e - g))));
    xref_[uint32_t(num)] = entry;
    size_ = std::max(size_, uint32_t(num + 1));
  }
  // Objects inside object streams: the streams found above list them.
  std::vector<std::pair<uint32_t, XrefEntry>> inStreams;
  for (const auto& [num, entry] : xref_) {
    auto o = readIndirect(file_, size_t(entry.offset), nullptr);
    if (!o.ok() || !o.value().value.isStream() || !o.value().value.get("Type").isName("ObjStm")) continue;
    auto data = streamData(o.value().value);
    if (!data.ok()) continue;
    Lexer lx(asBytes(data.value()));
    int64_t count = o.value().value.get("N").asInt();
    for (int64_t i = 0; i < count && i < 1000000; i++) {
      auto on = lx.readObject();
      auto off = lx.readObject();
      if (!on.ok() || !off.ok() || !on.value().isInt()) break;
      XrefEntry e;
      e.kind = XrefEntry::InStream;
      e.offset = num;
      e.index = uint32_t(i);
      // Collected apart because the loop is walking xref_, and added afterwards. An object that
      // also stands directly in the file keeps its entry.
      inStreams.emplace_back(uint32_t(on.value().asInt()), e);
    }
  }
  for (const auto& [num, e] : inStreams) xref_.try_emplace(num, e);
  // The trailer: the last "trailer" dictionary with a /Root, else a
  // catalogue found among the objects.
  for (size_t at = t.rfind("trailer"); at != std::string_view::npos; at = at ? t.rfind("trailer", at - 1) : std::string_view::npos) {
    Lexer lx(file_, at + 7);
    auto d = lx.readObject();
    // A trailer without a /Root is passed over and the search goes on towards the start of the
    // file.
    if (d.ok() && d.value().isDict() && d.value().has("Root")) {
      trailer_ = d.value();
      break;
    }
    if (at == 0) break;
  }
  // Files that use cross-reference streams may have no "trailer" word at all. The first stream of
  // that type with a /Root serves instead, or the first catalogue object, whichever comes up
  // first.
  if (trailer_.isNull() || !resolve(trailer_.get("Root")).isDict()) {
    Dict d;
    for (const auto& [num, e] : xref_) {
      Object o = object(Ref{num, e.gen});
      if (o.isStream() && o.get("Type").isName("XRef") && o.has("Root")) {
        for (const auto& kv : o.entries())
          if (kv.first == "Root" || kv.first == "Info" || kv.first == "Encrypt" || kv.first == "ID") d.push_back(kv);
        break;
      }
      if (o.isDict() && o.get("Type").isName("Catalog")) {
        d.emplace_back("Root", Object::ref(Ref{num, e.gen}));
        break;
      }
    }
    trailer_ = Object::dict(std::move(d));
  }
  if (!resolve(trailer_.get("Root")).isDict()) return Err{"This PDF could not be read: it has no document catalogue."};
  return wasm::okStatus();
}

// Gets one object out of an object stream. The header's pairs give each object's offset, counted
// from /First: with /First 10 and the pair "12 5", object 12 starts at byte 15 of the decoded
// data.
std::optional<Object> Document::fromObjectStream(uint32_t streamNum, uint32_t index, uint32_t num) const {
  auto it = objStreams_.find(streamNum);
  std::shared_ptr<std::string> data;
  Object stream = object(Ref{streamNum, 0});
  if (!stream.isStream()) return std::nullopt;
  if (it == objStreams_.end()) {
    auto d = streamData(stream);
    if (!d.ok()) return std::nullopt;
    data = std::make_shared<std::string>(std::move(d.value()));
    // The decoded text is kept, so further objects from the same stream do not decode it again.
    objStreams_[streamNum] = data;
  } else {
    data = it->second;
  }
  int64_t n = stream.get("N").asInt(), first = stream.get("First").asInt();
  if (n <= 0 || first < 0 || size_t(first) > data->size()) return std::nullopt;
  Lexer lx(asBytes(*data));
  // The header lists (number, offset) pairs; the index is a hint, the
  // number decides.
  std::optional<int64_t> offset;
  for (int64_t i = 0; i < n; i++) {
    auto on = lx.readObject();
    auto off = lx.readObject();
    if (!on.ok() || !off.ok()) break;
    // The first pair with the right number is taken, but one at the expected index replaces it. If
    // object 12 is listed at 0 and at 3 and the index is 3, the second offset counts; with index
    // 7, the first one stays.
    if (on.value().asInt() == int64_t(num) && (!offset || i == int64_t(index))) offset = off.value().asInt();
  }
  if (!offset || *offset < 0 || size_t(first + *offset) >= data->size()) return std::nullopt;
  Lexer at(asBytes(*data), size_t(first + *offset));
  auto o = at.readObject();
  if (!o.ok()) return std::nullopt;
  return std::move(o.value());
}

// The caching way to an object. The key is the number alone, so the reference's generation plays
// no part in the lookup.
Object Document::object(Ref r) const {
  auto c = cache_.find(r.num);
  if (c != cache_.end()) return c->second;
  Object out = load(r);
  cache_[r.num] = out;
  return out;
}

// Uses the cache but does not add to it, which lets the page walk read many objects without
// keeping them. A free, unlisted or unreadable object comes back as null, not as an error.
Object Document::load(Ref r) const {
  auto c = cache_.find(r.num);
  if (c != cache_.end()) return c->second;
  auto it = xref_.find(r.num);
  if (it == xref_.end() || it->second.kind == XrefEntry::Free) return Object();
  if (depth_ > kMaxResolveDepth) return Object();
  depth_++;
  Object out;
  const XrefEntry& e = it->second;
  if (e.kind == XrefEntry::InFile) {
    auto o = readIndirect(file_, size_t(e.offset), [this](Ref len) -> std::optional<int64_t> {
      Object l = object(len);
      return l.isInt() ? std::optional<int64_t>(l.asInt()) : std::nullopt;
    });
    // The object found at the offset must carry the number asked for; otherwise the entry points
    // to the wrong place and the result stays null.
    if (o.ok() && o.value().ref.num == r.num) out = std::move(o.value().value);
  } else if (e.offset <= UINT32_MAX && e.offset != r.num) {
    if (auto o = fromObjectStream(uint32_t(e.offset), e.index, r.num)) out = std::move(*o);
  }
  depth_--;
  return out;
}

// Follows references until a direct value is reached. A chain that is still a reference after the
// last step gives null, so callers never get a reference back.
Object Document::resolve(const Object& o) const {
  Object cur = o;
  for (int i = 0; cur.isRef() && i < kMaxResolveDepth; i++) cur = object(cur.asRef());
  return cur.isRef() ? Object() : cur;
}

Result<std::string> Document::streamData(const Object& stream) const {
  if (!stream.isStream()) return Err{"not a stream"};
  size_t off = stream.streamOffset(), len = stream.streamLength();
  // The length is compared with what is left after the offset, because adding the two could
  // overflow.
  if (off > file_.size() || len > file_.size() - off) return Err{"stream past the end of the file"};
  std::string raw(asText(file_.subspan(off, len)));
  Object filter = resolve(stream.get("Filter"));
  Object params = resolve(stream.get("DecodeParms"));
  // decodeFilters gets no document to look references up in, so the list itself and its elements
  // are resolved here. The same goes for the parameters below.
  if (filter.isArray()) {
    Array f;
    for (const auto& x : filter.items()) f.push_back(resolve(x));
    filter = Object::array(std::move(f));
  }
  if (params.isArray()) {
    Array p;
    for (const auto& x : params.items()) p.push_back(resolve(x));
    params = Object::array(std::move(p));
  }
  return decodeFilters(std::move(raw), filter, params);
}

// Walks the page tree depth first, which gives the pages in reading order. Attributes set on tree
// nodes are passed down as an index into inherited_, where slot 0 is the empty set the root starts
// from.
wasm::Status Document::readPages() {
  Object root = resolve(trailer_.get("Root"));
  Object tree = get(root, "Pages");
  if (!tree.isDict()) return Err{"This PDF could not be read: it has no page tree."};
  std::set<uint32_t> visited;
  // Page objects are read and let go (not cached): a page is materialised
  // from the object in hand, or later by page() for a document opened
  // without its pages.
  std::function<void(const Object&, Ref, uint32_t, int)> walk = [&](const Object& node, Ref ref, uint32_t inh, int depth) {
    // At either limit the walk just stops going deeper, and the pages found so far remain.
    if (depth > kMaxNesting || pageCount() >= kMaxPages) return;
    Object kids = get(node, "Kids");
    // A node without a type counts as a page if it has no /Kids list. A node typed Pages without
    // kids is an empty branch and adds nothing.
    bool isPage = node.get("Type").isName("Page") || (!kids.isArray() && !node.get("Type").isName("Pages"));
    if (isPage) {
      if (allPages_) {
        pageIndex_[{ref.num, ref.gen}] = int(pages_.size());
        pages_.push_back(makePage(ref, node, inherited_[inh]));
      } else {
        // Only the reference and the index of the inherited set are kept; page() builds the page
        // from them on request.
        leaves_.push_back({ref, inh});
      }
      return;
    }
    // A new set is made only when the node overrides something, so the pages below plain nodes
    // share one. inh is this call's own copy, and changing it does not affect the node's siblings.
    if (node.has("Resources") || node.has("MediaBox") || node.has("CropBox") || node.has("Rotate")) {
      Inherited next = inherited_[inh];
      if (node.has("Resources")) next.resources = node.get("Resources");
      if (node.has("MediaBox")) next.mediaBox = node.get("MediaBox");
      if (node.has("CropBox")) next.cropBox = node.get("CropBox");
      if (node.has("Rotate")) next.rotate = node.get("Rotate");
      inh = uint32_t(inherited_.size());
      inherited_.push_back(std::move(next));
    }
    for (const auto& k : kids.items()) {
      // Each object number is entered once, which ends loops in the tree and drops repeated kids.
      // Kids written in place instead of by reference are skipped.
      if (!k.isRef() || !visited.insert(k.asRef().num).second) continue;
      Object child = load(k.asRef());
      for (int i = 0; child.isRef() && i < kMaxResolveDepth; i++) child = load(child.asRef());
      if (child.isDict()) walk(child, k.asRef(), inh, depth + 1);
    }
  };
  inherited_.emplace_back();
  const Object& rootRef = root.get("Pages");
  Ref r = rootRef.isRef() ? rootRef.asRef() : Ref{};
  // The root is marked as well, so a kid that points back to it is not walked again.
  if (rootRef.isRef()) visited.insert(r.num);
  walk(tree, r, 0, 0);
  if (pageCount() == 0) return Err{"This PDF could not be read: it has no pages."};
  // Every page holds its inherited entries already.
  if (allPages_) inherited_.clear();
  return wasm::okStatus();
}

// Combines a page's own entries with those inherited. Resources go into the page's dictionary,
// while the boxes and the rotation become plain fields.
Page Document::makePage(Ref ref, const Object& node, const Inherited& inh) const {
  auto box = [this](const Object& b, double out[4]) {
    Object a = resolve(b);
    if (!a.isArray() || a.items().size() < 4) return false;
    for (int i = 0; i < 4; i++) out[i] = resolve(a.items()[size_t(i)]).asNumber();
    // The corners may be given in any order; swapping puts the lower left one first, which the
    // clipping below relies on.
    if (out[0] > out[2]) std::swap(out[0], out[2]);
    if (out[1] > out[3]) std::swap(out[1], out[3]);
    return true;
  };
  // The page's own entries, else its ancestors'.
  auto own = [&](std::string_view key, const Object& inherited) -> const Object& {
    return node.has(key) ? node.get(key) : inherited;
  };
  Page p;
  p.ref = ref;
  Dict d = node.entries();
  if (!inh.resources.isNull() && !node.has("Resources")) d.emplace_back("Resources", inh.resources);
  p.dict = Object::dict(std::move(d));
  // This size stays if no media box is found, since box() writes nothing when the value is not a
  // list of four.
  double media[4] = {0, 0, 612, 792};
  box(own("MediaBox", inh.mediaBox), media);
  std::copy(media, media + 4, p.box);
  double crop[4];
  if (box(own("CropBox", inh.cropBox), crop)) {
    // The crop box is clipped to the media box.
    p.box[0] = std::max(media[0], crop[0]);
    p.box[1] = std::max(media[1], crop[1]);
    p.box[2] = std::min(media[2], crop[2]);
    p.box[3] = std::min(media[3], crop[3]);
    // A crop box that lies outside the media box leaves nothing after clipping, so the page falls
    // back to the media box. Normally, [-10 20 700 500] in a 612 by 792 page becomes [0 20 612
    // 500].
    if (p.box[0] >= p.box[2] || p.box[1] >= p.box[3]) std::copy(media, media + 4, p.box);
  }
  // The remainder keeps its sign, so -90 becomes 270 after the addition, and 450 becomes 90. An
  // angle that is not a quarter turn, such as 45, counts as 0.
  int64_t rot = resolve(own("Rotate", inh.rotate)).asInt() % 360;
  if (rot < 0) rot += 360;
  p.rotate = rot % 90 == 0 ? int(rot) : 0;
  return p;
}

// The index must be below the page count. Without prebuilt pages, each call builds the page anew
// from its leaf and the inherited set, which is why that list is kept in this mode.
Page Document::page(size_t index) const {
  if (allPages_) return pages_[index];
  const Leaf& leaf = leaves_[index];
  Object node = resolve(Object::ref(leaf.ref));
  return makePage(leaf.ref, node, inherited_[leaf.inherited]);
}

// Looks for an exact match of number and generation first, then for the number alone, so a link
// with a wrong generation still finds its page. The answer is -1 if the object is not a page.
int Document::pageIndex(Ref r) const {
  if (!allPages_) {
    for (size_t i = 0; i < leaves_.size(); i++)
      if (leaves_[i].ref == r) return int(i);
    for (size_t i = 0; i < leaves_.size(); i++)
      if (leaves_[i].ref.num == r.num) return int(i);
    return -1;
  }
  auto it = pageIndex_.find({r.num, r.gen});
  if (it != pageIndex_.end()) return it->second;
  for (const auto& [k, v] : pageIndex_)
    if (k.first == r.num) return v;
  return -1;
}

}  // namespace fg::reader::pdf
