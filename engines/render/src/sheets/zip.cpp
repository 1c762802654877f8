/*
 * Reads and writes zip archives held in memory. Archive::open finds the end record and walks the
 * central directory into entries_, checking each record on the way. find then looks a name up in
 * that list, and read unpacks one entry through a sink; readAll gathers the same pieces into a
 * string. Reads draw on one budget_, so what an earlier read unpacked lowers what a later one may.
 * Writing mirrors this: Writer::add grows out_ and directory_ in step, and finish joins them, so
 * it comes last and once.
 */
#include "sheets/zip.hpp"

#include <zlib.h>

#include <algorithm>
#include <set>

#include "sheets/text.hpp"
#include "sheets/xlsx_limits.hpp"

namespace fg::render::sheets::zip {

namespace {

constexpr uint32_t kLocal = 0x04034b50, kCentral = 0x02014b50, kEnd = 0x06054b50;

uint16_t u16(std::span<const uint8_t> b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }
// Little-endian, as zip stores its numbers. Each byte is widened before the shift so the top one
// cannot land in a sign bit. Neither reader checks bounds; callers do that first.
uint32_t u32(std::span<const uint8_t> b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

Err damaged() { return Err{std::string(kDamagedZip)}; }

// A name that stays inside the archive: relative, forward slashes, no "."
// or ".." segment, no drive, no control characters.
bool safeName(std::string_view n) {
  if (n.empty() || n.front() == '/' || n.find('\\') != std::string_view::npos || n.find(':') != std::string_view::npos)
    return false;
  // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and be
  // refused as control characters.
  for (char c : n)
    if (uint8_t(c) < 0x20) return false;
  size_t start = 0;
  // Running to n.size() inclusive lets a trailing slash through: "a/" gives the segments "a" and
  // "", and an empty segment is accepted.
  while (start <= n.size()) {
    size_t end = n.find('/', start);
    if (end == std::string_view::npos) end = n.size();
    std::string_view seg = n.substr(start, end - start);
    if (seg == "." || seg == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

// The archive keeps only a view of b, so the caller's bytes must outlive it. Any bad record fails
// the whole open; no partial list of entries is returned.
Result<Archive> Archive::open(std::span<const uint8_t> b, uint64_t budget) {
  // These four bytes open an OLE compound file, the container of old binary workbooks and of
  // password-protected ones.
  if (b.size() >= 8 && b[0] == 0xD0 && b[1] == 0xCF && b[2] == 0x11 && b[3] == 0xE0)
    return Err{std::string(kProtectedOrOld)};
  // 22 bytes is an end record without a comment. The check also keeps b.size() - 22 below from
  // wrapping.
  if (b.size() < 22) return Err{std::string(kNotZip)};
  // The end record is the last thing in the file, before a comment of at
  // most 65,535 bytes.
  size_t end = std::string_view::npos;
  size_t lowest = b.size() > 22 + 65535 ? b.size() - 22 - 65535 : 0;
  // Searches backwards from the last place a record fits. The test comes before the decrement, so
  // lowest itself is tried and an unsigned zero never wraps: for 100 bytes, at runs from 78 down
  // to 0.
  for (size_t at = b.size() - 22 + 1; at-- > lowest;) {
    // The signature alone could occur inside a comment, so the record's own comment length must
    // also bring it exactly to the end of the file.
    if (u32(b, at) == kEnd && at + 22 + u16(b, at + 20) == b.size()) {
      end = at;
      break;
    }
  }
  if (end == std::string_view::npos) {
    // A file that starts as a zip and has no end record was cut short.
    if (b.size() >= 4 && u32(b, 0) == kLocal) return damaged();
    return Err{std::string(kNotZip)};
  }
  uint16_t disk = u16(b, end + 4), cdDisk = u16(b, end + 6);
  uint16_t count = u16(b, end + 10);
  uint32_t cdSize = u32(b, end + 12), cdOffset = u32(b, end + 16);
  if (count == 0xFFFF || cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF) return Err{std::string(kZip64)};
  if (disk != 0 || cdDisk != 0 || u16(b, end + 8) != count) return Err{std::string(kMultiDisk)};
  // Added in 64 bits, since two 32-bit fields can overflow their own type.
  if (uint64_t(cdOffset) + cdSize > end) return damaged();

  Archive a;
  a.bytes_ = b;
  a.budget_ = budget;
  std::set<std::string> seen;
  size_t at = cdOffset;
  for (uint16_t i = 0; i < count; ++i) {
    // 46 bytes is the fixed part of a directory record; it must fit before its fields are read.
    if (at + 46 > uint64_t(cdOffset) + cdSize || u32(b, at) != kCentral) return damaged();
    uint16_t flags = u16(b, at + 8);
    Entry e;
    e.method = u16(b, at + 10);
    e.crc = u32(b, at + 16);
    e.compressed = u32(b, at + 20);
    e.size = u32(b, at + 24);
    uint16_t nameLen = u16(b, at + 28), extraLen = u16(b, at + 30), commentLen = u16(b, at + 32);
    e.offset = u32(b, at + 42);
    size_t next = at + 46 + nameLen + extraLen + commentLen;
    if (next > uint64_t(cdOffset) + cdSize) return damaged();
    e.name.assign(reinterpret_cast<const char*>(b.data() + at + 46), nameLen);
    if (e.compressed == 0xFFFFFFFF || e.size == 0xFFFFFFFF || e.offset == 0xFFFFFFFF) return Err{std::string(kZip64)};
    // Bit 0 marks an encrypted entry.
    if (flags & 1) return Err{std::string(kProtectedOrOld)};
    if (!safeName(e.name)) return Err{std::string(kOutsideName) + " (\"" + e.name.substr(0, 120) + "\")."};
    // Names differing only in case count as duplicates, which leaves find's second pass at most
    // one match.
    if (!seen.insert(lower(e.name)).second) return Err{std::string(kDuplicateName) + " (\"" + e.name.substr(0, 120) + "\")."};
    // The entry's data must lie before the directory.
    if (e.offset + 30 > cdOffset) return damaged();
    a.entries_.push_back(std::move(e));
    at = next;
  }
  return a;
}

// The pointer leads into entries_, so it must not outlive the archive. Null means no such name.
const Entry* Archive::find(std::string_view name) const {
  for (const Entry& e : entries_)
    if (e.name == name) return &e;
  // Names are compared without regard to case as the format's readers do.
  std::string l = lower(name);
  for (const Entry& e : entries_)
    if (lower(e.name) == l) return &e;
  return nullptr;
}

// Pieces reach the sink before the final size and CRC are known, so what it has collected counts
// only once read returns ok. A piece may point into a buffer that is reused, so the sink must copy
// what it keeps.
Status Archive::read(const Entry& e, const std::function<Status(std::string_view)>& sink) {
  std::span<const uint8_t> b = bytes_;
  if (u32(b, size_t(e.offset)) != kLocal) return damaged();
  // The local header has its own name and extra lengths, which may differ from the directory's, so
  // the data's start is worked out from these.
  size_t data = size_t(e.offset) + 30 + u16(b, size_t(e.offset) + 26) + u16(b, size_t(e.offset) + 28);
  if (data + e.compressed > b.size()) return damaged();
  if (e.size > budget_) return Err{std::string(kUnpacksTooLarge)};
  std::span<const uint8_t> in = b.subspan(data, size_t(e.compressed));
  uint32_t crc = uint32_t(crc32(0, nullptr, 0));
  uint64_t produced = 0;
  auto emit = [&](const uint8_t* p, size_t n) -> Status {
    produced += n;
    // Past what the directory declared, or past the budget: the entry is
    // not what it claims (a bomb declares little and unpacks to much).
    if (produced > e.size) return damaged();
    if (produced > budget_) return Err{std::string(kUnpacksTooLarge)};
    crc = uint32_t(crc32(crc, p, uInt(n)));
    return sink(std::string_view(reinterpret_cast<const char*>(p), n));
  };
  if (e.method == 0) {
    if (e.compressed != e.size) return damaged();
    for (size_t off = 0; off < in.size(); off += 65536) FG_WASM_CHECK(emit(in.data() + off, std::min<size_t>(65536, in.size() - off)));
  } else if (e.method == 8) {
    // Negative window bits mean raw deflate, without the zlib header and trailer that zip entries
    // lack.
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return Err{"zip: could not start inflating"};
    std::vector<uint8_t> buf(65536);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
      z.next_out = buf.data();
      z.avail_out = uInt(buf.size());
      rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END) {
        inflateEnd(&z);
        return damaged();
      }
      size_t n = buf.size() - z.avail_out;
      // No output, no input left and no end marker: the stream was cut short, and looping on would
      // never finish.
      if (n == 0 && rc == Z_OK && z.avail_in == 0) {
        inflateEnd(&z);
        return damaged();
      }
      // Checked by hand because the inflate state has to be released before returning.
      if (auto s = emit(buf.data(), n); !s.ok()) {
        inflateEnd(&z);
        return s;
      }
    }
    inflateEnd(&z);
  } else {
    return Err{std::string(kUnknownMethod)};
  }
  if (produced != e.size || crc != e.crc) return damaged();
  // Charged only once size and CRC agree.
  budget_ -= produced;
  return okStatus();
}

Result<std::string> Archive::readAll(const Entry& e) {
  std::string out;
  FG_WASM_CHECK(read(e, [&](std::string_view piece) {
    out.append(piece);
    return okStatus();
  }));
  return out;
}

namespace {

void put16(std::vector<uint8_t>& o, uint32_t v) {
  o.push_back(uint8_t(v));
  o.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& o, uint32_t v) {
  put16(o, v & 0xFFFF);
  put16(o, v >> 16);
}

}  // namespace

void Writer::add(std::string_view name, std::string_view data) {
  z_stream z{};
  // Level 3: within a few per cent of the default's size on sheet XML, at
  // about twice its speed.
  deflateInit2(&z, 3, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives room for the worst case, so a single deflate call with Z_FINISH completes
  // the stream.
  std::vector<uint8_t> packed(deflateBound(&z, uLong(data.size())));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = packed.data();
  z.avail_out = uInt(packed.size());
  deflate(&z, Z_FINISH);
  packed.resize(z.total_out);
  deflateEnd(&z);
  uint32_t crc = uint32_t(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
  // Taken before the local header is written, because the directory must point at that header's
  // first byte.
  uint32_t offset = uint32_t(out_.size());
  // 1980-01-01 00:00, the earliest time the format holds.
  const uint16_t time = 0, date = (0 << 9) | (1 << 5) | 1;
  put32(out_, kLocal);
  put16(out_, 20);
  put16(out_, 0x0800);  // names in UTF-8
  put16(out_, 8);
  put16(out_, time);
  put16(out_, date);
  put32(out_, crc);
  put32(out_, uint32_t(packed.size()));
  put32(out_, uint32_t(data.size()));
  put16(out_, uint16_t(name.size()));
  put16(out_, 0);
  out_.insert(out_.end(), name.begin(), name.end());
  out_.insert(out_.end(), packed.begin(), packed.end());

  // Repeats the local header's values; the two must be kept equal when either changes. The zeros
  // after the name length are extra length, comment length, disk and attributes.
  put32(directory_, kCentral);
  put16(directory_, 20);
  put16(directory_, 20);
  put16(directory_, 0x0800);
  put16(directory_, 8);
  put16(directory_, time);
  put16(directory_, date);
  put32(directory_, crc);
  put32(directory_, uint32_t(packed.size()));
  put32(directory_, uint32_t(data.size()));
  put16(directory_, uint16_t(name.size()));
  put16(directory_, 0);
  put16(directory_, 0);
  put16(directory_, 0);
  put16(directory_, 0);
  put32(directory_, 0);
  put32(directory_, offset);
  directory_.insert(directory_.end(), name.begin(), name.end());
  ++count_;
}

// Moves out_ away, so the writer is spent afterwards.
std::vector<uint8_t> Writer::finish() {
  uint32_t cdOffset = uint32_t(out_.size());
  out_.insert(out_.end(), directory_.begin(), directory_.end());
  put32(out_, kEnd);
  put16(out_, 0);
  put16(out_, 0);
  // Entries on this disk, then entries in total; open insists that they match.
  put16(out_, count_);
  put16(out_, count_);
  put32(out_, uint32_t(directory_.size()));
  put32(out_, cdOffset);
  put16(out_, 0);
  return std::move(out_);
}

}  // namespace fg::render::sheets::zip
