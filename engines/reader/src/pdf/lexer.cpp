/*
 * Turns raw bytes into Objects with one cursor, pos_, that moves on as tokens are consumed.
 * readObject picks a reader by the first byte, and arrays and dictionaries call back into it one
 * level deeper. readOperand serves content streams, where a bare keyword is an operator and not an
 * error. readIndirect starts a Lexer at a file offset, reads the object's header and value, then
 * settles where the data of a following stream ends. Failures travel up as Err results.
 */
#include "pdf/lexer.hpp"

#include <cmath>
#include <cstring>

namespace fg::reader::pdf {

namespace {

int hexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Stricter than readNumber: a sign or a point fails, so "+1 0 R" is not taken for a reference, and
// neither is an empty word.
bool isDigits(std::string_view w) {
  if (w.empty()) return false;
  for (char c : w)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

void Lexer::skipWhite() {
  while (pos_ < buf_.size()) {
    uint8_t c = buf_[pos_];
    if (isWhite(c)) {
      pos_++;
    } else if (c == '%') {
      while (pos_ < buf_.size() && buf_[pos_] != '\n' && buf_[pos_] != '\r') pos_++;
    } else {
      break;
    }
  }
}

// The view points into the buffer. Leading white space and comments are consumed even though the
// word is not, so pos_ stands at the word's first byte and callers may step over it by adding its
// size.
std::string_view Lexer::peekWord() {
  skipWhite();
  size_t e = pos_;
  while (e < buf_.size() && isRegular(buf_[e])) e++;
  return asText(buf_.subspan(pos_, e - pos_));
}

std::string_view Lexer::readWord() {
  auto w = peekWord();
  pos_ += w.size();
  return w;
}

// Compares the whole word, so "R" does not match the start of "RG". On a mismatch only white space
// and comments have been passed.
bool Lexer::accept(std::string_view keyword) {
  if (peekWord() != keyword) return false;
  pos_ += keyword.size();
  return true;
}

// Leaves the cursor alone; nullopt tells the caller that the word is a keyword. A lone "." reads
// as the real 0, a bare sign as no number.
std::optional<Object> Lexer::readNumber(std::string_view w) {
  if (w.empty()) return std::nullopt;
  size_t i = 0;
  bool neg = false;
  // Producers write "--5" and "+-1" now and then; readers take the last sign.
  while (i < w.size() && (w[i] == '+' || w[i] == '-')) neg = w[i++] == '-';
  bool digits = false, dot = false;
  int64_t whole = 0;
  bool big = false;
  double frac = 0, scale = 1;
  for (; i < w.size(); i++) {
    char c = w[i];
    if (c >= '0' && c <= '9') {
      digits = true;
      if (dot) {
        // For "1.25" scale goes 0.1, 0.01 and frac 0.2, 0.25.
        scale /= 10;
        frac += (c - '0') * scale;
      } else if (whole > (INT64_MAX - 9) / 10) {
        // Tested before multiplying, so whole cannot overflow; the result is then a real near
        // 9.2e18, whatever the further digits.
        big = true;
      } else {
        whole = whole * 10 + (c - '0');
      }
    } else if (c == '.' && !dot) {
      dot = true;
    } else if (c == '-' && digits) {
      break;  // "10-5": the tail is junk some writers leave; the number stands
    } else {
      return std::nullopt;
    }
  }
  if (!digits && !dot) return std::nullopt;
  if (dot || big) {
    double d = (big ? 9.2e18 : double(whole)) + frac;
    return Object::real(neg ? -d : d);
  }
  return Object::integer(neg ? -whole : whole);
}

// Expects the cursor on the opening parenthesis. Balanced inner pairs are data: "(a(b)c)" gives
// a(b)c, as depth returns to 0 only at the last one.
Result<Object> Lexer::readLiteralString() {
  pos_++;  // (
  std::string out;
  int depth = 1;
  while (pos_ < buf_.size()) {
    uint8_t c = buf_[pos_++];
    if (c == '(') {
      depth++;
      out += char(c);
    } else if (c == ')') {
      if (--depth == 0) return Object::string(std::move(out));
      out += char(c);
    } else if (c == '\\') {
      if (pos_ >= buf_.size()) break;
      uint8_t e = buf_[pos_++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        // A backslash at the end of a line joins it to the next: nothing is added, and CR LF
        // counts as one end of line.
        case '\r':
          if (pos_ < buf_.size() && buf_[pos_] == '\n') pos_++;
          break;
        case '\n': break;
        default:
          if (e >= '0' && e <= '7') {
            int v = e - '0';
            // At most three octal digits in all: \053 gives 43, a plus sign, and a digit after
            // that is plain text.
            for (int k = 0; k < 2 && pos_ < buf_.size() && buf_[pos_] >= '0' && buf_[pos_] <= '7'; k++)
              v = v * 8 + (buf_[pos_++] - '0');
            // Three digits can exceed a byte: \777 is 511 and keeps its low eight bits, 255.
            out += char(v & 0xff);
          } else {
            out += char(e);
          }
      }
    } else if (c == '\r') {
      // An end of line inside a string reads as one line feed.
      if (pos_ < buf_.size() && buf_[pos_] == '\n') pos_++;
      out += '\n';
    } else {
      out += char(c);
    }
  }
  return Err{"unterminated string"};
}

Result<Object> Lexer::readHexString() {
  pos_++;  // <
  std::string out;
  // The high digit waiting for its partner, or -1 when there is none.
  int hi = -1;
  while (pos_ < buf_.size()) {
    uint8_t c = buf_[pos_++];
    if (c == '>') {
      // An odd last digit is taken as if a 0 followed: <9> gives the byte 0x90.
      if (hi >= 0) out += char(hi << 4);
      return Object::string(std::move(out));
    }
    if (isWhite(c)) continue;
    int v = hexValue(c);
    if (v < 0) return Err{"bad hex string"};
    if (hi < 0) {
      hi = v;
    } else {
      out += char((hi << 4) | v);
      hi = -1;
    }
  }
  return Err{"unterminated hex string"};
}

Object Lexer::readName() {
  pos_++;  // /
  std::string out;
  while (pos_ < buf_.size() && isRegular(buf_[pos_])) {
    uint8_t c = buf_[pos_++];
    // Without two hex digits after it, "#" stays as written: A#42 reads as AB, A#4G is unchanged.
    if (c == '#' && pos_ + 1 < buf_.size() && hexValue(buf_[pos_]) >= 0 && hexValue(buf_[pos_ + 1]) >= 0) {
      out += char(hexValue(buf_[pos_]) << 4 | hexValue(buf_[pos_ + 1]));
      pos_ += 2;
    } else {
      out += char(c);
    }
  }
  return Object::name(std::move(out));
}

Result<Object> Lexer::readArray(int depth) {
  pos_++;  // [
  Array items;
  for (;;) {
    skipWhite();
    if (pos_ >= buf_.size()) return Err{"unterminated array"};
    if (buf_[pos_] == ']') {
      pos_++;
      return Object::array(std::move(items));
    }
    auto o = readObject(depth + 1);
    if (!o.ok()) return o;
    items.push_back(std::move(o.value()));
  }
}

Result<Object> Lexer::readDict(int depth) {
  pos_ += 2;  // <<
  Dict entries;
  for (;;) {
    skipWhite();
    if (pos_ >= buf_.size()) return Err{"unterminated dictionary"};
    if (buf_[pos_] == '>' && pos_ + 1 < buf_.size() && buf_[pos_ + 1] == '>') {
      pos_ += 2;
      return Object::dict(std::move(entries));
    }
    if (buf_[pos_] != '/') return Err{"dictionary key is not a name"};
    Object key = readName();
    skipWhite();
    // One ">" is enough to tell, since no value starts with it; the top of the loop then demands
    // both.
    if (pos_ < buf_.size() && buf_[pos_] == '>' ) {
      // A key without a value before the end: read as null, as viewers do.
      entries.emplace_back(key.text(), Object());
      continue;
    }
    auto v = readObject(depth + 1);
    if (!v.ok()) return v;
    // The first of duplicate keys wins, as in the common readers.
    bool seen = false;
    for (const auto& e : entries) seen = seen || e.first == key.text();
    // A repeated key's value has still been parsed, because the cursor must get past it.
    if (!seen) entries.emplace_back(key.text(), std::move(v.value()));
  }
}

Result<Object> Lexer::readObject(int depth) {
  if (depth > kMaxNesting) return Err{"objects nested too deeply"};
  skipWhite();
  if (pos_ >= buf_.size()) return Err{"unexpected end of data"};
  uint8_t c = buf_[pos_];
  if (c == '(') return readLiteralString();
  if (c == '<') {
    if (pos_ + 1 < buf_.size() && buf_[pos_ + 1] == '<') return readDict(depth);
    return readHexString();
  }
  if (c == '/') return readName();
  if (c == '[') return readArray(depth);
  std::string_view w = peekWord();
  if (w.empty()) return Err{"unexpected character"};
  if (w == "true" || w == "false") {
    pos_ += w.size();
    return Object::boolean(w == "true");
  }
  if (w == "null") {
    pos_ += w.size();
    return Object();
  }
  auto n = readNumber(w);
  if (!n) return Err{"unexpected keyword " + std::string(w.substr(0, 32))};
  pos_ += w.size();
  // "n g R": look ahead without consuming unless all three are there.
  if (n->isInt() && isDigits(w) && n->asInt() >= 0) {
    // In "12 0 R" all three words are consumed. In "12 0 5" the cursor returns to just after 12,
    // so that 0 is read next as a number of its own.
    size_t save = pos_;
    std::string_view g = peekWord();
    if (isDigits(g) && g.size() <= 5) {
      pos_ += g.size();
      if (accept("R")) {
        int64_t num = n->asInt();
        if (num > UINT32_MAX) return Err{"object number out of range"};
        return Object::ref(Ref{uint32_t(num), uint32_t(std::stoul(std::string(g)))});
      }
    }
    pos_ = save;
  }
  return std::move(*n);
}

// Callers must test op and not the object: a null object with an empty op is a null operand or a
// skipped delimiter. Outside arrays and dictionaries numbers are taken singly, with no look ahead
// for a reference.
Result<Object> Lexer::readOperand(std::string* op) {
  op->clear();
  skipWhite();
  if (pos_ >= buf_.size()) return Err{"end"};
  uint8_t c = buf_[pos_];
  if (c == '(' || c == '<' || c == '/' || c == '[') return readObject(0);
  if (c == ']' || c == '>' || c == ')' || c == '{' || c == '}') {
    pos_++;  // stray delimiters in broken content: skipped
    return Object();
  }
  // Every delimiter has been dealt with above, so the word has at least one byte and the cursor
  // moves on.
  std::string_view w = peekWord();
  if (auto n = readNumber(w)) {
    pos_ += w.size();
    return std::move(*n);
  }
  pos_ += w.size();
  if (w == "true" || w == "false") return Object::boolean(w == "true");
  if (w == "null") return Object();
  *op = std::string(w);
  return Object();
}

size_t findEndstream(Bytes file, size_t from) {
  static constexpr std::string_view kEnd = "endstream";
  std::string_view t = asText(file);
  size_t at = t.find(kEnd, from);
  return at;
}

Result<IndirectObject> readIndirect(Bytes file, size_t offset, const LengthOf& lengthOf) {
  Lexer lx(file, offset);
  std::string_view n = lx.readWord();
  std::string_view g = lx.readWord();
  if (!isDigits(n) || !isDigits(g) || n.size() > 10 || g.size() > 5 || !lx.accept("obj"))
    return Err{"no object at offset " + std::to_string(offset)};
  IndirectObject out;
  // Ten digits can exceed 32 bits, as 4294967296 does, so the number is parsed wide and then
  // checked.
  uint64_t num = std::stoull(std::string(n));
  if (num > UINT32_MAX) return Err{"object number out of range"};
  out.ref = Ref{uint32_t(num), uint32_t(std::stoul(std::string(g)))};
  auto v = lx.readObject();
  if (!v.ok()) return Err{v.error()};
  out.value = std::move(v.value());
  if (out.value.type() == Type::Dict && lx.peekWord() == "stream") {
    lx.readWord();
    // Taken straight after the keyword, without skipping white space, since the data itself may
    // begin with such bytes.
    size_t p = lx.pos();
    // The data starts after the keyword's end of line (CR LF or LF; a lone
    // CR is taken too).
    if (p < file.size() && file[p] == '\r') p++;
    if (p < file.size() && file[p] == '\n') p++;
    const Object& len = out.value.get("Length");
    std::optional<int64_t> length;
    if (len.isInt()) length = len.asInt();
    else if (len.isRef() && lengthOf) length = lengthOf(len.asRef());
    bool good = false;
    // Compared with what is left of the file, because adding a huge length to p could wrap. The
    // length is believed only if "endstream" comes next, with white space allowed between.
    if (length && *length >= 0 && uint64_t(*length) <= file.size() - p) {
      Lexer after(file, p + size_t(*length));
      good = after.peekWord() == "endstream";
    }
    if (!good) {
      size_t end = findEndstream(file, p);
      if (end == std::string_view::npos) return Err{"stream without endstream"};
      size_t e = end;
      // The end of line before "endstream" is not data.
      if (e > p && file[e - 1] == '\n') e--;
      // Together these remove one end of line at most: CR LF, LF or a lone CR.
      if (e > p && file[e - 1] == '\r') e--;
      length = int64_t(e - p);
    }
    // The dictionary keeps its /Length as written, so the true extent is the one stored here.
    out.value = Object::stream(out.value.entries(), p, size_t(*length));
  }
  return out;
}

}  // namespace fg::reader::pdf
