#include "pdf/filters.hpp"

#include <libdeflate.h>

#include <cstdlib>
#include <memory>

namespace fg::reader::pdf {

namespace {

struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// The whole-buffer decompressor needs room for the whole output: it is
// tried with growing buffers. A stream cut short (some writers end a page's
// content early) gives what it decoded only when the zlib layer says so,
// which libdeflate does not; such data is then inflated raw, without the
// header and checksum, up to where it stops.
Result<std::string> inflateWith(Bytes data, bool zlibHeader) {
  std::unique_ptr<libdeflate_decompressor, DecompressorFree> d(libdeflate_alloc_decompressor());
  if (!d) return Err{"out of memory"};
  size_t room = data.size() * 4 + 1024;
  for (;;) {
    std::string out(room, '\0');
    size_t got = 0, used = 0;
    libdeflate_result r = zlibHeader
        ? libdeflate_zlib_decompress_ex(d.get(), data.data(), data.size(), out.data(), room, &used, &got)
        : libdeflate_deflate_decompress_ex(d.get(), data.data(), data.size(), out.data(), room, &used, &got);
    if (r == LIBDEFLATE_SUCCESS) {
      out.resize(got);
      return out;
    }
    if (r != LIBDEFLATE_INSUFFICIENT_SPACE) return Err{"bad Flate data"};
    if (room >= kMaxDecoded) return Err{"decoded stream too large"};
    room = std::min(room * 4, kMaxDecoded);
  }
}

int64_t intParam(const Object& params, std::string_view key, int64_t fallback) {
  const Object& v = params.get(key);
  return v.isInt() ? v.asInt() : fallback;
}

Result<std::string> unpredict(std::string data, const Object& params) {
  int64_t predictor = intParam(params, "Predictor", 1);
  if (predictor <= 1) return data;
  int64_t colors = intParam(params, "Colors", 1), bits = intParam(params, "BitsPerComponent", 8),
          columns = intParam(params, "Columns", 1);
  if (colors < 1 || colors > 32 || (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) || columns < 1 ||
      columns > (1 << 24))
    return Err{"bad predictor parameters"};
  size_t bpp = size_t((colors * bits + 7) / 8);
  size_t row = size_t((colors * bits * columns + 7) / 8);
  std::string out;
  if (predictor == 2) {  // TIFF, 8-bit components only (the common case)
    if (bits != 8) return data;
    for (size_t r = 0; r + row <= data.size(); r += row)
      for (size_t i = bpp; i < row; i++) data[r + i] = char(uint8_t(data[r + i]) + uint8_t(data[r + i - bpp]));
    return data;
  }
  // PNG: each row carries its own filter byte.
  std::string prev(row, '\0');
  out.reserve(data.size());
  for (size_t at = 0; at < data.size(); at += row + 1) {
    uint8_t type = uint8_t(data[at]);
    std::string cur = data.substr(at + 1, row);
    cur.resize(row, '\0');
    for (size_t i = 0; i < row; i++) {
      uint8_t a = i >= bpp ? uint8_t(cur[i - bpp]) : 0, b = uint8_t(prev[i]), c = i >= bpp ? uint8_t(prev[i - bpp]) : 0;
      uint8_t x = uint8_t(cur[i]);
      switch (type) {
        case 0: break;
        case 1: x = uint8_t(x + a); break;
        case 2: x = uint8_t(x + b); break;
        case 3: x = uint8_t(x + ((a + b) >> 1)); break;
        case 4: {
          int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          x = uint8_t(x + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c));
          break;
        }
        default: return Err{"bad PNG predictor row"};
      }
      cur[i] = char(x);
    }
    out += cur;
    prev = std::move(cur);
  }
  return out;
}

Result<std::string> asciiHex(const std::string& in) {
  std::string out;
  int hi = -1;
  for (unsigned char c : in) {
    if (c == '>') break;
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) continue;
    if (hi < 0) hi = v;
    else {
      out += char(hi << 4 | v);
      hi = -1;
    }
  }
  if (hi >= 0) out += char(hi << 4);
  return out;
}

Result<std::string> ascii85(const std::string& in) {
  std::string out;
  uint32_t tuple = 0;
  int n = 0;
  size_t i = 0;
  if (in.size() >= 2 && in[0] == '<' && in[1] == '~') i = 2;
  for (; i < in.size(); i++) {
    unsigned char c = in[i];
    if (c == '~') break;
    if (c <= ' ') continue;
    if (c == 'z' && n == 0) {
      out.append(4, '\0');
      continue;
    }
    if (c < '!' || c > 'u') return Err{"bad ASCII85 data"};
    tuple = tuple * 85 + (c - '!');
    if (++n == 5) {
      for (int k = 3; k >= 0; k--) out += char(tuple >> (8 * k));
      tuple = 0;
      n = 0;
    }
  }
  if (n > 1) {
    for (int k = n; k < 5; k++) tuple = tuple * 85 + 84;
    for (int k = 3; k > 4 - n; k--) out += char(tuple >> (8 * k));
  }
  return out;
}

Result<std::string> lzw(const std::string& in, bool early) {
  std::string out;
  std::vector<std::string> table;
  auto reset = [&] {
    table.assign(258, std::string());
    for (int i = 0; i < 256; i++) table[size_t(i)] = std::string(1, char(i));
  };
  reset();
  int width = 9;
  uint32_t buf = 0;
  int have = 0;
  std::string prev;
  bool first = true;
  for (unsigned char c : in) {
    buf = (buf << 8) | c;
    have += 8;
    while (have >= width) {
      uint32_t code = (buf >> (have - width)) & ((1u << width) - 1);
      have -= width;
      if (code == 256) {
        reset();
        width = 9;
        first = true;
        continue;
      }
      if (code == 257) return out;
      std::string entry;
      if (code < table.size()) entry = table[code];
      else if (code == table.size() && !first) entry = prev + prev[0];
      else return Err{"bad LZW data"};
      out += entry;
      if (out.size() > kMaxDecoded) return Err{"decoded stream too large"};
      if (!first) table.push_back(prev + entry[0]);
      first = false;
      prev = entry;
      size_t next = table.size() + (early ? 1 : 0);
      if (next >= 2048) width = 12;
      else if (next >= 1024) width = 11;
      else if (next >= 512) width = 10;
    }
  }
  return out;
}

Result<std::string> runLength(const std::string& in) {
  std::string out;
  for (size_t i = 0; i < in.size();) {
    unsigned char n = in[i++];
    if (n == 128) break;
    if (n < 128) {
      size_t len = std::min<size_t>(n + 1, in.size() - i);
      out.append(in, i, len);
      i += len;
    } else if (i < in.size()) {
      out.append(257 - n, in[i++]);
    }
  }
  return out;
}

}  // namespace

Result<std::string> inflateZlib(Bytes data) {
  auto r = inflateWith(data, true);
  if (r.ok() || data.size() < 2) return r;
  return inflateWith(data.subspan(2), false);
}

Result<std::string> decodeFilters(std::string data, const Object& filter, const Object& params) {
  Array filters, parms;
  if (filter.isName()) filters.push_back(filter);
  else if (filter.isArray()) filters = filter.items();
  if (params.isArray()) parms = params.items();
  else parms.push_back(params);
  for (size_t i = 0; i < filters.size(); i++) {
    const std::string& f = filters[i].text();
    const Object& p = i < parms.size() ? parms[i] : Object();
    Result<std::string> r = Err{""};
    if (f == "FlateDecode" || f == "Fl") {
      r = inflateZlib(asBytes(data));
      if (r.ok()) r = unpredict(std::move(r.value()), p);
    } else if (f == "LZWDecode" || f == "LZW") {
      r = lzw(data, intParam(p, "EarlyChange", 1) != 0);
      if (r.ok()) r = unpredict(std::move(r.value()), p);
    } else if (f == "ASCIIHexDecode" || f == "AHx") {
      r = asciiHex(data);
    } else if (f == "ASCII85Decode" || f == "A85") {
      r = ascii85(data);
    } else if (f == "RunLengthDecode" || f == "RL") {
      r = runLength(data);
    } else {
      return Err{"unsupported filter " + f};
    }
    if (!r.ok()) return r;
    data = std::move(r.value());
  }
  return data;
}

}  // namespace fg::reader::pdf
