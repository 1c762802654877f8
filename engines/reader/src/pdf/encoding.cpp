#include "pdf/encoding.hpp"

#include <algorithm>
#include <cstring>

namespace fg::reader::pdf {

namespace {

struct GlyphName {
  const char* name;
  uint32_t cp;
};

#include "pdf/glyph_names.inc"

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "XXXX" groups of exactly four hex digits, as uniXXXX names carry them.
bool hexRun(std::string_view s, size_t digits, std::string& out) {
  if (s.empty() || s.size() % digits != 0) return false;
  std::string acc;
  for (size_t i = 0; i < s.size(); i += digits) {
    uint32_t v = 0;
    for (size_t k = 0; k < digits; k++) {
      int h = hex(s[i + k]);
      if (h < 0) return false;
      v = v * 16 + uint32_t(h);
    }
    if ((v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) return false;
    appendUtf8(acc, v);
  }
  out += acc;
  return true;
}

std::string oneGlyph(std::string_view name) {
  std::string out;
  auto it = std::lower_bound(std::begin(kGlyphNames), std::end(kGlyphNames), name,
                             [](const GlyphName& g, std::string_view n) { return std::string_view(g.name) < n; });
  if (it != std::end(kGlyphNames) && std::string_view(it->name) == name) {
    appendUtf8(out, it->cp);
    return out;
  }
  if (name.size() > 3 && name.substr(0, 3) == "uni" && hexRun(name.substr(3), 4, out)) return out;
  if (name.size() >= 5 && name.size() <= 7 && name[0] == 'u' && hexRun(name.substr(1), name.size() - 1, out))
    return out;
  return {};
}

}  // namespace

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 63));
  } else if (cp < 0x10000) {
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 63));
    out += char(0x80 | (cp & 63));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 63));
    out += char(0x80 | ((cp >> 6) & 63));
    out += char(0x80 | (cp & 63));
  }
}

std::string textString(std::string_view b) {
  std::string out;
  if (b.size() >= 2 && uint8_t(b[0]) == 0xFE && uint8_t(b[1]) == 0xFF) {
    for (size_t i = 2; i + 1 < b.size(); i += 2) {
      uint32_t u = uint32_t(uint8_t(b[i])) << 8 | uint8_t(b[i + 1]);
      if (u >= 0xD800 && u <= 0xDBFF && i + 3 < b.size()) {
        uint32_t l = uint32_t(uint8_t(b[i + 2])) << 8 | uint8_t(b[i + 3]);
        if (l >= 0xDC00 && l <= 0xDFFF) {
          appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (l - 0xDC00));
          i += 2;
          continue;
        }
      }
      // Language escapes (U+001B ... U+001B) mark a span of language tags.
      appendUtf8(out, u);
    }
    return out;
  }
  if (b.size() >= 3 && uint8_t(b[0]) == 0xEF && uint8_t(b[1]) == 0xBB && uint8_t(b[2]) == 0xBF)
    return std::string(b.substr(3));
  for (unsigned char c : b) {
    uint32_t u = kPdfDoc[c];
    if (u == 0 && c != 0) u = 0xFFFD;
    if (u) appendUtf8(out, u);
  }
  return out;
}

std::string glyphText(std::string_view name) {
  size_t dot = name.find('.');
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  if (name.find('_') != std::string_view::npos) {
    std::string out;
    size_t at = 0;
    while (at <= name.size()) {
      size_t e = name.find('_', at);
      if (e == std::string_view::npos) e = name.size();
      std::string part = oneGlyph(name.substr(at, e - at));
      if (part.empty()) return {};
      out += part;
      at = e + 1;
    }
    return out;
  }
  return oneGlyph(name);
}

uint32_t baseCharacter(BaseEncoding e, uint8_t code) {
  switch (e) {
    case BaseEncoding::Standard: return kStandard[code];
    case BaseEncoding::WinAnsi: return kWinAnsi[code];
    case BaseEncoding::MacRoman: return kMacRoman[code];
    case BaseEncoding::PdfDoc: return kPdfDoc[code];
  }
  return 0;
}

std::string baseText(BaseEncoding e, uint8_t code) {
  std::string out;
  if (uint32_t c = baseCharacter(e, code)) appendUtf8(out, c);
  return out;
}

}  // namespace fg::reader::pdf
