#include "pdf/font.hpp"

#include "pdf/encoding.hpp"
#include "pdf/lexer.hpp"

namespace fg::reader::pdf {

namespace {

uint32_t codeOf(std::string_view bytes) {
  uint32_t v = 0;
  for (unsigned char c : bytes.substr(0, 4)) v = v << 8 | c;
  return v;
}

// A ToUnicode destination: UTF-16BE bytes.
std::string utf16Text(std::string_view b) {
  std::string with("\xFE\xFF", 2);
  with += b;
  return textString(with);
}

// A glyph name no table knows (a math font's "summationdisplay") reads as
// its code where that is a printable ASCII character, as poppler and pdf.js
// fall back; other such glyphs read as nothing.
std::string namedOrCode(std::string_view name, int64_t code) {
  std::string t = glyphText(name);
  if (t.empty() && code > 0x20 && code < 0x7F) t = std::string(1, char(code));
  return t;
}

// Ranges wider than this are a broken or hostile CMap; they are cut.
constexpr uint32_t kMaxRange = 0x10000;

}  // namespace

CMapData parseCMap(std::string_view text) {
  CMapData out;
  Lexer lx(asBytes(text));
  std::vector<Object> operands;
  std::string op;
  while (!lx.atEnd()) {
    auto o = lx.readOperand(&op);
    if (!o.ok()) break;
    if (op.empty()) {
      operands.push_back(std::move(o.value()));
      if (operands.size() > 100000) operands.clear();
      continue;
    }
    auto str = [&](size_t i) -> const std::string& { return operands[i].text(); };
    if (op == "endcodespacerange") {
      for (size_t i = 0; i + 1 < operands.size(); i += 2) out.codespace.emplace_back(str(i), str(i + 1));
    } else if (op == "endbfchar") {
      for (size_t i = 0; i + 1 < operands.size(); i += 2) {
        if (!operands[i].isString()) continue;
        const Object& dst = operands[i + 1];
        out.unicode[codeOf(str(i))] = dst.isName() ? glyphText(dst.text()) : utf16Text(dst.text());
      }
    } else if (op == "endbfrange") {
      for (size_t i = 0; i + 2 < operands.size(); i += 3) {
        uint32_t lo = codeOf(str(i)), hi = codeOf(str(i + 1));
        if (hi < lo || hi - lo > kMaxRange) continue;
        const Object& dst = operands[i + 2];
        if (dst.isArray()) {
          for (uint32_t c = lo; c <= hi && c - lo < dst.items().size(); c++)
            out.unicode[c] = utf16Text(dst.items()[c - lo].text());
        } else {
          // The last byte of the destination counts up with the code.
          std::string d = dst.text();
          if (d.empty()) continue;
          for (uint32_t c = lo; c <= hi; c++) {
            out.unicode[c] = utf16Text(d);
            uint32_t last = (uint8_t(d.back()) + 1);
            d.back() = char(last & 0xFF);
            if (last > 0xFF && d.size() >= 2) d[d.size() - 2] = char(uint8_t(d[d.size() - 2]) + 1);
          }
        }
      }
    } else if (op == "endcidchar") {
      for (size_t i = 0; i + 1 < operands.size(); i += 2)
        out.cids[codeOf(str(i))] = uint32_t(operands[i + 1].asInt());
    } else if (op == "endcidrange") {
      for (size_t i = 0; i + 2 < operands.size(); i += 3) {
        uint32_t lo = codeOf(str(i)), hi = codeOf(str(i + 1));
        if (hi < lo || hi - lo > kMaxRange) continue;
        uint32_t cid = uint32_t(operands[i + 2].asInt());
        for (uint32_t c = lo; c <= hi; c++) out.cids[c] = cid + (c - lo);
      }
    }
    operands.clear();
  }
  return out;
}

void Font::readToUnicode(const std::string& cmap) {
  CMapData d = parseCMap(cmap);
  for (auto& [k, v] : d.unicode) toUnicode_[k] = std::move(v);
}

namespace {

// A Type 1 program's own encoding: the "dup <code> /<name> put" lines of
// its clear-text part.
void builtinEncoding(std::string_view program, std::string (&table)[256]) {
  size_t at = program.find("/Encoding");
  if (at == std::string_view::npos) return;
  size_t end = program.find("eexec", at);
  std::string_view part = program.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
  if (part.substr(9, 20).find("StandardEncoding") != std::string_view::npos) {
    for (int c = 0; c < 256; c++) table[c] = baseText(BaseEncoding::Standard, uint8_t(c));
    return;
  }
  Lexer lx(asBytes(part), 9);
  std::string op;
  std::vector<Object> stack;
  while (!lx.atEnd()) {
    auto o = lx.readOperand(&op);
    if (!o.ok()) break;
    if (op.empty()) {
      stack.push_back(std::move(o.value()));
      continue;
    }
    if (op == "put" && stack.size() >= 2 && stack[stack.size() - 2].isInt() && stack.back().isName()) {
      int64_t c = stack[stack.size() - 2].asInt();
      if (c >= 0 && c < 256) table[c] = namedOrCode(stack.back().text(), c);
    } else if (op == "readonly" || op == "def") {
      if (op == "def") break;
    }
    stack.clear();
  }
}

}  // namespace

void Font::readSimpleEncoding(const Document& doc, const Object& dict) {
  Object enc = doc.get(dict, "Encoding");
  Object descriptor = doc.get(dict, "FontDescriptor");
  std::string subtype = doc.get(dict, "Subtype").text();
  int64_t flags = doc.get(descriptor, "Flags").asInt();
  bool symbolic = (flags & 4) != 0 && (flags & 32) == 0;
  BaseEncoding base = subtype == "TrueType" ? BaseEncoding::WinAnsi : BaseEncoding::Standard;
  std::string baseName = enc.isName() ? enc.text() : doc.get(enc, "BaseEncoding").text();
  bool named = true;
  if (baseName == "WinAnsiEncoding") base = BaseEncoding::WinAnsi;
  else if (baseName == "MacRomanEncoding") base = BaseEncoding::MacRoman;
  else if (baseName == "StandardEncoding") base = BaseEncoding::Standard;
  else named = false;
  for (int c = 0; c < 256; c++) simple_[c] = baseText(base, uint8_t(c));
  // An embedded Type 1 program without a named base encoding brings its own.
  if (!named && (subtype == "Type1" || subtype == "MMType1")) {
    Object file = doc.get(descriptor, "FontFile");
    if (file.isStream()) {
      auto data = doc.streamData(file);
      if (data.ok()) builtinEncoding(data.value(), simple_);
    }
  } else if (!named && symbolic && subtype == "TrueType") {
    // A symbolic TrueType font's codes are its own; as Latin-1 they read
    // as what most such fonts hold.
    for (int c = 0; c < 256; c++) simple_[c] = baseText(BaseEncoding::WinAnsi, uint8_t(c));
  }
  Object diffs = doc.get(enc, "Differences");
  int64_t code = 0;
  for (const auto& d : diffs.items()) {
    Object v = doc.resolve(d);
    if (v.isInt()) code = v.asInt();
    else if (v.isName()) {
      if (code >= 0 && code < 256) simple_[code] = namedOrCode(v.text(), code);
      code++;
    }
  }
  Object first = doc.get(dict, "FirstChar");
  Object widths = doc.get(dict, "Widths");
  if (widths.isArray()) {
    hasWidths_ = true;
    int64_t f = first.asInt();
    double missing = doc.get(descriptor, "MissingWidth").asNumber();
    for (int c = 0; c < 256; c++) simpleWidths_[c] = missing;
    for (size_t i = 0; i < widths.items().size(); i++) {
      int64_t c = f + int64_t(i);
      if (c >= 0 && c < 256) simpleWidths_[c] = doc.resolve(widths.items()[i]).asNumber();
    }
  }
}

void Font::readCompositeWidths(const Document& doc, const Object& descendant) {
  Object dw = doc.get(descendant, "DW");
  if (dw.isNumber()) defaultWidth_ = dw.asNumber();
  Object w = doc.get(descendant, "W");
  const Array& items = w.items();
  for (size_t i = 0; i < items.size();) {
    Object a = doc.resolve(items[i]);
    Object b = i + 1 < items.size() ? doc.resolve(items[i + 1]) : Object();
    if (!a.isInt()) break;
    if (b.isArray()) {
      uint32_t c = uint32_t(a.asInt());
      for (const auto& x : b.items()) cidWidths_[c++] = doc.resolve(x).asNumber();
      i += 2;
    } else if (i + 2 < items.size()) {
      int64_t lo = a.asInt(), hi = b.asInt();
      double width = doc.resolve(items[i + 2]).asNumber();
      if (hi >= lo && hi - lo <= int64_t(kMaxRange))
        for (int64_t c = lo; c <= hi; c++) cidWidths_[uint32_t(c)] = width;
      i += 3;
    } else {
      break;
    }
  }
}

Font Font::load(const Document& doc, const Object& dict) {
  Font f;
  std::string subtype = doc.get(dict, "Subtype").text();
  f.composite_ = subtype == "Type0";
  Object tu = doc.get(dict, "ToUnicode");
  if (tu.isStream()) {
    auto data = doc.streamData(tu);
    if (data.ok()) f.readToUnicode(data.value());
  }
  if (f.composite_) {
    Object enc = doc.get(dict, "Encoding");
    if (enc.isName()) {
      f.vertical_ = enc.text().size() >= 2 && enc.text().substr(enc.text().size() - 2) == "-V";
    } else if (enc.isStream()) {
      auto data = doc.streamData(enc);
      if (data.ok()) {
        CMapData d = parseCMap(data.value());
        f.codespace_ = std::move(d.codespace);
        f.cids_ = std::move(d.cids);
        f.identity_ = f.cids_.empty();
      }
      f.vertical_ = doc.get(enc, "WMode").asInt() == 1;
    }
    Object desc = doc.get(dict, "DescendantFonts");
    if (desc.isArray() && !desc.items().empty()) f.readCompositeWidths(doc, doc.resolve(desc.items()[0]));
    return f;
  }
  if (subtype == "Type3") {
    Object m = doc.get(dict, "FontMatrix");
    if (m.isArray() && !m.items().empty()) f.scale_ = doc.resolve(m.items()[0]).asNumber();
  }
  f.readSimpleEncoding(doc, dict);
  return f;
}

std::vector<Glyph> Font::decode(std::string_view bytes) const {
  std::vector<Glyph> out;
  if (!composite_) {
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
      Glyph g;
      g.code = c;
      auto t = toUnicode_.find(c);
      g.text = t != toUnicode_.end() ? t->second : simple_[c];
      g.width = (hasWidths_ ? simpleWidths_[c] : 500) * scale_;
      // Type 3 widths are in glyph space already scaled by the matrix.
      g.wordSpace = c == 32;
      out.push_back(std::move(g));
    }
    return out;
  }
  for (size_t i = 0; i < bytes.size();) {
    size_t len = 2;
    if (!codespace_.empty()) {
      len = 0;
      for (const auto& [lo, hi] : codespace_) {
        size_t n = lo.size();
        if (n == 0 || n > 4 || i + n > bytes.size()) continue;
        bool in = true;
        for (size_t k = 0; k < n && in; k++) {
          uint8_t b = uint8_t(bytes[i + k]);
          in = b >= uint8_t(lo[k]) && b <= uint8_t(hi[k]);
        }
        if (in) {
          len = n;
          break;
        }
      }
      if (len == 0) len = 1;
    }
    if (i + len > bytes.size()) len = bytes.size() - i;
    Glyph g;
    g.code = codeOf(bytes.substr(i, len));
    uint32_t cid = g.code;
    if (!identity_) {
      auto c = cids_.find(g.code);
      cid = c != cids_.end() ? c->second : 0;
    }
    auto t = toUnicode_.find(g.code);
    if (t != toUnicode_.end()) g.text = t->second;
    auto w = cidWidths_.find(cid);
    g.width = (w != cidWidths_.end() ? w->second : defaultWidth_) * 0.001;
    g.wordSpace = len == 1 && g.code == 32;
    out.push_back(std::move(g));
    i += len;
  }
  return out;
}

}  // namespace fg::reader::pdf
