/*
 * Turns formula text into a node tree, and answers questions about text that may not parse yet. A
 * lexer hands out one token at a time; a recursive-descent parser holds one token of lookahead,
 * appends nodes to a flat vector and links them by index, so children come before their parents.
 * The first error is kept and -1 travels up through the callers, which must test for failure
 * before using an index. The span and open-call scans use the lexer alone, while reference
 * shifting parses first and then rewrites the source by the byte ranges stored in the nodes.
 */
#include "sheets/formula.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "sheets/columns.hpp"
#include "sheets/decimal.hpp"
#include "sheets/text.hpp"

namespace fg::render::sheets {

namespace {

enum class Tok { Number, Text, Column, Name, Error, Op, Open, Close, Comma, Colon, End, Bad };

struct Token {
  Tok kind;
  std::string text;
  uint32_t start, end;
};

// The lexer takes the first entry that matches, case included. No entry is a prefix of another, so
// their order does not matter; a new one must keep that true.
constexpr std::array<std::string_view, 8> kErrorLiterals = {"#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#N/A", "#NUM!",
                                                            "#NULL!", "#CIRCULAR!"};

// "$" counts as a letter here so that "$B$12" arrives as a single Name token, which address() then
// takes apart.
bool nameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$'; }
bool nameChar(char c) { return nameStart(c) || (c >= '0' && c <= '9') || c == '.'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  // Offsets are bytes into the source, taken after leading blanks are skipped. At the end of the
  // input it returns End however often it is called, so the parser can advance without checking.
  Token next() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    uint32_t start = uint32_t(i_);
    if (i_ >= s_.size()) return {Tok::End, "", start, start};
    char c = s_[i_];
    auto one = [&](Tok k) {
      ++i_;
      return Token{k, std::string(1, c), start, uint32_t(i_)};
    };
    // A dot begins a number when a digit follows: ".5" is one token, while a lone "." falls
    // through to the unexpected-character case.
    if (digit(c) || (c == '.' && i_ + 1 < s_.size() && digit(s_[i_ + 1]))) return number(start);
    if (c == '"') return text(start);
    // The name runs to the first "]" and so cannot contain one. Without a "]" the rest of the
    // input is consumed, and the next token is End.
    if (c == '[') {
      size_t close = s_.find(']', i_ + 1);
      if (close == std::string_view::npos) {
        i_ = s_.size();
        return {Tok::Bad, "Missing ] after a column name", start, uint32_t(i_)};
      }
      std::string name(s_.substr(i_ + 1, close - i_ - 1));
      i_ = close + 1;
      return {Tok::Column, name, start, uint32_t(i_)};
    }
    if (c == '#') {
      for (auto e : kErrorLiterals) {
        if (s_.substr(i_, e.size()) == e) {
          i_ += e.size();
          return {Tok::Error, std::string(e), start, uint32_t(i_)};
        }
      }
      ++i_;
      return {Tok::Bad, "Unexpected #", start, uint32_t(i_)};
    }
    if (nameStart(c)) {
      while (i_ < s_.size() && nameChar(s_[i_])) ++i_;
      return {Tok::Name, std::string(s_.substr(start, i_ - start)), start, uint32_t(i_)};
    }
    if (c == '<' || c == '>') {
      if (i_ + 1 < s_.size() && (s_[i_ + 1] == '=' || (c == '<' && s_[i_ + 1] == '>'))) {
        i_ += 2;
        return {Tok::Op, std::string(s_.substr(start, 2)), start, uint32_t(i_)};
      }
      return one(Tok::Op);
    }
    switch (c) {
      case '+': case '-': case '*': case '/': case '^': case '&': case '=': case '%':
        return one(Tok::Op);
      case '(': return one(Tok::Open);
      case ')': return one(Tok::Close);
      case ',': case ';': return one(Tok::Comma);
      case ':': return one(Tok::Colon);
      default: break;
    }
    // One whole UTF-8 sequence, so the message never splits a character.
    ++i_;
    while (i_ < s_.size() && (uint8_t(s_[i_]) & 0xC0) == 0x80) ++i_;
    return {Tok::Bad, "Unexpected character " + std::string(s_.substr(start, i_ - start)), start, uint32_t(i_)};
  }

  size_t pos() const { return i_; }

 private:
  Token number(uint32_t start) {
    while (i_ < s_.size() && digit(s_[i_])) ++i_;
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      while (i_ < s_.size() && digit(s_[i_])) ++i_;
    }
    // The exponent is taken only if a digit follows the optional sign. "2e-3" is one number; "2e"
    // yields the number "2" and leaves "e" to be read as a name.
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      size_t j = i_ + 1;
      if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) ++j;
      if (j < s_.size() && digit(s_[j])) {
        i_ = j;
        while (i_ < s_.size() && digit(s_[i_])) ++i_;
      }
    }
    return {Tok::Number, std::string(s_.substr(start, i_ - start)), start, uint32_t(i_)};
  }

  // Copies up to the closing quote, turning a doubled quote into one: "a""b" gives a"b. An
  // unclosed text swallows the rest of the input and comes back as Bad.
  Token text(uint32_t start) {
    std::string out;
    ++i_;
    while (i_ < s_.size()) {
      if (s_[i_] == '"') {
        if (i_ + 1 < s_.size() && s_[i_ + 1] == '"') {
          out.push_back('"');
          i_ += 2;
          continue;
        }
        ++i_;
        return {Tok::Text, out, start, uint32_t(i_)};
      }
      out.push_back(s_[i_++]);
    }
    return {Tok::Bad, "Missing closing quote", start, uint32_t(i_)};
  }

  std::string_view s_;
  size_t i_ = 0;
};

// "$B$12", "b7", "AA" (a column alone, for whole-column ranges).
std::optional<CellAddress> address(std::string_view t, bool columnOnly) {
  CellAddress a;
  size_t i = 0;
  if (i < t.size() && t[i] == '$') a.absCol = true, ++i;
  size_t letters = i;
  while (i < t.size() && ((t[i] >= 'A' && t[i] <= 'Z') || (t[i] >= 'a' && t[i] <= 'z'))) ++i;
  // Three letters at most, so the last column is ZZZ, or 26 + 676 + 17576 = 18278, the same bound
  // shifted() applies.
  if (i == letters || i - letters > 3) return std::nullopt;
  a.col = *colLetterToIndex(t.substr(letters, i - letters));
  if (columnOnly) {
    if (i != t.size()) return std::nullopt;
    return a;
  }
  if (i < t.size() && t[i] == '$') a.absRow = true, ++i;
  size_t digits = i;
  while (i < t.size() && digit(t[i])) ++i;
  // Nine digits at most keeps the row within shifted()'s limit of 999999999. A leading zero is
  // refused, which also keeps row 0 free to mean a whole column.
  if (i == digits || i != t.size() || i - digits > 9 || t[digits] == '0') return std::nullopt;
  a.row = std::atoll(std::string(t.substr(digits)).c_str());
  return a;
}

// One method per precedence level, each calling the next tighter one. depth_ bounds the recursion
// through signs, parentheses and calls; the failing paths do not restore it, which is harmless
// because the parse ends there.
class Parser {
 public:
  explicit Parser(std::string_view s) : lex_(s) { advance(); }

  Parsed run() {
    Parsed p;
    if (tok_.kind == Tok::Op && tok_.text == "=") advance();
    if (tok_.kind == Tok::End) return fail(p, "The formula is empty", tok_);
    int root = comparison();
    if (!error_.message.empty()) return p.error = error_, p;
    // A complete expression must use up the input: "1 2" stops after the 1 and reports "Unexpected
    // 2".
    if (tok_.kind != Tok::End) {
      if (tok_.kind == Tok::Close) return fail(p, "Unexpected )", tok_);
      if (tok_.kind == Tok::Bad) return fail(p, tok_.text, tok_);
      return fail(p, "Unexpected " + tok_.text, tok_);
    }
    f_.root = root;
    p.formula = std::move(f_);
    return p;
  }

 private:
  Parsed& fail(Parsed& p, std::string message, const Token& at) {
    p.error = {std::move(message), at.start, at.end};
    return p;
  }
  void advance() { tok_ = lex_.next(); }
  bool failed() const { return !error_.message.empty(); }
  // The first message wins, so an error found deep in the tree is not replaced while the callers
  // unwind. The -1 is not a node index and must not reach f_.nodes.
  int error(std::string message, const Token& at) {
    if (error_.message.empty()) error_ = {std::move(message), at.start, at.end};
    return -1;
  }
  // Height and rowFree are worked out from the children, which must already be stored. In "1+2+3"
  // the numbers have height 1, "1+2" has 2 and the whole has 3, so a plain chain of 256 numbers
  // passes and one of 257 fails.
  int add(Node n) {
    for (int k : n.kids) n.height = std::max(n.height, f_.nodes[size_t(k)].height + 1);
    n.rowFree = n.kind != NodeKind::Column;
    for (int k : n.kids) n.rowFree = n.rowFree && f_.nodes[size_t(k)].rowFree;
    if (n.height > kMaxFormulaHeight) {
      Token at{Tok::Op, "", n.start, n.end};
      return error("The formula is nested too deeply", at);
    }
    f_.nodes.push_back(std::move(n));
    return int(f_.nodes.size() - 1);
  }
  int binary(std::string op, int l, int r) {
    Node n{NodeKind::Binary};
    n.text = std::move(op);
    n.kids = {l, r};
    n.start = f_.nodes[size_t(l)].start;
    n.end = f_.nodes[size_t(r)].end;
    return add(std::move(n));
  }

  template <class Next>
  int level(std::initializer_list<std::string_view> ops, Next next) {
    int l = (this->*next)();
    while (!failed() && tok_.kind == Tok::Op && std::find(ops.begin(), ops.end(), tok_.text) != ops.end()) {
      std::string op = tok_.text;
      advance();
      int r = (this->*next)();
      if (failed()) return -1;
      l = binary(op, l, r);
      if (failed()) return -1;
    }
    return l;
  }

  int comparison() { return level({"=", "<>", "<", ">", "<=", ">="}, &Parser::concat); }
  int concat() { return level({"&"}, &Parser::additive); }
  int additive() { return level({"+", "-"}, &Parser::multiplicative); }
  int multiplicative() { return level({"*", "/"}, &Parser::power); }
  // The operands of ^ are signed values, so "-2^2" is (-2)^2, and "2^-1" needs no parentheses.
  int power() { return level({"^"}, &Parser::unary); }

  int unary() {
    if (tok_.kind == Tok::Op && (tok_.text == "-" || tok_.text == "+")) {
      Token op = tok_;
      advance();
      // Signs recurse without parentheses, so a long run of "-" has to count toward the depth
      // limit too.
      if (++depth_ > kMaxFormulaDepth) return error("The formula is nested too deeply", op);
      int x = unary();
      --depth_;
      if (failed()) return -1;
      Node n{op.text == "-" ? NodeKind::Negate : NodeKind::Plus};
      n.kids = {x};
      n.start = op.start;
      n.end = f_.nodes[size_t(x)].end;
      return add(std::move(n));
    }
    return postfix();
  }

  int postfix() {
    int x = primary();
    while (!failed() && tok_.kind == Tok::Op && tok_.text == "%") {
      Node n{NodeKind::Percent};
      n.kids = {x};
      n.start = f_.nodes[size_t(x)].start;
      n.end = tok_.end;
      advance();
      x = add(std::move(n));
    }
    return x;
  }

  int primary() {
    // A copy, because advance() overwrites tok_ while the text and offsets are still needed for
    // the node or the message.
    Token t = tok_;
    switch (t.kind) {
      case Tok::Number: {
        advance();
        auto v = parseDecimal(t.text);
        if (!v) return error("Number out of range: " + t.text, t);
        Node n{NodeKind::Number};
        n.number = *v;
        return leaf(std::move(n), t);
      }
      case Tok::Text: {
        advance();
        Node n{NodeKind::Text};
        n.text = t.text;
        return leaf(std::move(n), t);
      }
      case Tok::Error: {
        advance();
        Node n{NodeKind::Error};
        n.text = t.text;
        return leaf(std::move(n), t);
      }
      case Tok::Column: {
        advance();
        std::string_view name = t.text;
        while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        if (name.empty()) return error("Empty column reference []", t);
        Node n{NodeKind::Column};
        n.text = std::string(name);
        return leaf(std::move(n), t);
      }
      // Parentheses leave no node of their own; the inner index is handed up. The spans therefore
      // leave them out: in "(1+2)*3" the product starts at byte 1, not 0.
      case Tok::Open: {
        advance();
        if (++depth_ > kMaxFormulaDepth) return error("The formula is nested too deeply", t);
        int x = comparison();
        --depth_;
        if (failed()) return -1;
        if (tok_.kind != Tok::Close) return error("Missing )", tok_);
        advance();
        return x;
      }
      case Tok::Name: return name(t);
      case Tok::Bad: return error(t.text, t);
      case Tok::End: return error("The formula ends too early", t);
      default: return error("Unexpected " + t.text, t);
    }
  }

  int leaf(Node n, const Token& t) {
    n.start = t.start;
    n.end = t.end;
    return add(std::move(n));
  }

  // The order of the tests decides the meaning. A "(" comes first, so "LOG10(" is a call although
  // LOG10 is also a valid cell address.
  int name(const Token& t) {
    advance();
    if (tok_.kind == Tok::Open) return call(t);
    std::string name = upper(t.text);
    if (name == "TRUE" || name == "FALSE") {
      Node n{NodeKind::Bool};
      n.number = name == "TRUE";
      return leaf(std::move(n), t);
    }
    if (tok_.kind == Tok::Colon) {
      advance();
      Token u = tok_;
      if (u.kind != Tok::Name) return error("A range needs a second cell after :", u);
      advance();
      auto a = address(t.text, false), b = address(u.text, false);
      // Both corners must have the same form. "B2:C9" passes as cells and "B:C" as columns on the
      // second try, while "B2:C" fails both.
      if (!a || !b) {
        a = address(t.text, true);
        b = address(u.text, true);
      }
      if (!a || !b) return error("Not a range: " + t.text + ":" + u.text, t);
      Node n{NodeKind::Range};
      n.a = *a;
      n.b = *b;
      n.start = t.start;
      n.end = u.end;
      return add(std::move(n));
    }
    auto a = address(t.text, false);
    if (!a) return error("Unknown name " + t.text + " (write column names in brackets, as [" + t.text + "])", t);
    Node n{NodeKind::Cell};
    n.a = *a;
    return leaf(std::move(n), t);
  }

  int call(const Token& nameTok) {
    Token open = tok_;
    advance();
    if (++depth_ > kMaxFormulaDepth) return error("The formula is nested too deeply", open);
    Node n{NodeKind::Call};
    n.text = upper(nameTok.text);
    n.start = nameTok.start;
    if (tok_.kind != Tok::Close) {
      // A comma must be followed by another argument: "F(1,)" fails in primary() at the ")". A
      // call has no empty argument slots.
      for (;;) {
        int x = comparison();
        if (failed()) return -1;
        n.kids.push_back(x);
        if (tok_.kind == Tok::Comma) {
          advance();
          continue;
        }
        break;
      }
    }
    --depth_;
    if (tok_.kind != Tok::Close) return error("Missing ) after the arguments of " + n.text, tok_);
    n.end = tok_.end;
    advance();
    return add(std::move(n));
  }

  Lexer lex_;
  Token tok_{};
  Formula f_;
  ParseError error_;
  int depth_ = 0;
};

}  // namespace

Parsed parseFormula(std::string_view source) {
  if (source.size() > kMaxFormulaBytes) {
    Parsed p;
    p.error = {"The formula is longer than " + std::to_string(kMaxFormulaBytes) + " bytes", 0, uint32_t(source.size())};
    return p;
  }
  return Parser(source).run();
}

// Works on tokens alone, so it still finds references while a formula is half typed. A bare column
// letter is held as "range?" until a partner turns up; those left over are erased at the end.
std::vector<RefSpan> referenceSpans(std::string_view source) {
  std::vector<RefSpan> out;
  Lexer lex(source.substr(0, std::min(source.size(), kMaxFormulaBytes)));
  Token prev{Tok::End, "", 0, 0};
  for (Token t = lex.next(); t.kind != Tok::End; t = lex.next()) {
    if (t.kind == Tok::Column) {
      out.push_back({"column", t.text, t.start, t.end});
    } else if (t.kind == Tok::Name) {
      // A name of the same form after a colon stretches the previous span: "B:C" starts as
      // "range?" for B and ends as one "range" of three bytes.
      if (!out.empty() && prev.kind == Tok::Colon && out.back().end + 1 <= t.start &&
          (out.back().kind == "cell" || out.back().kind == "range?") && address(t.text, out.back().kind == "range?")) {
        out.back().kind = "range";
        out.back().end = t.end;
        out.back().text = std::string(source.substr(out.back().start, t.end - out.back().start));
      } else if (address(t.text, false)) {
        out.push_back({"cell", t.text, t.start, t.end});
      } else if (address(t.text, true)) {
        out.push_back({"range?", t.text, t.start, t.end});
      }
    } else if (t.kind == Tok::Bad && t.text.starts_with("Missing ]")) {
      break;
    }
    // A "(" after a name makes it a function, so its span is withdrawn: in "LOG10(A1)", LOG10 had
    // first been recorded as a cell.
    if (t.kind == Tok::Open && !out.empty() && out.back().end == prev.end && prev.kind == Tok::Name) out.pop_back();
    prev = t;
  }
  std::erase_if(out, [](const RefSpan& s) { return s.kind == "range?"; });
  return out;
}

namespace {

std::string addressText(const CellAddress& a, bool columnOnly) {
  std::string out;
  if (a.absCol) out += "$";
  out += *indexToColLetter(a.col);
  if (columnOnly) return out;
  if (a.absRow) out += "$";
  return out + std::to_string(a.row);
}

// Parts marked "$" stay put, and a whole column keeps its row 0. For example "B$2" moved by one
// row and one column becomes "C$2".
std::optional<CellAddress> shifted(CellAddress a, int64_t rows, int64_t cols, bool columnOnly) {
  if (!a.absCol) a.col += cols;
  if (!columnOnly && !a.absRow) a.row += rows;
  if (a.col < 1 || a.col > 18278 || (!columnOnly && (a.row < 1 || a.row > 999999999))) return std::nullopt;
  return a;
}

}  // namespace

std::string shiftReferences(std::string_view source, int64_t rows, int64_t cols) {
  Parsed p = parseFormula(source);
  if (!p.formula) return std::string(source);
  std::vector<const Node*> refs;
  for (const Node& n : p.formula->nodes)
    if (n.kind == NodeKind::Cell || n.kind == NodeKind::Range) refs.push_back(&n);
  // The loop below copies the text between references from left to right, so they must come in
  // source order. Cells and ranges are leaves and cannot overlap.
  std::sort(refs.begin(), refs.end(), [](const Node* x, const Node* y) { return x->start < y->start; });
  std::string out;
  uint32_t at = 0;
  for (const Node* n : refs) {
    out.append(source.substr(at, n->start - at));
    at = n->end;
    bool columnOnly = n->kind == NodeKind::Range && n->a.row == 0;
    auto a = shifted(n->a, rows, cols, columnOnly);
    if (n->kind == NodeKind::Cell) {
      out += a ? addressText(*a, false) : "#REF!";
      continue;
    }
    auto b = shifted(n->b, rows, cols, columnOnly);
    out += a && b ? addressText(*a, columnOnly) + ":" + addressText(*b, columnOnly) : "#REF!";
  }
  out.append(source.substr(at));
  return out;
}

// Keeps a stack of open parentheses with a comma count for each. For "SUM(1,IF(A1," it ends with
// SUM and IF, both at argument 1 counting from 0, and reports IF. Parentheses inside an unfinished
// text are not counted, since the lexer takes that text as one token.
std::optional<CallAt> callAt(std::string_view text) {
  struct Open {
    std::string name;
    uint32_t start;
    int argument;
  };
  std::vector<Open> stack;
  Lexer lex(text.substr(0, std::min(text.size(), kMaxFormulaBytes)));
  Token prev{Tok::End, "", 0, 0};
  for (Token t = lex.next(); t.kind != Tok::End; t = lex.next()) {
    if (t.kind == Tok::Open) {
      std::string name;
      if (prev.kind == Tok::Name && prev.end == t.start) name = upper(prev.text);
      stack.push_back({name, prev.kind == Tok::Name ? prev.start : t.start, 0});
    } else if (t.kind == Tok::Close) {
      if (!stack.empty()) stack.pop_back();
    } else if (t.kind == Tok::Comma) {
      if (!stack.empty()) stack.back().argument++;
    }
    prev = t;
  }
  // Grouping parentheses have no name and are passed over, so "SUM(1,(2+" still reports SUM,
  // argument 1.
  for (auto it = stack.rbegin(); it != stack.rend(); ++it)
    if (!it->name.empty()) return CallAt{it->name, it->argument, it->start};
  return std::nullopt;
}

// Counts lead bytes before the offset. A four-byte character needs a surrogate pair and adds 2, a
// shorter one adds 1: past "é" (two bytes) the result is 1.
uint32_t utf16Offset(std::string_view s, uint32_t byte) {
  uint32_t units = 0;
  for (uint32_t i = 0; i < byte && i < s.size(); ++i) {
    uint8_t c = uint8_t(s[i]);
    if ((c & 0xC0) == 0x80) continue;
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

}  // namespace fg::render::sheets
