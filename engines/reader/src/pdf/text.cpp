/*
 * Extracts a page's text in the order its content draws it. The content streams are joined and
 * interpreted: operands gather until an operator arrives, which changes the state or shows a
 * string. Showing gives each glyph a start and end on the page, and emit compares them with the
 * previous glyph to choose between nothing, a blank and a new line. Forms run through the same
 * interpreter and share the output and last position, so text carries on across them.
 */
#include "pdf/text.hpp"

#include <cmath>
#include <memory>
#include <set>
#include <unordered_map>

#include "pdf/font.hpp"
#include "pdf/lexer.hpp"

namespace fg::reader::pdf {

namespace {

// Points are row vectors, so A.times(B) applies A first and then B: a shift by 10 times a doubling
// sends the origin to x = 20.
struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  Matrix times(const Matrix& m) const {  // this × m
    return {a * m.a + b * m.c, a * m.b + b * m.d, c * m.a + d * m.c, c * m.b + d * m.d, e * m.a + f * m.c + m.e,
            e * m.b + f * m.d + m.f};
  }
  void apply(double x, double y, double& ox, double& oy) const {
    ox = a * x + c * y + e;
    oy = b * x + d * y + f;
  }
};

constexpr int kMaxFormDepth = 12;
// Gaps are measured against the font size, as pdftotext does in its raw
// order (which breaks words at a tenth but writes a blank only past this).
constexpr double kWordBreak = 0.15;
constexpr double kLineDelta = 0.5;
// How far back, as a share of the font size, a glyph may start and still belong to the line.
constexpr double kOverlap = 0.2;

struct TextState {
  const Font* font = nullptr;
  double size = 0, charSpace = 0, wordSpace = 0, scale = 1, leading = 0, rise = 0;
};

// What q saves and Q restores. The text matrices tm_ and tlm_ are kept outside it.
struct GraphicsState {
  Matrix ctm;
  TextState text;
};

class Extractor {
 public:
  Extractor(const Document& doc, const Page& page, FontCache& fonts) : doc_(doc), page_(page), fontsByRef_(fonts) {
    // Text is read in the page's own space: a rotated page turns only as
    // it is shown, its lines still run along their baseline.
    gs_.ctm = Matrix{1, 0, 0, 1, -page.box[0], -page.box[1]};
  }

  std::string run() {
    Object contents = doc_.get(page_.dict, "Contents");
    std::string data;
    auto add = [&](const Object& s) {
      if (!s.isStream()) return;
      auto d = doc_.streamData(s);
      if (!d.ok()) return;
      data += d.value();
      // Keeps the last token of one stream from running into the first of the next.
      data += '\n';
    };
    if (contents.isArray()) {
      for (const auto& c : contents.items()) add(doc_.resolve(c));
    } else {
      add(contents);
    }
    interpret(data, doc_.get(page_.dict, "Resources"), 0);
    return std::move(out_);
  }

 private:
  const Font* font(const Object& resources, const std::string& name) {
    Object fonts = doc_.get(resources, "Font");
    const Object& entry = fonts.get(name);
    // Key 0 stands for a font without a usable object number, which is not cached.
    uint32_t key = entry.isRef() ? entry.asRef().num : 0;
    if (key) {
      auto it = fontsByRef_.find(key);
      if (it != fontsByRef_.end()) return it->second.get();
    }
    Object dict = doc_.resolve(entry);
    if (!dict.isDict()) return nullptr;
    auto f = std::make_unique<Font>(Font::load(doc_, dict));
    // TextState and its saved copies hold this raw pointer; the Font stays at its heap address
    // when the container that owns it grows.
    const Font* p = f.get();
    if (key) fontsByRef_[key] = std::move(f);
    else direct_.push_back(std::move(f));
    return p;
  }

  // Ligatures read as their letters, as poppler and pdf.js give them, so
  // that "defined" is found in "deﬁned".
  static std::string_view letters(const std::string& t) {
    static const std::string_view kLigatures[] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};
    // U+FB00 to U+FB06 are EF AC 80 to EF AC 86 in UTF-8, so the last byte gives the index: "ﬁ"
    // ends in 81 and takes entry 1, "fi".
    if (t.size() == 3 && uint8_t(t[0]) == 0xEF && uint8_t(t[1]) == 0xAC && uint8_t(t[2]) >= 0x80 &&
        uint8_t(t[2]) <= 0x86)
      return kLigatures[uint8_t(t[2]) - 0x80];
    return t;
  }

  void emit(const Glyph& g, double x0, double y0, double x1, double size) {
    // A glyph without text leaves the last position as it was, so its width counts as part of the
    // gap before the next one.
    if (g.text.empty()) return;
    bool space = g.text == " " || g.text == "\xC2\xA0";
    if (haveLast_) {
      // With size 10, last width 6 and last end 100, the new glyph must start beyond 100 - 2 - 3 =
      // 95 and within 5 units of the old baseline. A jump further left starts a new line.
      bool sameLine = std::fabs(y0 - lastY_) < kLineDelta * lastSize_ &&
                      x0 > lastX_ - kOverlap * lastSize_ - lastWidth_ * 0.5;
      if (!sameLine) {
        pendingSpace_ = false;
        if (!out_.empty()) out_ += '\n';
      } else if (!space && (pendingSpace_ || x0 - lastX_ > kWordBreak * std::max(size, lastSize_))) {
        if (!out_.empty() && out_.back() != ' ' && out_.back() != '\n') out_ += ' ';
      }
    }
    pendingSpace_ = false;
    // A blank is held back until another glyph follows on the same line, so runs of blanks shrink
    // to one and none is left at a line's end.
    if (space) {
      pendingSpace_ = true;
    } else {
      out_ += letters(g.text);
    }
    haveLast_ = true;
    lastX_ = x1;
    lastY_ = y0;
    lastSize_ = size;
    lastWidth_ = x1 - x0;
  }

  void show(const std::string& bytes) {
    const TextState& ts = gs_.text;
    if (!ts.font) return;
    for (const Glyph& g : ts.font->decode(bytes)) {
      // Font size and rise apply first, then the text matrix, then the page. It is rebuilt for
      // each glyph because tm_ moves at the end of the loop.
      Matrix trm = Matrix{ts.size * ts.scale, 0, 0, ts.size, 0, ts.rise}.times(tm_).times(gs_.ctm);
      // With width 0.5, size 12, character spacing 1 and scale 1 the advance is 7; word spacing of
      // 2 makes it 9 for a single-byte space.
      double adv = (g.width * ts.size + ts.charSpace + (g.wordSpace ? ts.wordSpace : 0)) * ts.scale;
      double x0, y0, x1, y1;
      trm.apply(0, 0, x0, y0);
      Matrix m2 = Matrix{1, 0, 0, 1, adv, 0}.times(tm_).times(gs_.ctm);
      m2.apply(0, 0, x1, y1);
      // The size on the page: the text matrix and CTM scale the font.
      double size = std::hypot(trm.c, trm.d);
      // A size of zero would shrink the thresholds in emit to nothing, so the unscaled font size
      // stands in.
      if (size <= 0) size = std::fabs(ts.size);
      // Text that advances leftwards on the page is given no width rather than a negative one.
      emit(g, x0, y0, std::max(x1, x0), size);
      tm_ = Matrix{1, 0, 0, 1, adv, 0}.times(tm_);
    }
  }

  // The offset counts from the start of the current line, held in tlm_, and not from where the
  // last glyph ended.
  void newLine(double tx, double ty) {
    tlm_ = Matrix{1, 0, 0, 1, tx, ty}.times(tlm_);
    tm_ = tlm_;
  }

  static double num(const std::vector<Object>& ops, size_t i) { return i < ops.size() ? ops[i].asNumber() : 0; }

  void interpret(const std::string& data, const Object& resources, int depth) {
    if (depth > kMaxFormDepth) return;
    Lexer lx(asBytes(data));
    std::vector<Object> ops;
    std::vector<GraphicsState> stack;
    std::string op;
    while (!lx.atEnd()) {
      auto o = lx.readOperand(&op);
      if (!o.ok()) {
        // A broken token: skip a byte and go on, as viewers do.
        lx.seek(lx.pos() + 1);
        ops.clear();
        continue;
      }
      if (op.empty()) {
        // The cap keeps junk without operators from growing the list; operands past 64 are
        // dropped.
        if (ops.size() < 64) ops.push_back(std::move(o.value()));
        continue;
      }
      const size_t n = ops.size();
      if (op == "BT") {
        tm_ = tlm_ = Matrix{};
      } else if (op == "Tf" && n >= 2) {
        gs_.text.font = font(resources, ops[0].text());
        gs_.text.size = num(ops, 1);
      } else if (op == "Tj" && n >= 1) {
        show(ops[0].text());
      } else if (op == "TJ" && n >= 1) {
        for (const auto& item : ops[0].items()) {
          if (item.isString()) {
            show(item.text());
          } else if (item.isNumber()) {
            // Adjustments are thousandths of the font size and are subtracted: -250 at size 12
            // moves 3 units right, which, with no other scaling, exceeds the 1.8 that emit needs
            // for a blank.
            double tx = -item.asNumber() / 1000 * gs_.text.size * gs_.text.scale;
            tm_ = Matrix{1, 0, 0, 1, tx, 0}.times(tm_);
          }
        }
      } else if (op == "'" && n >= 1) {
        newLine(0, -gs_.text.leading);
        show(ops[0].text());
      } else if (op == "\"" && n >= 3) {
        gs_.text.wordSpace = num(ops, 0);
        gs_.text.charSpace = num(ops, 1);
        newLine(0, -gs_.text.leading);
        show(ops[2].text());
      } else if (op == "Td" && n >= 2) {
        newLine(num(ops, 0), num(ops, 1));
      } else if (op == "TD" && n >= 2) {
        // "0 -14 TD" sets the leading to 14, so a later T* goes down by the same step.
        gs_.text.leading = -num(ops, 1);
        newLine(num(ops, 0), num(ops, 1));
      } else if (op == "Tm" && n >= 6) {
        tm_ = tlm_ = Matrix{num(ops, 0), num(ops, 1), num(ops, 2), num(ops, 3), num(ops, 4), num(ops, 5)};
      } else if (op == "T*") {
        newLine(0, -gs_.text.leading);
      } else if (op == "Tc" && n >= 1) {
        gs_.text.charSpace = num(ops, 0);
      } else if (op == "Tw" && n >= 1) {
        gs_.text.wordSpace = num(ops, 0);
      } else if (op == "Tz" && n >= 1) {
        gs_.text.scale = num(ops, 0) / 100;
      } else if (op == "TL" && n >= 1) {
        gs_.text.leading = num(ops, 0);
      } else if (op == "Ts" && n >= 1) {
        gs_.text.rise = num(ops, 0);
      } else if (op == "q") {
        if (stack.size() < 256) stack.push_back(gs_);
      } else if (op == "Q") {
        // A Q with no matching q is ignored; the stack is local to this call, so a form cannot pop
        // its caller's states.
        if (!stack.empty()) {
          gs_ = stack.back();
          stack.pop_back();
        }
      } else if (op == "cm" && n >= 6) {
        // The new matrix goes in front, so it acts within the coordinate system already in force.
        gs_.ctm = Matrix{num(ops, 0), num(ops, 1), num(ops, 2), num(ops, 3), num(ops, 4), num(ops, 5)}.times(gs_.ctm);
      } else if (op == "Do" && n >= 1) {
        form(resources, ops[0].text(), depth);
      } else if (op == "BI") {
        skipInlineImage(lx);
      }
      // Also reached by operators that are unknown or short of operands, so their operands never
      // leak into the next one.
      ops.clear();
    }
  }

  void form(const Object& resources, const std::string& name, int depth) {
    Object xobjects = doc_.get(resources, "XObject");
    const Object& entry = xobjects.get(name);
    Object x = doc_.resolve(entry);
    if (!x.isStream() || !doc_.get(x, "Subtype").isName("Form")) return;
    // forms_ holds only the forms being drawn now; the erase at the end lets the same form be
    // drawn again later.
    if (entry.isRef() && !forms_.insert(entry.asRef().num).second) return;  // a form drawing itself
    auto data = doc_.streamData(x);
    if (data.ok()) {
      // Fonts, spacing and matrices set inside the form must not reach the caller, so they are put
      // back afterwards.
      GraphicsState saved = gs_;
      Matrix savedTm = tm_, savedTlm = tlm_;
      Object m = doc_.get(x, "Matrix");
      if (m.isArray() && m.items().size() >= 6) {
        double v[6];
        for (int i = 0; i < 6; i++) v[i] = doc_.resolve(m.items()[size_t(i)]).asNumber();
        gs_.ctm = Matrix{v[0], v[1], v[2], v[3], v[4], v[5]}.times(gs_.ctm);
      }
      Object res = doc_.get(x, "Resources");
      // A form without its own Resources uses those of the content that draws it.
      interpret(data.value(), res.isDict() ? res : resources, depth + 1);
      gs_ = saved;
      tm_ = savedTm;
      tlm_ = savedTlm;
    }
    if (entry.isRef()) forms_.erase(entry.asRef().num);
  }

  // Inline image data is binary: skipped to its "EI".
  static void skipInlineImage(Lexer& lx) {
    Bytes b = lx.buffer();
    size_t at = lx.pos();
    std::string_view t = asText(b);
    size_t id = t.find("ID", at);
    if (id == std::string_view::npos) {
      lx.seek(b.size());
      return;
    }
    // Starts past "ID" and the one byte after it. The letters EI can occur within the data, so
    // they count only with white space before them and white space or the end after.
    for (size_t e = t.find("EI", id + 3); e != std::string_view::npos; e = t.find("EI", e + 2)) {
      if (isWhite(uint8_t(t[e - 1])) && (e + 2 >= t.size() || isWhite(uint8_t(t[e + 2])))) {
        lx.seek(e + 2);
        return;
      }
    }
    lx.seek(b.size());
  }

  const Document& doc_;
  const Page& page_;
  GraphicsState gs_;
  Matrix tm_, tlm_;
  FontCache& fontsByRef_;
  // Fonts without an object number to cache under; kept until extraction ends because the text
  // state points at them.
  std::vector<std::unique_ptr<Font>> direct_;
  std::set<uint32_t> forms_;
  std::string out_;
  bool haveLast_ = false, pendingSpace_ = false;
  double lastX_ = 0, lastY_ = 0, lastSize_ = 0, lastWidth_ = 0;
};

}  // namespace

// Each page gets a fresh Extractor, while fonts loaded by reference stay in the caller's cache for
// later pages.
std::string pageText(const Document& doc, const Page& page, FontCache& fonts) {
  Extractor e(doc, page, fonts);
  return e.run();
}

}  // namespace fg::reader::pdf
