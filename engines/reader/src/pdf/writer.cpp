/*
 * Turns PDF objects into text and builds the bytes that are appended to a file to change it. Users
 * of Update reserve numbers with allocate, queue bodies with put or putStream and call finish
 * last, since no object has a file offset before then. finish lays the queued bodies after the
 * original bytes, notes where each begins, and writes a cross-reference table or stream to match
 * the newest one in the file, linked back to it by /Prev.
 */
#include "pdf/writer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "pdf/lexer.hpp"

namespace fg::reader::pdf {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Bytes outside printable ASCII, '#' and the delimiters become '#' and two hex digits. A space is
// written #20, so the name still reads back as one token.
void writeName(const std::string& n, std::string& out) {
  out += '/';
  for (unsigned char c : n) {
    if (c < 0x21 || c > 0x7e || c == '#' || isDelimiter(c)) {
      out += '#';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += char(c);
    }
  }
}

// Fixed notation, because PDF numbers have no exponent form. Trailing zeros then go, and a bare
// point after them: 12.500000 becomes 12.5 and 3.000000 becomes 3. A tiny negative value ends as
// "-0" and is written 0, as are NaN and the infinities.
void writeReal(double d, std::string& out) {
  if (!std::isfinite(d)) d = 0;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.6f", d);
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  if (s == "-0" || s.empty()) s = "0";
  out += s;
}

void appendNumber(std::string& out, uint64_t v, int width) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%0*llu", width, static_cast<unsigned long long>(v));
  out += buf;
}

}  // namespace

// Recurses into arrays and dictionaries. After false, out still holds whatever was appended before
// the stream was met, so its text is usable only after true.
bool writeObject(const Object& o, std::string& out) {
  switch (o.type()) {
    case Type::Null: out += "null"; return true;
    case Type::Bool: out += o.asBool() ? "true" : "false"; return true;
    case Type::Int: out += std::to_string(o.asInt()); return true;
    case Type::Real: writeReal(o.asNumber(), out); return true;
    case Type::String:
      // Hex keeps every byte as read, whatever the text's encoding.
      out += '<';
      for (unsigned char c : o.text()) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
      out += '>';
      return true;
    case Type::Name: writeName(o.text(), out); return true;
    case Type::Ref:
      out += std::to_string(o.asRef().num) + " " + std::to_string(o.asRef().gen) + " R";
      return true;
    case Type::Array:
      out += '[';
      for (size_t i = 0; i < o.items().size(); i++) {
        if (i) out += ' ';
        if (!writeObject(o.items()[i], out)) return false;
      }
      out += ']';
      return true;
    case Type::Dict:
      out += "<<";
      for (const auto& [k, v] : o.entries()) {
        writeName(k, out);
        out += ' ';
        if (!writeObject(v, out)) return false;
      }
      out += ">>";
      return true;
    case Type::Stream: return false;
  }
  return false;
}

// A second put for the same reference replaces the first body, so finish writes one object per
// reference.
void Update::put(Ref r, std::string body) {
  for (auto& [ref, text] : objects_)
    if (ref == r) {
      text = std::move(body);
      return;
    }
  objects_.emplace_back(r, std::move(body));
}

void Update::putStream(Ref r, const std::string& dictEntries, std::string_view data) {
  // /Length counts the data alone, not the line feed added before endstream.
  std::string body = "<<" + dictEntries + "/Length " + std::to_string(data.size()) + ">>\nstream\n";
  body.append(data);
  body += "\nendstream";
  put(r, std::move(body));
}

Result<std::vector<uint8_t>> Update::finish() {
  Bytes file = doc_.file();
  Lexer lx(file, doc_.lastXref());
  // The newest section opens with the word xref when it is a table; anything else is handled as a
  // cross-reference stream.
  const bool table = lx.peekWord() == "xref";

  std::string tail;
  // The first new object has to start on its own line even if the file ends without a line break.
  // The added byte is part of tail, so the offsets below include it.
  if (!file.empty() && file.back() != '\n' && file.back() != '\r') tail += '\n';
  std::vector<std::pair<uint32_t, std::pair<uint32_t, size_t>>> offsets;  // num -> (gen, offset)
  auto emit = [&](Ref r, const std::string& body) {
    // Taken before the header is appended, so it points at the object's number. With a 1000-byte
    // file and one line feed in tail, the first object is at 1001.
    offsets.push_back({r.num, {r.gen, file.size() + tail.size()}});
    tail += std::to_string(r.num) + " " + std::to_string(r.gen) + " obj\n";
    tail += body;
    tail += "\nendobj\n";
  };
  for (const auto& [r, body] : objects_) emit(r, body);

  std::string trailer;
  auto trailerEntry = [&](std::string_view key) {
    const Object& v = doc_.trailer().get(key);
    // An entry the old trailer lacks is left out and is no error.
    if (v.isNull()) return true;
    writeName(std::string(key), trailer);
    trailer += ' ';
    return writeObject(v, trailer);
  };
  if (!trailerEntry("Root") || !trailerEntry("Info") || !trailerEntry("ID")) return Err{"the trailer cannot be written"};
  trailer += "/Prev " + std::to_string(doc_.lastXref());

  // Consecutive numbers form one subsection.
  auto runs = [&]() {
    // Call this after the last entry is pushed, since the runs are index ranges into the sorted
    // vector. Objects 3, 4 and 9 give (0, 2) and (2, 1).
    std::sort(offsets.begin(), offsets.end());
    std::vector<std::pair<size_t, size_t>> out;  // [first index, count)
    for (size_t i = 0; i < offsets.size(); i++) {
      if (!out.empty() && offsets[i].first == offsets[out.back().first + out.back().second - 1].first + 1)
        out.back().second++;
      else
        out.push_back({i, 1});
    }
    return out;
  };

  size_t xrefAt = file.size() + tail.size();
  if (table) {
    uint32_t size = next_;
    std::string x = "xref\n";
    for (auto [first, count] : runs()) {
      x += std::to_string(offsets[first].first) + " " + std::to_string(count) + "\n";
      for (size_t i = first; i < first + count; i++) {
        // A table entry is exactly 20 bytes: ten digits, a blank, five digits, a blank, n, a blank
        // and a line feed. Readers rely on that width to find an entry by its index.
        appendNumber(x, offsets[i].second.second, 10);
        x += ' ';
        appendNumber(x, offsets[i].second.first, 5);
        x += " n \n";
      }
    }
    tail += x + "trailer\n<</Size " + std::to_string(size) + trailer + ">>\n";
  } else {
    // The cross-reference stream lists itself too.
    Ref self = allocate();
    offsets.push_back({self.num, {0, xrefAt}});
    std::string data, index;
    for (auto [first, count] : runs()) {
      index += (index.empty() ? "" : " ") + std::to_string(offsets[first].first) + " " + std::to_string(count);
      for (size_t i = first; i < first + count; i++) {
        uint64_t off = offsets[i].second.second;
        // One 7-byte record to match /W[1 4 2]: type 1 for a plain object, then the offset and the
        // generation, high byte first.
        data += char(1);
        for (int b = 3; b >= 0; b--) data += char((off >> (8 * b)) & 0xff);
        data += char((offsets[i].second.first >> 8) & 0xff);
        data += char(offsets[i].second.first & 0xff);
      }
    }
    // Offsets have four bytes here. The section lies after every queued object, so checking its
    // offset covers theirs as well.
    if (xrefAt > 0xffffffffu) return Err{"the file is too large for its update"};
    tail += std::to_string(self.num) + " 0 obj\n<</Type/XRef/Size " + std::to_string(next_) + "/W[1 4 2]/Index[" + index +
            "]" + trailer + "/Length " + std::to_string(data.size()) + ">>\nstream\n" + data + "\nendstream\nendobj\n";
  }
  tail += "startxref\n" + std::to_string(xrefAt) + "\n%%EOF\n";

  std::vector<uint8_t> out;
  out.reserve(file.size() + tail.size());
  out.insert(out.end(), file.begin(), file.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

}  // namespace fg::reader::pdf
