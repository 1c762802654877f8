// toml++ 3.3 asks of many characters whether they are non-ASCII white space,
// and its table for that question runs into undefined behaviour (an
// "unreachable" branch) for most code points from U+00A1 to U+0499 and for
// a few blocks beyond. It asks wherever white space may stand: between
// tokens, after a value, in the escape after a backslash of a multi-line
// basic string and in the white space a line-ending backslash trims. Policy
// files come with cloned repositories, so any text may arrive there.
//
// Outside strings and comments a non-ASCII character is never valid TOML, so
// each one there (white space excepted, which the table answers safely) is
// replaced by U+FFFD, which the table also answers safely; the parser then
// fails at the same line and column as it would have, and its description
// gets the original character back. After a line-ending backslash the first
// character kept is valid text, so it is rewritten as its \U escape, which
// reads back as the same character (later columns of that line shift).
#include "toml_guard.hpp"

#include <cstdio>

#include "ferngrove/support/utf8.hpp"

namespace ferngrove::project::toml_doc::detail {
namespace {

namespace utf8 = support::utf8;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// What toml++ 3.3 takes for white space beyond ASCII: these it answers
// without reaching the faulty branch.
bool parser_white_space(char32_t c) {
  return c == 0xA0 || c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200B) || c == 0x202F ||
         c == 0x205F || c == 0x2060 || c == 0x3000 || c == 0xFEFF || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool ascii_white_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

class Scanner {
 public:
  explicit Scanner(std::string_view in) : in_(in) { out_.text.reserve(in.size()); }

  GuardedText run() {
    while (i_ < in_.size()) {
      char c = in_[i_];
      if (c == '#') {
        copy_until_line_end();
      } else if (c == '"' || c == '\'') {
        bool multi = in_.substr(i_, 3) == std::string_view(c == '"' ? "\"\"\"" : "'''");
        if (multi) multi_line(c);
        else single_line(c);
      } else if (non_ascii_here() && !parser_white_space(code_point())) {
        replace();
      } else {
        copy_one();
      }
    }
    return std::move(out_);
  }

 private:
  // The well-formed sequence at i_ (1 for ASCII and for a byte that starts
  // no valid sequence, which the parser refuses on its own).
  size_t length() const {
    size_t bad = 0;
    size_t n = utf8::sequence_at(in_, i_, &bad);
    return n == 0 ? 1 : n;
  }
  bool non_ascii_here() const {
    size_t bad = 0;
    return static_cast<unsigned char>(in_[i_]) >= 0x80 && utf8::sequence_at(in_, i_, &bad) > 0;
  }
  char32_t code_point() const {
    size_t j = i_;
    return utf8::decode(in_, j);
  }

  void advance(size_t n) {
    if (in_[i_] == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
    i_ += n;
  }
  void copy_one() {
    size_t n = length();
    out_.text.append(in_.substr(i_, n));
    advance(n);
  }
  void replace() {
    size_t n = length();
    out_.replaced.push_back({line_, column_, std::string(in_.substr(i_, n))});
    out_.text.append(kReplacement);
    advance(n);
  }
  void escape() {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\U%08X", static_cast<unsigned>(code_point()));
    out_.text.append(buf);
    advance(length());
  }

  void copy_until_line_end() {
    while (i_ < in_.size() && in_[i_] != '\n') copy_one();
  }

  // A basic or literal string on one line; a line feed ends it here too (the
  // parser refuses that string).
  void single_line(char quote) {
    copy_one();
    while (i_ < in_.size() && in_[i_] != quote && in_[i_] != '\n') {
      if (quote == '"' && in_[i_] == '\\' && i_ + 1 < in_.size() && in_[i_ + 1] != '\n') copy_one();
      copy_one();
    }
    if (i_ < in_.size() && in_[i_] == quote) copy_one();
  }

  void multi_line(char quote) {
    for (int k = 0; k < 3; ++k) copy_one();
    while (i_ < in_.size()) {
      if (in_.substr(i_, 3) == std::string_view(quote == '"' ? "\"\"\"" : "'''")) {
        // Up to two more quotes belong to the content before the closing three.
        for (int k = 0; k < 5 && i_ < in_.size() && in_[i_] == quote; ++k) copy_one();
        return;
      }
      if (quote == '"' && in_[i_] == '\\') {
        copy_one();
        after_backslash();
      } else {
        copy_one();
      }
    }
  }

  void after_backslash() {
    if (i_ >= in_.size()) return;
    if (ascii_white_space(in_[i_])) {
      // A line-ending backslash: the parser trims what it takes for white
      // space and tests the first character after it.
      while (i_ < in_.size() && (ascii_white_space(in_[i_]) || (non_ascii_here() && parser_white_space(code_point()))))
        copy_one();
      if (i_ < in_.size() && non_ascii_here()) escape();
    } else if (non_ascii_here()) {
      replace();  // no escape starts with it; the parser names it
    } else {
      copy_one();  // the escaped character, so \" and \\ end nothing
    }
  }

  std::string_view in_;
  size_t i_ = 0;
  uint32_t line_ = 1;
  uint32_t column_ = 1;
  GuardedText out_;
};

}  // namespace

std::optional<GuardedText> guard_for_parser(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::nullopt;
  GuardedText g = Scanner(text).run();
  if (g.text == text) return std::nullopt;
  return g;
}

std::string restore_replaced(std::string description, uint32_t line, uint32_t column,
                             const std::vector<Replaced>& replaced) {
  for (const Replaced& r : replaced) {
    if (r.line != line || r.column != column) continue;
    for (size_t at = description.find(kReplacement); at != std::string::npos;
         at = description.find(kReplacement, at + r.original.size()))
      description.replace(at, kReplacement.size(), r.original);
    break;
  }
  return description;
}

}  // namespace ferngrove::project::toml_doc::detail
