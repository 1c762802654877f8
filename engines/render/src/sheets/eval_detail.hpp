// What the evaluator and the function table share: coercions and the
// arguments of one call, evaluated only when a function asks for them.
#pragma once

#include <functional>
#include <optional>

#include "sheets/evaluate.hpp"

namespace fg::render::sheets::detail {

class Evaluator;

// A number for arithmetic: numbers and dates as they are, booleans 1 and 0,
// empty 0, text that is a number as that number; anything else "#VALUE!".
// An error comes back in `err`.
std::optional<double> toNumber(const Val& v, Val& err);
std::string toText(const Val& v);
std::optional<bool> toBool(const Val& v, Val& err);
// Spreadsheet ordering: numbers < text (case-insensitive) < booleans; empty
// compares as 0 with a number and as "" with text.
int compareValues(const Val& a, const Val& b);

class Call {
 public:
  Call(Evaluator& ev, const Node& node) : ev_(ev), node_(node) {}
  size_t count() const { return node_.kids.size(); }
  // One value; a range of one cell gives that cell, a larger one "#VALUE!".
  Val value(size_t i);
  // A range as it is; any other argument as a 1 × 1 grid.
  Grid grid(size_t i);
  bool isRange(size_t i) const;
  // Every value of every argument from `from` on, ranges flattened; `direct`
  // is false for values that came out of a range.
  void each(size_t from, const std::function<bool(const Val&, bool direct)>& f);
  SheetView& sheet();

 private:
  Evaluator& ev_;
  const Node& node_;
};

using FunctionImpl = Val (*)(Call&);
FunctionImpl functionImpl(std::string_view upperName);

}  // namespace fg::render::sheets::detail
