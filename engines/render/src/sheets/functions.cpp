// The formula functions: their reference entries and what they compute.
// Aggregates skip text, booleans and empty cells that come out of ranges
// and coerce values given directly, as spreadsheets do.
#include <algorithm>
#include <array>
#include <cmath>

#include "sheets/decimal.hpp"
#include "sheets/eval_detail.hpp"

namespace fg::render::sheets {

namespace detail {

namespace {

using K = Val::K;

Val err(const char* code) { return Val::error(code); }

// Numbers of every argument for an aggregate; the first error stops it.
bool numbers(Call& c, std::vector<double>& out, Val& error, size_t from = 0) {
  // Once cleared, ok is not set again, so a failure cannot be undone by later values; error then
  // holds what the caller must return.
  bool ok = true;
  c.each(from, [&](const Val& v, bool direct) {
    if (v.isError()) {
      error = v;
      return ok = false;
    }
    // Inside a range, text such as "5" is passed over; given directly it goes through toNumber and
    // either counts as a number or fails the whole call.
    if (!direct && v.k != K::Number) return true;
    if (direct && v.isEmpty()) return true;
    auto n = toNumber(v, error);
    if (!n) return ok = false;
    out.push_back(*n);
    return true;
  });
  return ok;
}

// Declares a double named var, or returns the conversion error from the enclosing function. It
// expands to several statements and expects a Call named c, so it cannot be the body of an if
// without braces.
#define NUM_ARG(var, i)              \
  Val var##_e;                       \
  auto var##_o = toNumber(c.value(i), var##_e); \
  if (!var##_o) return var##_e;      \
  double var = *var##_o

// Like NUM_ARG, but the sole way to fail is an error value in the argument, which is passed on
// unchanged.
#define TEXT_ARG(var, i)              \
  Val var##_v = c.value(i);           \
  if (var##_v.isError()) return var##_v; \
  std::string var = toText(var##_v)

// The default applies when the argument was left out. One that is present but does not convert
// still returns its error.
#define OPT_NUM_ARG(var, i, dflt) \
  double var = dflt;              \
  if (c.count() > (i)) {          \
    NUM_ARG(var##_x, i);          \
    var = var##_x;                \
  }

Val sum(Call& c) {
  std::vector<double> v;
  Val e;
  if (!numbers(c, v, e)) return e;
  double s = 0;
  for (double x : v) s += x;
  return Val::number(s);
}
Val product(Call& c) {
  std::vector<double> v;
  Val e;
  if (!numbers(c, v, e)) return e;
  double s = 1;
  for (double x : v) s *= x;
  // Without this test, a range with no numbers would give 1, the starting value of the product.
  return Val::number(v.empty() ? 0 : s);
}
Val average(Call& c) {
  std::vector<double> v;
  Val e;
  if (!numbers(c, v, e)) return e;
  // No numbers means a division by zero, unlike SUM, MIN and MAX, which give 0 for the same input.
  if (v.empty()) return err("#DIV/0!");
  double s = 0;
  for (double x : v) s += x;
  return Val::number(s / double(v.size()));
}
Val minimum(Call& c) {
  std::vector<double> v;
  Val e;
  if (!numbers(c, v, e)) return e;
  return Val::number(v.empty() ? 0 : *std::min_element(v.begin(), v.end()));
}
Val maximum(Call& c) {
  std::vector<double> v;
  Val e;
  if (!numbers(c, v, e)) return e;
  return Val::number(v.empty() ? 0 : *std::max_element(v.begin(), v.end()));
}
Val median(Call& c) {
  std::vector<double> v;
  Val e;
  if (!numbers(c, v, e)) return e;
  if (v.empty()) return err("#NUM!");
  std::sort(v.begin(), v.end());
  // The upper middle position: four sorted values 1, 2, 3, 4 give m = 2 and the mean of v[1] and
  // v[2], 2.5; three values give m = 1 and v[1].
  size_t m = v.size() / 2;
  return Val::number(v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2);
}
// Does not use numbers(), because an error value must be skipped here and not returned. Text given
// directly counts if toNumber accepts it; text from a range does not.
Val count(Call& c) {
  double n = 0;
  c.each(0, [&](const Val& v, bool direct) {
    Val e;
    if (v.k == K::Number || (direct && v.k != K::Error && !v.isEmpty() && toNumber(v, e))) n++;
    return true;
  });
  return Val::number(n);
}
// Errors and empty texts are counted as well, so a cell holding "" adds to both COUNTA and
// COUNTBLANK.
Val counta(Call& c) {
  double n = 0;
  c.each(0, [&](const Val& v, bool) {
    if (!v.isEmpty()) n++;
    return true;
  });
  return Val::number(n);
}
Val countblank(Call& c) {
  double n = 0;
  c.each(0, [&](const Val& v, bool) {
    if (v.isEmpty() || (v.k == K::Text && v.s.empty())) n++;
    return true;
  });
  return Val::number(n);
}

// A criterion of COUNTIF and its kin: "5", ">5", "<>done", "a*".
struct Criterion {
  std::string op = "=";
  Val operand;
  bool wildcard = false;
};

// A value that is not text is compared for equality as it stands. Text is split into an operator
// and an operand: ">5" becomes ">" with the number 5, "done" becomes "=" with a text, and "<>"
// alone becomes "not empty".
Criterion criterion(const Val& v) {
  Criterion c;
  if (v.k != K::Text) {
    c.operand = v;
    return c;
  }
  std::string_view s = v.s;
  // The two-character operators must be tried first; otherwise "<=5" would be read as "<" with the
  // operand "=5".
  for (std::string_view op : {"<=", ">=", "<>", "<", ">", "="}) {
    if (s.starts_with(op)) {
      c.op = std::string(op);
      s.remove_prefix(op.size());
      break;
    }
  }
  if (auto n = parseDecimal(s)) {
    c.operand = Val::number(*n);
  } else if (s.empty()) {
    c.operand = Val();
  } else {
    c.operand = Val::text(std::string(s));
    c.wildcard = s.find_first_of("*?") != std::string_view::npos;
  }
  return c;
}

bool wildcardMatch(std::string_view p, std::string_view s) {
  auto lc = [](char ch) { return ch >= 'A' && ch <= 'Z' ? char(ch + 32) : ch; };
  // star is the position of the latest "*" and mark the place in s where its match ends. On a
  // mismatch the star takes one more byte and matching resumes after it: "a*c" on "abbc" lets the
  // star grow over both b's before c fits.
  size_t pi = 0, si = 0, star = std::string_view::npos, mark = 0;
  while (si < s.size()) {
    if (pi < p.size() && (p[pi] == '?' || lc(p[pi]) == lc(s[si]))) {
      ++pi, ++si;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = si;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

bool matches(const Criterion& c, const Val& v) {
  // An empty operand asks about blankness, and a cell holding "" counts as blank. Ordering against
  // nothing matches nothing.
  if (c.operand.isEmpty()) {
    bool empty = v.isEmpty() || (v.k == K::Text && v.s.empty());
    return c.op == "<>" ? !empty : c.op == "=" ? empty : false;
  }
  if (c.wildcard && (c.op == "=" || c.op == "<>")) {
    bool m = v.k == K::Text && wildcardMatch(c.operand.s, v.s);
    return c.op == "=" ? m : !m;
  }
  // Kinds do not mix: ">5" passes over text and blanks, while "<>5" accepts them because they are
  // not the number 5.
  if (c.operand.k == K::Number && v.k != K::Number) return c.op == "<>";
  if (c.operand.k == K::Text && v.k != K::Text && c.op != "<>") return false;
  int r = compareValues(v, c.operand);
  if (c.op == "=") return r == 0;
  if (c.op == "<>") return r != 0;
  if (c.op == "<") return r < 0;
  if (c.op == ">") return r > 0;
  if (c.op == "<=") return r <= 0;
  return r >= 0;
}

// COUNTIF, SUMIF and AVERAGEIF: which cells match, and what to add.
Val conditional(Call& c, bool sumValues, bool averaged) {
  // The first range drives the loop, and values are picked at the same row and column of the third
  // argument, or of the first when that is missing.
  Grid range = c.grid(0);
  Val crit = c.value(1);
  if (crit.isError()) return crit;
  Criterion k = criterion(crit);
  Grid values = sumValues && c.count() > 2 ? c.grid(2) : range;
  double total = 0, n = 0;
  for (int64_t r = 0; r < range.height; ++r) {
    for (int64_t col = 0; col < range.width; ++col) {
      if (!matches(k, range.at(r, col))) continue;
      if (!sumValues) {
        n++;
        continue;
      }
      // A sum range smaller than the tested range just ends early; matches beyond its edge add
      // nothing.
      if (r >= values.height || col >= values.width) continue;
      const Val& v = values.at(r, col);
      // An error counts only where the criterion matched, so errors next to other rows do not
      // spoil the result.
      if (v.isError()) return v;
      if (v.k == K::Number) total += v.n, n++;
    }
  }
  if (!sumValues) return Val::number(n);
  // n counts the matching cells that held numbers. Matching cells with text lower neither the mean
  // nor the total.
  if (averaged) return n == 0 ? err("#DIV/0!") : Val::number(total / n);
  return Val::number(total);
}
Val countif(Call& c) { return conditional(c, false, false); }
Val sumif(Call& c) { return conditional(c, true, false); }
Val averageif(Call& c) { return conditional(c, true, true); }

Val absolute(Call& c) {
  NUM_ARG(x, 0);
  return Val::number(std::fabs(x));
}

// Rounds on the number's decimal text, so ROUND(1.005, 2) is 1.01.
double roundTo(double x, double places, int mode) {
  // Mode 0 rounds to nearest, a negative mode toward zero and a positive one away from it.
  // Fractional places are cut, so 1.9 works as 1.
  int p = int(std::trunc(places));
  Decimal d = toDecimal(x);
  Decimal r = roundDecimal(d, p);
  double v = fromDecimal(r);
  // The nearest value v is also the starting point for the other modes. If it already lies on the
  // wanted side of x it is returned, so a number with no excess digits stays put: 0.29 at 2 places
  // is kept, although 0.29 * 100 is slightly below 29 in binary.
  if (mode == 0) return v;
  double scale = std::pow(10.0, p);
  double t = std::trunc(x * scale) / scale;
  // For 1.239 at 2 places, v is 1.24 and too large, so the cut value t = 1.23 is used. The last
  // decimal rounding clears binary residue from the scaling.
  if (mode < 0) return std::fabs(v) > std::fabs(x) ? fromDecimal(roundDecimal(toDecimal(t), p)) : v;
  if (std::fabs(v) >= std::fabs(x)) return v;
  // Steps one unit further from zero: for -1.234 at 2 places, t is -1.23, and (1.23 + 0.01) * -1
  // gives -1.24.
  double up = (std::fabs(t) + 1 / scale) * (x < 0 ? -1 : 1);
  return fromDecimal(roundDecimal(toDecimal(t == x ? x : up), p));
}
Val round(Call& c) {
  NUM_ARG(x, 0);
  OPT_NUM_ARG(p, 1, 0);
  return Val::number(roundTo(x, p, 0));
}
Val roundup(Call& c) {
  NUM_ARG(x, 0);
  OPT_NUM_ARG(p, 1, 0);
  return Val::number(roundTo(x, p, 1));
}
Val rounddown(Call& c) {
  NUM_ARG(x, 0);
  OPT_NUM_ARG(p, 1, 0);
  return Val::number(roundTo(x, p, -1));
}
// Goes toward minus infinity, so -1.5 becomes -2, where TRUNC gives -1.
Val integer(Call& c) {
  NUM_ARG(x, 0);
  return Val::number(std::floor(x));
}
Val trunc(Call& c) {
  NUM_ARG(x, 0);
  OPT_NUM_ARG(p, 1, 0);
  double s = std::pow(10.0, std::trunc(p));
  return Val::number(std::trunc(x * s) / s);
}
Val mod(Call& c) {
  NUM_ARG(x, 0);
  NUM_ARG(y, 1);
  if (y == 0) return err("#DIV/0!");
  double m = std::fmod(x, y);
  // fmod takes the sign of x; adding y moves a remainder of the other sign over. For -7 and 3,
  // fmod gives -1 and the result is 2; for 7 and -3 it is 1 and then -2.
  if (m != 0 && ((m < 0) != (y < 0))) m += y;
  return Val::number(m);
}
Val power(Call& c) {
  NUM_ARG(x, 0);
  NUM_ARG(y, 1);
  // Tested by hand because std::pow would return 1 for 0^0 and infinity for zero to a negative
  // power.
  if (x == 0 && y == 0) return err("#NUM!");
  if (x == 0 && y < 0) return err("#DIV/0!");
  return Val::number(std::pow(x, y));
}
Val squareRoot(Call& c) {
  NUM_ARG(x, 0);
  if (x < 0) return err("#NUM!");
  return Val::number(std::sqrt(x));
}
Val exponential(Call& c) {
  NUM_ARG(x, 0);
  return Val::number(std::exp(x));
}
Val ln(Call& c) {
  NUM_ARG(x, 0);
  if (x <= 0) return err("#NUM!");
  return Val::number(std::log(x));
}
Val log10(Call& c) {
  NUM_ARG(x, 0);
  if (x <= 0) return err("#NUM!");
  return Val::number(std::log10(x));
}
Val logarithm(Call& c) {
  NUM_ARG(x, 0);
  OPT_NUM_ARG(b, 1, 10);
  // Base 1 would divide by log(1) = 0 and is reported as #DIV/0! even if x is out of range too.
  // For 8 and base 2 the quotient is 2.079 / 0.693 = 3.
  if (x <= 0 || b <= 0 || b == 1) return err(b == 1 ? "#DIV/0!" : "#NUM!");
  return Val::number(std::log(x) / std::log(b));
}
Val pi(Call&) { return Val::number(M_PI); }
Val sign(Call& c) {
  NUM_ARG(x, 0);
  return Val::number(x > 0 ? 1 : x < 0 ? -1 : 0);
}

// Text functions count and cut whole characters (code points), so a cut
// never splits one.
std::vector<size_t> charStarts(const std::string& s) {
  std::vector<size_t> at;
  for (size_t i = 0; i < s.size(); ++i)
    if ((uint8_t(s[i]) & 0xC0) != 0x80) at.push_back(i);
  return at;
}
// Both from and n count characters, with from starting at 0. A start past the end gives an empty
// string, and a count that runs over is cut at the end of s.
std::string chars(const std::string& s, size_t from, size_t n) {
  auto at = charStarts(s);
  if (from >= at.size()) return "";
  size_t end = from + n >= at.size() ? s.size() : at[from + n];
  return s.substr(at[from], end - at[from]);
}

Val concat(Call& c) {
  std::string out;
  Val e;
  bool ok = true;
  c.each(0, [&](const Val& v, bool) {
    if (v.isError()) {
      e = v;
      return ok = false;
    }
    out += toText(v);
    return true;
  });
  return ok ? Val::text(out) : e;
}
Val textjoin(Call& c) {
  TEXT_ARG(sep, 0);
  Val ie = c.value(1);
  Val e;
  auto ignore = toBool(ie, e);
  if (!ignore) return e;
  std::string out;
  // Tracking the first item apart from out matters when empty items are kept: joining "" and "a"
  // with "," must give ",a", but out is still empty when "a" arrives.
  bool first = true, ok = true;
  c.each(2, [&](const Val& v, bool) {
    if (v.isError()) {
      e = v;
      return ok = false;
    }
    std::string t = toText(v);
    if (*ignore && t.empty()) return true;
    if (!first) out += sep;
    out += t;
    first = false;
    return true;
  });
  return ok ? Val::text(out) : e;
}
Val len(Call& c) {
  TEXT_ARG(s, 0);
  return Val::number(double(charStarts(s).size()));
}
// Case for ASCII and the Latin-1 letters (U+00E0–U+00FE but ÷); other
// scripts are left as they are.
std::string recase(const std::string& s, bool upper) {
  std::string out = s;
  for (size_t i = 0; i < out.size(); ++i) {
    char& ch = out[i];
    if (upper && ch >= 'a' && ch <= 'z') ch = char(ch - 32);
    else if (!upper && ch >= 'A' && ch <= 'Z') ch = char(ch + 32);
    else if (uint8_t(ch) == 0xC3 && i + 1 < out.size()) {
      // These letters are 0xC3 plus a second byte, and the two cases lie 0x20 apart: "é" is C3 A9
      // and "É" is C3 89. The excluded 0xB7 and 0x97 are the signs ÷ and ×. The byte length does
      // not change, which find() relies on.
      uint8_t& b = reinterpret_cast<uint8_t&>(out[i + 1]);
      if (upper && b >= 0xA0 && b <= 0xBE && b != 0xB7) b = uint8_t(b - 0x20);
      else if (!upper && b >= 0x80 && b <= 0x9E && b != 0x97) b = uint8_t(b + 0x20);
      ++i;
    }
  }
  return out;
}
Val upper(Call& c) {
  TEXT_ARG(s, 0);
  return Val::text(recase(s, true));
}
Val lowerFn(Call& c) {
  TEXT_ARG(s, 0);
  return Val::text(recase(s, false));
}
Val proper(Call& c) {
  TEXT_ARG(s, 0);
  std::string out = recase(s, false);
  bool start = true;
  for (char& ch : out) {
    bool letter = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
    if (letter && start && ch >= 'a') ch = char(ch - 32);
    // Digits and the bytes of non-ASCII characters continue a word, so "3rd" keeps its small r and
    // "aérien" becomes "Aérien". Other ASCII characters start a new one: "o'neil" gives "O'Neil".
    start = !letter && !(ch >= '0' && ch <= '9') && (uint8_t(ch) & 0x80) == 0;
  }
  return Val::text(out);
}
Val trim(Call& c) {
  TEXT_ARG(s, 0);
  std::string out;
  for (char ch : s) {
    // Drops a space at the start or after another space. At most one can then be left at the end,
    // which is why a single pop_back below is enough.
    if (ch == ' ' && (out.empty() || out.back() == ' ')) continue;
    out.push_back(ch);
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return Val::text(out);
}
Val left(Call& c) {
  TEXT_ARG(s, 0);
  OPT_NUM_ARG(n, 1, 1);
  if (n < 0) return err("#VALUE!");
  return Val::text(chars(s, 0, size_t(n)));
}
Val right(Call& c) {
  TEXT_ARG(s, 0);
  OPT_NUM_ARG(n, 1, 1);
  if (n < 0) return err("#VALUE!");
  size_t total = charStarts(s).size();
  // Capping at the length keeps total - k from wrapping below zero: 5 characters of "abc" give k =
  // 3 and a start of 0.
  size_t k = std::min(total, size_t(n));
  return Val::text(chars(s, total - k, k));
}
Val mid(Call& c) {
  TEXT_ARG(s, 0);
  NUM_ARG(start, 1);
  NUM_ARG(n, 2);
  if (start < 1 || n < 0) return err("#VALUE!");
  // The position counts from 1, chars() from 0: start 2 and count 3 on "abcdef" give "bcd".
  return Val::text(chars(s, size_t(start) - 1, size_t(n)));
}
Val substitute(Call& c) {
  TEXT_ARG(s, 0);
  TEXT_ARG(from, 1);
  TEXT_ARG(to, 2);
  OPT_NUM_ARG(which, 3, 0);
  // An empty search text would be found at the same place again and again, and the loop below
  // would not end.
  if (from.empty()) return Val::text(s);
  if (c.count() > 3 && which < 1) return err("#VALUE!");
  std::string out;
  size_t at = 0;
  int seen = 0;
  // at marks the end of the last replaced piece; skipped occurrences stay in the text copied
  // later. Replacing the second "-" of "a-b-c" with "+" skips byte 1, copies "a-b" at byte 3 and
  // appends "c", giving "a-b+c".
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + from.size())) {
    ++seen;
    if (which != 0 && seen != int(which)) continue;
    out += s.substr(at, p - at) + to;
    at = p + from.size();
  }
  return Val::text(out + s.substr(at));
}
Val find(Call& c, bool caseless) {
  TEXT_ARG(needle, 0);
  TEXT_ARG(hay, 1);
  OPT_NUM_ARG(start, 2, 1);
  auto at = charStarts(hay);
  // One place past the last character is allowed, so an empty text can still be found at the very
  // end.
  if (start < 1 || size_t(start) > at.size() + 1) return err("#VALUE!");
  size_t from = size_t(start) - 1 < at.size() ? at[size_t(start) - 1] : hay.size();
  size_t p;
  if (caseless) {
    // Lowering keeps the byte length, so offsets found in h are valid in hay and in at.
    std::string h = recase(hay, false), n = recase(needle, false);
    p = std::string::npos;
    for (size_t i = from; i <= h.size(); ++i)
      if (wildcardMatch(n + "*", std::string_view(h).substr(i))) {
        p = i;
        break;
      }
  } else {
    p = hay.find(needle, from);
  }
  if (p == std::string::npos) return err("#VALUE!");
  // Turns the byte offset back into a character position from 1. In "éb" the characters start at
  // bytes 0 and 2, so b at byte 2 is position 2.
  return Val::number(double(std::lower_bound(at.begin(), at.end(), p) - at.begin() + 1));
}
Val findFn(Call& c) { return find(c, false); }
Val searchFn(Call& c) { return find(c, true); }
Val rept(Call& c) {
  TEXT_ARG(s, 0);
  NUM_ARG(n, 1);
  // A fractional count is cut, here and in the loop: "ab" with 2.9 gives "abab". The limit is on
  // bytes, not characters.
  if (n < 0 || s.size() * size_t(n) > 32767) return err("#VALUE!");
  std::string out;
  for (int i = 0; i < int(n); ++i) out += s;
  return Val::text(out);
}
Val exact(Call& c) {
  TEXT_ARG(a, 0);
  TEXT_ARG(b, 1);
  return Val::boolean(a == b);
}
Val value(Call& c) {
  Val v = c.value(0);
  if (v.k == K::Number) return Val::number(v.n);
  Val e;
  // A boolean is swapped for a text that is not a number, so that toNumber fails and supplies the
  // error; VALUE accepts no TRUE or FALSE.
  auto n = toNumber(v.k == K::Bool ? Val::text("x") : v, e);
  return n ? Val::number(*n) : e;
}

Val choose(Call& c) {
  NUM_ARG(i, 0);
  size_t k = size_t(std::trunc(i));
  // Argument 0 is the index itself, so position k is also the argument number and must stay below
  // count().
  if (i < 1 || k >= c.count()) return err("#VALUE!");
  return c.value(k);
}
Val index(Call& c) {
  Grid g = c.grid(0);
  NUM_ARG(r, 1);
  OPT_NUM_ARG(col, 2, 1);
  // With a single row and just one position given, that position means the column: 3 on a range of
  // one row and four columns becomes row 1, column 3.
  if (g.height == 1 && c.count() == 2) std::swap(r, col);
  if (r < 1 || col < 1 || r > double(g.height) || col > double(g.width)) return err("#REF!");
  return g.at(int64_t(r) - 1, int64_t(col) - 1);
}
Val match(Call& c) {
  Val needle = c.value(0);
  if (needle.isError()) return needle;
  Grid g = c.grid(1);
  OPT_NUM_ARG(type, 2, 1);
  int64_t n = g.width * g.height;
  if (type == 0) {
    // Built by hand and not through criterion(), so a searched text such as ">5" is taken
    // literally and not as a comparison. Wildcards still work.
    Criterion k;
    k.operand = needle;
    k.wildcard = needle.k == K::Text && needle.s.find_first_of("*?") != std::string::npos;
    for (int64_t i = 0; i < n; ++i)
      if (matches(k, g.cells[size_t(i)])) return Val::number(double(i + 1));
    return err("#N/A");
  }
  // Expects sorted values, ascending for a positive type and descending for a negative one, and
  // stops at the first that goes past the needle. Looking for 25 in 10, 20, 30 remembers 20, stops
  // at 30 and returns 2. Empty cells are passed over.
  int64_t best = -1;
  for (int64_t i = 0; i < n; ++i) {
    const Val& v = g.cells[size_t(i)];
    if (v.isEmpty()) continue;
    int r = compareValues(v, needle);
    if ((type > 0 && r <= 0) || (type < 0 && r >= 0)) best = i;
    else break;
  }
  return best < 0 ? err("#N/A") : Val::number(double(best + 1));
}
Val vlookup(Call& c) {
  Val needle = c.value(0);
  if (needle.isError()) return needle;
  Grid g = c.grid(1);
  NUM_ARG(col, 2);
  // Leaving the fourth argument out selects the sorted search, which needs an ascending first
  // column and takes the last row not above the needle. The exact search takes the first equal row
  // in any order.
  bool approximate = true;
  if (c.count() > 3) {
    Val e;
    auto b = toBool(c.value(3), e);
    if (!b) return e;
    approximate = *b;
  }
  if (col < 1 || col > double(g.width)) return err("#REF!");
  int64_t hit = -1;
  for (int64_t r = 0; r < g.height; ++r) {
    const Val& v = g.at(r, 0);
    int cmp = compareValues(v, needle);
    if (!approximate) {
      // An empty cell is not accepted as a hit, whatever compareValues makes of it against the
      // needle.
      if (cmp == 0 && !v.isEmpty()) {
        hit = r;
        break;
      }
    } else if (!v.isEmpty()) {
      if (cmp <= 0) hit = r;
      else break;
    }
  }
  return hit < 0 ? err("#N/A") : g.at(hit, int64_t(col) - 1);
}

Val today(Call& c) {
  double t = c.sheet().today;
  // NaN in the sheet's date stands for a missing one and becomes #N/A instead of reaching the
  // calendar code.
  return std::isnan(t) ? err("#N/A") : Val::day(t);
}
Val now(Call& c) {
  double t = c.sheet().now;
  return std::isnan(t) ? err("#N/A") : Val::day(t);
}
Val date(Call& c) {
  NUM_ARG(y, 0);
  NUM_ARG(m, 1);
  NUM_ARG(d, 2);
  if (y < 0 || y > 9999) return err("#NUM!");
  // Short years count from 1900, so 99 means 1999.
  if (y < 1900) y += 1900;
  // Months are counted from zero across years, so a month outside 1 to 12 moves the year: 2024 and
  // month 14 give 24301, which is 2025 with remainder 1, or February 2025.
  int64_t months = int64_t(y) * 12 + int64_t(std::floor(m)) - 1;
  int64_t yy = months / 12;
  unsigned mm = unsigned(months % 12 + 1);
  // Starts at the first of the month and adds days, so the day may overflow as well: January 32 is
  // February 1, and March 0 is the last day of February.
  double serial = double(daysFromCivil(yy, mm, 1)) + std::floor(d) - 1;
  return Val::day(serial);
}
// Declares var_y, var_m and var_d in the calling function, or returns the conversion error. The
// floor drops the time of day, also for serials below zero.
#define DATE_ARG(var, i)          \
  NUM_ARG(var##_n, i);            \
  int64_t var##_y;                \
  unsigned var##_m, var##_d;      \
  civilFromDays(int64_t(std::floor(var##_n)), var##_y, var##_m, var##_d)
Val year(Call& c) {
  DATE_ARG(x, 0);
  return Val::number(double(x_y));
}
Val month(Call& c) {
  DATE_ARG(x, 0);
  return Val::number(x_m);
}
Val day(Call& c) {
  DATE_ARG(x, 0);
  return Val::number(x_d);
}
Val weekday(Call& c) {
  NUM_ARG(x, 0);
  OPT_NUM_ARG(type, 1, 1);
  int64_t z = int64_t(std::floor(x));
  // The second modulo keeps the result in 0 to 6 when the serial is below 1: day 0 gives -1, then
  // 6, a Saturday.
  int dow = int(((z - 1) % 7 + 7) % 7);  // 0 = Sunday (day 1 was a Sunday)
  if (type == 1) return Val::number(dow + 1);
  // Monday comes first here: Sunday (0) gives 6 + 1 = 7 and Monday (1) gives 1. Type 3 is the same
  // count starting from 0.
  if (type == 2) return Val::number((dow + 6) % 7 + 1);
  if (type == 3) return Val::number((dow + 6) % 7);
  return err("#NUM!");
}
Val days(Call& c) {
  NUM_ARG(end, 0);
  NUM_ARG(start, 1);
  // Whole days are compared, so times do not matter: 10.1 and 9.9 are one day apart.
  return Val::number(std::floor(end) - std::floor(start));
}
Val edate(Call& c) {
  DATE_ARG(x, 0);
  NUM_ARG(months, 1);
  int64_t total = x_y * 12 + int64_t(x_m) - 1 + int64_t(std::trunc(months));
  // Division in C++ cuts toward zero, so totals below zero are shifted to round down; total -1
  // gives year -1 and month 12. This keeps m in 1 to 12 for the table lookup.
  int64_t y = total >= 0 ? total / 12 : (total - 11) / 12;
  unsigned m = unsigned(total - y * 12 + 1);
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A day the target month lacks is pulled back to its last: January 31, 2024 plus one month lands
  // on February 29, since 2024 divides by 4 and not by 100.
  unsigned last = kDays[m - 1] + (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0));
  return Val::day(double(daysFromCivil(y, m, std::min(x_d, last))));
}

Val ifFn(Call& c) {
  Val e;
  auto b = toBool(c.value(0), e);
  if (!b) return e;
  // Asks for the chosen branch alone, so an error in the other one does not reach the result.
  if (*b) return c.value(1);
  return c.count() > 2 ? c.value(2) : Val::boolean(false);
}
Val ifs(Call& c) {
  // Conditions and values come in pairs, so an odd count is refused before any condition is read.
  if (c.count() % 2) return err("#N/A");
  for (size_t i = 0; i + 1 < c.count(); i += 2) {
    Val e;
    auto b = toBool(c.value(i), e);
    if (!b) return e;
    if (*b) return c.value(i + 1);
  }
  return err("#N/A");
}
// There is no early stop on a settled result: OR with a TRUE followed by an error still returns
// the error.
Val logical(Call& c, int mode) {  // 0 AND, 1 OR, 2 XOR
  bool acc = mode == 0, any = false;
  Val e;
  bool ok = true;
  c.each(0, [&](const Val& v, bool direct) {
    if (v.isError()) {
      e = v;
      return ok = false;
    }
    // Text and empty cells from a range are ignored, while text given directly must convert to a
    // boolean or the call fails.
    if (!direct && v.k != K::Number && v.k != K::Bool) return true;
    if (direct && v.isEmpty()) return true;
    auto b = toBool(v, e);
    if (!b) return ok = false;
    any = true;
    // XOR flips acc for each TRUE, so it tells whether their number is odd: three TRUE values go
    // true, false, true.
    if (mode == 0) acc = acc && *b;
    else if (mode == 1) acc = acc || *b;
    else acc = acc != *b;
    return true;
  });
  if (!ok) return e;
  // any separates "nothing usable was found" from a real result; without it, AND over empty cells
  // would be TRUE.
  return any ? Val::boolean(acc) : err("#VALUE!");
}
Val andFn(Call& c) { return logical(c, 0); }
Val orFn(Call& c) { return logical(c, 1); }
Val xorFn(Call& c) { return logical(c, 2); }
Val notFn(Call& c) {
  Val e;
  auto b = toBool(c.value(0), e);
  return b ? Val::boolean(!*b) : e;
}
Val iferror(Call& c) {
  Val v = c.value(0);
  // The replacement is asked for just when the value is an error, and an error in the replacement
  // itself is returned as it is.
  return v.isError() ? c.value(1) : v;
}
Val ifna(Call& c) {
  Val v = c.value(0);
  return v.isError() && v.s == "#N/A" ? c.value(1) : v;
}
Val switchFn(Call& c) {
  Val x = c.value(0);
  if (x.isError()) return x;
  size_t i = 1;
  // Arguments after the first are taken as case and result pairs. If one is left over, i stops on
  // it and it serves as the default; with four arguments the loop ends at i = 3.
  for (; i + 1 < c.count(); i += 2) {
    Val k = c.value(i);
    if (k.isError()) return k;
    // The kinds must agree too, so a match does not depend on how compareValues orders values of
    // different kinds.
    if (compareValues(x, k) == 0 && x.k == k.k) return c.value(i + 1);
  }
  return i < c.count() ? c.value(i) : err("#N/A");
}
Val trueFn(Call&) { return Val::boolean(true); }
Val falseFn(Call&) { return Val::boolean(false); }

Val isblank(Call& c) { return Val::boolean(c.value(0).isEmpty()); }
Val isnumber(Call& c) { return Val::boolean(c.value(0).k == K::Number); }
Val istext(Call& c) { return Val::boolean(c.value(0).k == K::Text); }
Val islogical(Call& c) { return Val::boolean(c.value(0).k == K::Bool); }
Val iserror(Call& c) { return Val::boolean(c.value(0).isError()); }
Val isna(Call& c) {
  Val v = c.value(0);
  return Val::boolean(v.isError() && v.s == "#N/A");
}
Val parity(Call& c, bool even) {
  NUM_ARG(x, 0);
  // Sign and fraction are dropped first: -3.7 is judged as 3, which is odd.
  bool e = std::fmod(std::trunc(std::fabs(x)), 2) == 0;
  return Val::boolean(e == even);
}
Val iseven(Call& c) { return parity(c, true); }
Val isodd(Call& c) { return parity(c, false); }
Val na(Call&) { return err("#N/A"); }
Val n(Call& c) {
  Val v = c.value(0);
  if (v.isError()) return v;
  // Text and empty cells give 0 instead of failing, but an error above passes through.
  return Val::number(v.k == K::Number || v.k == K::Bool ? v.n : 0);
}

struct Entry {
  FunctionInfo info;
  FunctionImpl impl;
};

// The two numbers in a row are the least and greatest argument counts, with -1 for no upper limit.
// The implementations read their required arguments without checking count(), so the minimum must
// cover them. Names must be in capitals, because both lookups compare exactly and the parser hands
// over call names in upper case.
constexpr Entry kFunctions[] = {
    {{"SUM", "Aggregate", "SUM(number1, [number2], …)", "Adds the numbers.", 1, -1}, sum},
    {{"AVERAGE", "Aggregate", "AVERAGE(number1, [number2], …)", "The arithmetic mean of the numbers.", 1, -1}, average},
    {{"MIN", "Aggregate", "MIN(number1, [number2], …)", "The smallest number.", 1, -1}, minimum},
    {{"MAX", "Aggregate", "MAX(number1, [number2], …)", "The largest number.", 1, -1}, maximum},
    {{"MEDIAN", "Aggregate", "MEDIAN(number1, [number2], …)", "The middle number.", 1, -1}, median},
    {{"PRODUCT", "Aggregate", "PRODUCT(number1, [number2], …)", "Multiplies the numbers.", 1, -1}, product},
    {{"COUNT", "Aggregate", "COUNT(value1, [value2], …)", "How many values are numbers.", 1, -1}, count},
    {{"COUNTA", "Aggregate", "COUNTA(value1, [value2], …)", "How many values are not empty.", 1, -1}, counta},
    {{"COUNTBLANK", "Aggregate", "COUNTBLANK(range)", "How many cells are empty.", 1, 1}, countblank},
    {{"COUNTIF", "Aggregate", "COUNTIF(range, criterion)", "How many cells meet the criterion, such as \">5\".", 2, 2}, countif},
    {{"SUMIF", "Aggregate", "SUMIF(range, criterion, [sum_range])", "Adds the cells that meet the criterion.", 2, 3}, sumif},
    {{"AVERAGEIF", "Aggregate", "AVERAGEIF(range, criterion, [average_range])", "The mean of the cells that meet the criterion.", 2, 3}, averageif},
    {{"ABS", "Math", "ABS(number)", "The number without its sign.", 1, 1}, absolute},
    {{"ROUND", "Math", "ROUND(number, [digits])", "Rounds half away from zero to the digits given.", 1, 2}, round},
    {{"ROUNDUP", "Math", "ROUNDUP(number, [digits])", "Rounds away from zero.", 1, 2}, roundup},
    {{"ROUNDDOWN", "Math", "ROUNDDOWN(number, [digits])", "Rounds toward zero.", 1, 2}, rounddown},
    {{"INT", "Math", "INT(number)", "Rounds down to a whole number.", 1, 1}, integer},
    {{"TRUNC", "Math", "TRUNC(number, [digits])", "Cuts the number at the digits given.", 1, 2}, trunc},
    {{"MOD", "Math", "MOD(number, divisor)", "The remainder, with the divisor's sign.", 2, 2}, mod},
    {{"POWER", "Math", "POWER(number, power)", "The number raised to a power.", 2, 2}, power},
    {{"SQRT", "Math", "SQRT(number)", "The square root.", 1, 1}, squareRoot},
    {{"EXP", "Math", "EXP(number)", "e raised to the number.", 1, 1}, exponential},
    {{"LN", "Math", "LN(number)", "The natural logarithm.", 1, 1}, ln},
    {{"LOG10", "Math", "LOG10(number)", "The base-10 logarithm.", 1, 1}, log10},
    {{"LOG", "Math", "LOG(number, [base])", "The logarithm to a base (10 when left out).", 1, 2}, logarithm},
    {{"PI", "Math", "PI()", "The number π.", 0, 0}, pi},
    {{"SIGN", "Math", "SIGN(number)", "1, 0 or -1 by the number's sign.", 1, 1}, sign},
    {{"CONCAT", "Text", "CONCAT(text1, [text2], …)", "Joins the texts.", 1, -1}, concat},
    {{"CONCATENATE", "Text", "CONCATENATE(text1, [text2], …)", "Joins the texts.", 1, -1}, concat},
    {{"TEXTJOIN", "Text", "TEXTJOIN(separator, ignore_empty, text1, …)", "Joins the texts with a separator.", 3, -1}, textjoin},
    {{"LEN", "Text", "LEN(text)", "The number of characters.", 1, 1}, len},
    {{"UPPER", "Text", "UPPER(text)", "The text in capitals.", 1, 1}, upper},
    {{"LOWER", "Text", "LOWER(text)", "The text in small letters.", 1, 1}, lowerFn},
    {{"PROPER", "Text", "PROPER(text)", "Each word with a capital first letter.", 1, 1}, proper},
    {{"TRIM", "Text", "TRIM(text)", "The text without leading, trailing or repeated spaces.", 1, 1}, trim},
    {{"LEFT", "Text", "LEFT(text, [count])", "The first characters.", 1, 2}, left},
    {{"RIGHT", "Text", "RIGHT(text, [count])", "The last characters.", 1, 2}, right},
    {{"MID", "Text", "MID(text, start, count)", "Characters from a position.", 3, 3}, mid},
    {{"SUBSTITUTE", "Text", "SUBSTITUTE(text, old, new, [which])", "Replaces occurrences of a text.", 3, 4}, substitute},
    {{"FIND", "Text", "FIND(find, within, [start])", "Where a text begins (case matters).", 2, 3}, findFn},
    {{"SEARCH", "Text", "SEARCH(find, within, [start])", "Where a text begins (any case, * and ? allowed).", 2, 3}, searchFn},
    {{"REPT", "Text", "REPT(text, times)", "The text repeated.", 2, 2}, rept},
    {{"EXACT", "Text", "EXACT(text1, text2)", "Whether two texts are the same, case included.", 2, 2}, exact},
    {{"VALUE", "Text", "VALUE(text)", "The number a text holds.", 1, 1}, value},
    {{"CHOOSE", "Lookup", "CHOOSE(index, value1, [value2], …)", "The value at a position in the list.", 2, -1}, choose},
    {{"INDEX", "Lookup", "INDEX(range, row, [column])", "The value at a row and column of a range.", 2, 3}, index},
    {{"MATCH", "Lookup", "MATCH(value, range, [type])", "The position of a value in a range.", 2, 3}, match},
    {{"VLOOKUP", "Lookup", "VLOOKUP(value, range, column, [approximate])", "Looks a value up in the first column of a range.", 3, 4}, vlookup},
    {{"TODAY", "Date", "TODAY()", "Today's date.", 0, 0}, today},
    {{"NOW", "Date", "NOW()", "The current date and time.", 0, 0}, now},
    {{"DATE", "Date", "DATE(year, month, day)", "The date of a year, month and day.", 3, 3}, date},
    {{"YEAR", "Date", "YEAR(date)", "The year of a date.", 1, 1}, year},
    {{"MONTH", "Date", "MONTH(date)", "The month of a date, 1 to 12.", 1, 1}, month},
    {{"DAY", "Date", "DAY(date)", "The day of the month.", 1, 1}, day},
    {{"WEEKDAY", "Date", "WEEKDAY(date, [type])", "The day of the week (1 = Sunday).", 1, 2}, weekday},
    {{"DAYS", "Date", "DAYS(end, start)", "The days between two dates.", 2, 2}, days},
    {{"EDATE", "Date", "EDATE(date, months)", "The date some months later or earlier.", 2, 2}, edate},
    {{"IF", "Logic", "IF(condition, then, [otherwise])", "One value when the condition holds, another when not.", 2, 3}, ifFn},
    {{"IFS", "Logic", "IFS(condition1, value1, …)", "The value of the first condition that holds.", 2, -1}, ifs},
    {{"AND", "Logic", "AND(logical1, [logical2], …)", "Whether every condition holds.", 1, -1}, andFn},
    {{"OR", "Logic", "OR(logical1, [logical2], …)", "Whether any condition holds.", 1, -1}, orFn},
    {{"XOR", "Logic", "XOR(logical1, [logical2], …)", "Whether an odd number of conditions hold.", 1, -1}, xorFn},
    {{"NOT", "Logic", "NOT(logical)", "The opposite of a condition.", 1, 1}, notFn},
    {{"IFERROR", "Logic", "IFERROR(value, otherwise)", "The value, or another when it is an error.", 2, 2}, iferror},
    {{"IFNA", "Logic", "IFNA(value, otherwise)", "The value, or another when it is #N/A.", 2, 2}, ifna},
    {{"SWITCH", "Logic", "SWITCH(value, case1, result1, …, [default])", "The result of the first case equal to the value.", 3, -1}, switchFn},
    {{"TRUE", "Logic", "TRUE()", "The value TRUE.", 0, 0}, trueFn},
    {{"FALSE", "Logic", "FALSE()", "The value FALSE.", 0, 0}, falseFn},
    {{"ISBLANK", "Info", "ISBLANK(value)", "Whether the value is empty.", 1, 1}, isblank},
    {{"ISNUMBER", "Info", "ISNUMBER(value)", "Whether the value is a number.", 1, 1}, isnumber},
    {{"ISTEXT", "Info", "ISTEXT(value)", "Whether the value is text.", 1, 1}, istext},
    {{"ISLOGICAL", "Info", "ISLOGICAL(value)", "Whether the value is TRUE or FALSE.", 1, 1}, islogical},
    {{"ISERROR", "Info", "ISERROR(value)", "Whether the value is an error.", 1, 1}, iserror},
    {{"ISNA", "Info", "ISNA(value)", "Whether the value is #N/A.", 1, 1}, isna},
    {{"ISEVEN", "Info", "ISEVEN(number)", "Whether the whole part is even.", 1, 1}, iseven},
    {{"ISODD", "Info", "ISODD(number)", "Whether the whole part is odd.", 1, 1}, isodd},
    {{"NA", "Info", "NA()", "The error #N/A.", 0, 0}, na},
    {{"N", "Info", "N(value)", "The value as a number (0 for text).", 1, 1}, n},
};

// Copies the descriptions out at compile time, since functionList() returns a span of FunctionInfo
// and a span cannot step over the function pointers between them. The list thus follows the table
// without separate upkeep.
constexpr std::array<FunctionInfo, std::size(kFunctions)> infos() {
  std::array<FunctionInfo, std::size(kFunctions)> out{};
  for (size_t i = 0; i < std::size(kFunctions); ++i) out[i] = kFunctions[i].info;
  return out;
}
constexpr auto kInfos = infos();

constexpr ErrorInfo kErrors[] = {
    {"#DIV/0!", "A division by zero, or the average of nothing."},
    {"#VALUE!", "A value of the wrong kind, such as text where a number is needed."},
    {"#REF!", "A column or cell that does not exist (renamed or deleted)."},
    {"#NAME?", "An unknown function name."},
    {"#N/A", "No value: a lookup found nothing, or a function was given the wrong number of arguments."},
    {"#NUM!", "A number out of range, such as the square root of a negative number."},
    {"#CIRCULAR!", "The formula depends on its own result."},
    {"#ERROR!", "The formula cannot be read."},
};

}  // namespace

// A linear search; an unknown name gives nullptr, which the caller must test before calling.
FunctionImpl functionImpl(std::string_view upperName) {
  for (const Entry& e : kFunctions)
    if (e.info.name == upperName) return e.impl;
  return nullptr;
}

}  // namespace detail

std::span<const FunctionInfo> functionList() { return detail::kInfos; }

// The pointer refers to the constant table, so it stays valid for the life of the program and must
// not be freed.
const FunctionInfo* findFunction(std::string_view upperName) {
  for (const FunctionInfo& f : detail::kInfos)
    if (f.name == upperName) return &f;
  return nullptr;
}

std::span<const ErrorInfo> errorList() { return detail::kErrors; }

}  // namespace fg::render::sheets
