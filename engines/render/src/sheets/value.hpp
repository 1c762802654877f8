// A cell's value as formulas see it.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace fg::render::sheets {

struct Val {
  enum class K : uint8_t { Empty, Number, Text, Bool, Error };
  K k = K::Empty;
  bool date = false;  // a number that counts days from 1899-12-30, shown as a date
  double n = 0;
  std::string s;  // the text, or the error's code

  static Val number(double v) {
    if (!std::isfinite(v)) return error("#NUM!");
    Val x;
    x.k = K::Number;
    x.n = v == 0 ? 0 : v;  // no negative zero in cells
    return x;
  }
  static Val day(double v) {
    Val x = number(v);
    x.date = x.k == K::Number;
    return x;
  }
  static Val text(std::string v) {
    Val x;
    x.k = K::Text;
    x.s = std::move(v);
    return x;
  }
  static Val boolean(bool b) {
    Val x;
    x.k = K::Bool;
    x.n = b ? 1 : 0;
    return x;
  }
  static Val error(std::string code) {
    Val x;
    x.k = K::Error;
    x.s = std::move(code);
    return x;
  }
  bool isError() const { return k == K::Error; }
  bool isEmpty() const { return k == K::Empty; }
};

// A rectangle of values, row by row.
struct Grid {
  int64_t width = 0, height = 0;
  std::vector<Val> cells;
  const Val& at(int64_t r, int64_t c) const { return cells[size_t(r * width + c)]; }
};

// Dates as day counts (1899-12-30 is 0, so 1900-03-01 is 61, as in
// spreadsheets after their 1900 leap-year slip).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d);
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d);
// "YYYY-MM-DD", optionally followed by "T" or a blank and "HH:MM[:SS]".
bool parseIsoDay(std::string_view s, double& serial);
std::string isoDay(double serial);

}  // namespace fg::render::sheets
