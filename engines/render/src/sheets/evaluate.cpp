/*
 * Computes a parsed formula by walking its node tree from the root, reading cells, ranges and
 * column values through the caller's SheetView. evaluate() sets up an Evaluator; its eval() looks
 * in the memo first and otherwise has compute() do the work. A function receives a Call that leads
 * back into the same Evaluator, so an argument is worked out only when the function asks for it.
 * Errors travel as ordinary values. Memo entries go by node index and only their count is checked,
 * so a Memo must stay with one formula.
 */
#include "sheets/evaluate.hpp"

#include <algorithm>

#include "sheets/decimal.hpp"
#include "sheets/eval_detail.hpp"
#include "sheets/text.hpp"

namespace fg::render::sheets {

namespace detail {

namespace {


}  // namespace

std::optional<double> toNumber(const Val& v, Val& err) {
  switch (v.k) {
    case Val::K::Number: return v.n;
    case Val::K::Bool: return v.n;
    case Val::K::Empty: return 0.0;
    case Val::K::Error: err = v; return std::nullopt;
    case Val::K::Text: {
      // parseDecimal refuses blanks, hence the trim. A day such as "2024-01-05" fails there at its
      // first hyphen and is then read as a date, whose serial comes back as a plain number without
      // the date mark.
      if (auto n = parseDecimal(trimBlanks(v.s))) return *n;
      double serial;
      if (parseIsoDay(trimBlanks(v.s), serial)) return serial;
      err = Val::error("#VALUE!");
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::string toText(const Val& v) {
  switch (v.k) {
    case Val::K::Number: return v.date ? isoDay(v.n) : jsNumberText(v.n);
    case Val::K::Bool: return v.n != 0 ? "TRUE" : "FALSE";
    case Val::K::Empty: return "";
    default: return v.s;
  }
}

std::optional<bool> toBool(const Val& v, Val& err) {
  switch (v.k) {
    case Val::K::Number:
    case Val::K::Bool: return v.n != 0;
    case Val::K::Empty: return false;
    case Val::K::Error: err = v; return std::nullopt;
    case Val::K::Text: {
      std::string l = lower(trimBlanks(v.s));
      if (l == "true") return true;
      if (l == "false") return false;
      err = Val::error("#VALUE!");
      return std::nullopt;
    }
  }
  return std::nullopt;
}

int compareValues(const Val& a0, const Val& b0) {
  auto rank = [](const Val& v) { return v.k == Val::K::Text ? 1 : v.k == Val::K::Bool ? 2 : 0; };
  Val a = a0, b = b0;
  // An empty side takes the other side's type, so empty against TRUE compares as FALSE and comes
  // first. When both are empty, a becomes 0 here and b then follows it as a number, which makes
  // them equal.
  if (a.isEmpty()) a = b.k == Val::K::Text ? Val::text("") : b.k == Val::K::Bool ? Val::boolean(false) : Val::number(0);
  if (b.isEmpty()) b = a.k == Val::K::Text ? Val::text("") : a.k == Val::K::Bool ? Val::boolean(false) : Val::number(0);
  if (rank(a) != rank(b)) return rank(a) < rank(b) ? -1 : 1;
  if (a.k == Val::K::Text) {
    std::string x = lower(a.s), y = lower(b.s);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  return a.n < b.n ? -1 : a.n > b.n ? 1 : 0;
}

class Evaluator {
 public:
  Evaluator(const Formula& f, SheetView& s, Memo* memo) : f_(f), s_(s), memo_(memo) {
    if (memo_ && memo_->values.size() != f.nodes.size()) {
      memo_->values.assign(f.nodes.size(), std::nullopt);
      memo_->grids.assign(f.nodes.size(), std::nullopt);
      memo_->functions.assign(f.nodes.size(), {});
    }
  }
  SheetView& sheet() { return s_; }

  Val eval(int i) {
    const Node& n = f_.nodes[size_t(i)];
    // Only row-free nodes may be kept, since others can differ from row to row. Number and text
    // literals are left out because rebuilding them needs no lookup.
    bool keep = memo_ && n.rowFree && n.kind != NodeKind::Number && n.kind != NodeKind::Text;
    if (keep && memo_->values[size_t(i)]) return *memo_->values[size_t(i)];
    Val v = compute(n);
    if (keep) memo_->values[size_t(i)] = v;
    return v;
  }

  Val compute(const Node& n) {
    switch (n.kind) {
      case NodeKind::Number: return Val::number(n.number);
      case NodeKind::Text: return Val::text(n.text);
      case NodeKind::Bool: return Val::boolean(n.number != 0);
      case NodeKind::Error: return Val::error(n.text);
      // The index comes from the node's address, so n must be a reference into f_.nodes and never
      // a copy.
      case NodeKind::Column: return s_.column(size_t(&n - f_.nodes.data()), n.text);
      case NodeKind::Cell: return s_.cell(n.a.col, n.a.row);
      case NodeKind::Range: {
        Grid g = grid(int(&n - f_.nodes.data()));
        if (g.width == 1 && g.height == 1) return g.cells[0];
        // A range used as a single value fails unless it is one cell; a lone error cell is passed
        // on so that its own code is shown.
        return g.cells.size() == 1 && g.cells[0].isError() ? g.cells[0] : Val::error("#VALUE!");
      }
      case NodeKind::Negate:
      case NodeKind::Plus:
      case NodeKind::Percent: {
        Val x = eval(n.kids[0]);
        Val err;
        auto v = toNumber(x, err);
        if (!v) return err;
        // A number is returned untouched so that a date stays a date; text such as "5" becomes the
        // number 5.
        if (n.kind == NodeKind::Plus) return x.k == Val::K::Number ? x : Val::number(*v);
        if (n.kind == NodeKind::Negate) return Val::number(-*v);
        Decimal d = toDecimal(*v);
        // Moving the decimal exponent divides by 100 on the printed digits: 7 has exponent 1,
        // which becomes -1, and reads back as 0.07. Zero keeps its fixed form.
        if (d.digits != "0") d.exponent -= 2;
        return Val::number(fromDecimal(d));
      }
      case NodeKind::Binary: return binary(n);
      case NodeKind::Call: {
        Memo::Function fn;
        Memo::Function* known = memo_ ? &memo_->functions[size_t(&n - f_.nodes.data())] : &fn;
        // `found` is set for unknown names too, so a failed lookup is not repeated. Without a memo
        // the result lives in the local fn for this call only.
        if (!known->found) *known = {true, functionImpl(n.text), findFunction(n.text)};
        FunctionImpl impl = known->impl;
        const FunctionInfo* info = known->info;
        if (!impl || !info) return Val::error("#NAME?");
        int argc = int(n.kids.size());
        if (argc < info->minArgs || (info->maxArgs >= 0 && argc > info->maxArgs)) return Val::error("#N/A");
        Call c(*this, n);
        return impl(c);
      }
    }
    return Val::error("#VALUE!");
  }

  Grid grid(int i) {
    const Node& n = f_.nodes[size_t(i)];
    if (n.kind == NodeKind::Range) {
      if (!memo_) return s_.range(n.a, n.b);
      // Kept without asking rowFree, because the two corner addresses are the same for every row.
      auto& g = memo_->grids[size_t(i)];
      if (!g) g = s_.range(n.a, n.b);
      return *g;
    }
    Grid g;
    g.width = g.height = 1;
    g.cells.push_back(eval(i));
    return g;
  }

  bool isRange(int i) const { return f_.nodes[size_t(i)].kind == NodeKind::Range; }

 private:
  Val binary(const Node& n) {
    Val a = eval(n.kids[0]);
    Val b = eval(n.kids[1]);
    // Both sides are already evaluated; when both are errors, the left one wins.
    if (a.isError()) return a;
    if (b.isError()) return b;
    // The operator by its characters (one or two), not by text comparisons:
    // this runs once per cell.
    const std::string& op = n.text;
    const char o0 = op.empty() ? '\0' : op[0], o1 = op.size() == 2 ? op[1] : '\0';
    // o1 is set only for two characters, so a longer operator has to be refused before it passes
    // for its first character alone.
    if (op.size() > 2) return Val::error("#VALUE!");
    if (o0 == '&' && !o1) return Val::text(toText(a) + toText(b));
    const bool comparison = (o0 == '=' && !o1) || (o0 == '<' && (!o1 || o1 == '>' || o1 == '=')) || (o0 == '>' && (!o1 || o1 == '='));
    if (comparison) {
      int c = compareValues(a, b);
      bool r = o0 == '=' ? c == 0 : o0 == '<' ? (o1 == '>' ? c != 0 : o1 == '=' ? c <= 0 : c < 0) : o1 == '=' ? c >= 0 : c > 0;
      return Val::boolean(r);
    }
    if (o1) return Val::error("#VALUE!");
    Val err;
    auto x = toNumber(a, err);
    if (!x) return err;
    auto y = toNumber(b, err);
    if (!y) return err;
    // A date plus a number is a date, while two dates add up to a plain number. Below, date minus
    // date gives a count of days and date minus number a date.
    if (o0 == '+') return a.date != b.date ? Val::day(*x + *y) : Val::number(*x + *y);
    if (o0 == '-') return a.date && !b.date ? Val::day(*x - *y) : Val::number(*x - *y);
    if (o0 == '*') return Val::number(*x * *y);
    if (o0 == '/') return *y == 0 ? Val::error("#DIV/0!") : Val::number(*x / *y);
    if (o0 == '^') {
      // std::pow would answer 1 here, and infinity for zero to a negative power.
      if (*x == 0 && *y == 0) return Val::error("#NUM!");
      if (*x == 0 && *y < 0) return Val::error("#DIV/0!");
      return Val::number(std::pow(*x, *y));
    }
    return Val::error("#VALUE!");
  }

  const Formula& f_;
  SheetView& s_;
  Memo* memo_;
};

Val Call::value(size_t i) { return ev_.eval(node_.kids[i]); }
Grid Call::grid(size_t i) { return ev_.grid(node_.kids[i]); }
bool Call::isRange(size_t i) const { return ev_.isRange(node_.kids[i]); }
SheetView& Call::sheet() { return ev_.sheet(); }

// When f returns false the whole walk ends, not just the current range, and later arguments are
// never evaluated.
void Call::each(size_t from, const std::function<bool(const Val&, bool)>& f) {
  for (size_t i = from; i < count(); ++i) {
    if (isRange(i)) {
      Grid g = grid(i);
      for (const Val& v : g.cells)
        if (!f(v, false)) return;
    } else if (!f(value(i), true)) {
      return;
    }
  }
}

}  // namespace detail

Val evaluate(const Formula& f, SheetView& sheet, Memo* memo) {
  if (f.root < 0) return Val::error("#VALUE!");
  detail::Evaluator ev(f, sheet, memo);
  Val v = ev.eval(f.root);
  // Checked only on the final result, so an infinity may pass through inner steps: 10^400 gives
  // "#NUM!", but 1/10^400 gives 0.
  if (v.k == Val::K::Number && !std::isfinite(v.n)) return Val::error("#NUM!");
  return v;
}

std::string valueText(const Val& v) { return detail::toText(v); }

}  // namespace fg::render::sheets
