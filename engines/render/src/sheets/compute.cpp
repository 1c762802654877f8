/*
 * Computes the formula cells of a sheet page. The columns are read and their formulas parsed, the
 * rows are checked, and a grid is filled with the stored cells; then each formula cell is
 * evaluated after the formula cells it reads. The evaluator calls back into the grid for
 * references, so the current row and column must be set before each evaluation. The finished grid
 * is handed out as a value tree, as JSON text or as plain lists of rows. A single formula is
 * evaluated by the same path over a one-row page, while validation parses and resolves names
 * without computing a cell.
 */
#include "sheets/compute.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <unordered_set>

#include "sheets/decimal.hpp"
#include "sheets/evaluate.hpp"
#include "sheets/eval_detail.hpp"
#include "sheets/text.hpp"

namespace fg::render::sheets {

namespace {

// `expression`, `refs` and `parsed` are filled for formula columns and stay empty otherwise. When
// the expression can't be read, `parsed.formula` is absent and `parsed.error` says why. The one
// `memo` is handed to evaluate for each cell of the column.
struct Column {
  std::string id, name, type;
  const Value* options = nullptr;
  bool formula = false;
  std::string expression;
  const Value* refs = nullptr;
  Parsed parsed;
  Memo memo;
  std::vector<int> refColumns;  // per formula node: the column a "[Name]" means, or -1
};

// A formula that can't be parsed does not fail the read: its error stays in the column, to be
// reported by columnNotes and shown as #ERROR! in the cells. What is refused is a value that is
// not a list, or a column without a text id. Repeated ids are let through.
Result<std::vector<Column>> readColumns(const Value& v) {
  if (!v.is_array()) return Err{"sheet: `columns` must be a list"};
  std::vector<Column> out;
  for (const Value& c : v.as_array()) {
    const Value* id = json::getString(c, "id");
    if (!id) return Err{"sheet: every column needs a text `id`"};
    Column col;
    col.id = id->as_string();
    if (const Value* n = json::getString(c, "name")) col.name = n->as_string();
    if (const Value* t = json::getString(c, "type")) col.type = t->as_string();
    col.options = json::get(c, "options");
    if (const Value* src = json::get(c, "source"); src && src->is_object()) {
      const Value* kind = json::getString(*src, "kind");
      const Value* expr = json::getString(*src, "expression");
      // A source of another kind leaves the column an ordinary stored one. A formula without an
      // expression is parsed as empty text, so it goes through the same handling as the rest.
      if (kind && kind->as_string() == "formula") {
        col.formula = true;
        col.expression = expr ? expr->as_string() : "";
        col.refs = json::get(*src, "refs");
        col.parsed = parseFormula(col.expression);
      }
    }
    out.push_back(std::move(col));
  }
  return out;
}

// Which column a "[Name]" means: the name as written, else the one name
// that matches without regard to case, else the column the name was bound
// to when the formula was last checked.
int resolveColumn(const std::vector<Column>& cols, std::string_view name, const Value* refs) {
  name = trimBlanks(name);
  // An exact match wins over a match by case, and the first column wins when two carry the same
  // exact name.
  for (size_t i = 0; i < cols.size(); ++i)
    if (trimBlanks(cols[i].name) == name) return int(i);
  int found = -1;
  std::string l = lower(name);
  for (size_t i = 0; i < cols.size(); ++i) {
    if (lower(trimBlanks(cols[i].name)) == l) {
      // Two columns that differ from the name in case alone make it ambiguous: with "Price" and
      // "PRICE", "[price]" means neither. The stored binding is not consulted then.
      if (found >= 0) return -1;
      found = int(i);
    }
  }
  if (found >= 0) return found;
  // `refs` maps a name to a column id, in the form validate returns it. After "Price" is renamed
  // to "Cost", "[Price]" matches no name, but its stored id still finds the column.
  if (refs && refs->is_object()) {
    if (const Value* id = json::getString(*refs, name)) {
      for (size_t i = 0; i < cols.size(); ++i)
        if (cols[i].id == id->as_string()) return int(i);
    }
  }
  return -1;
}

// The list must be an array. A text item counts as an option id and reads as that option's label,
// or as itself when no option has that id; an object gives its name, else its label. Items that
// yield no text are skipped without leaving a separator, so "a" labelled Red and an unknown "b"
// give "Red, b".
std::string joinedLabels(const Value& list, const Column& col) {
  std::string out;
  for (const Value& x : list.as_array()) {
    std::string part;
    if (x.is_string()) {
      part = x.as_string();
      if (col.options && col.options->is_array())
        for (const Value& o : col.options->as_array())
          if (const Value* id = json::getString(o, "id"); id && id->as_string() == part)
            if (const Value* label = json::getString(o, "label")) part = label->as_string();
    } else if (x.is_number()) {
      part = valueText(Val::number(x.as_double()));
    } else if (const Value* name = json::getString(x, "name")) {
      part = name->as_string();
    } else if (const Value* label = json::getString(x, "label")) {
      part = label->as_string();
    }
    if (part.empty()) continue;
    if (!out.empty()) out += ", ";
    out += part;
  }
  return out;
}

// A stored cell as formulas read it.
Val cellValue(const Value* raw, const Column& col) {
  // A missing cell and a stored null both read as empty, as do an empty text and an object without
  // a `text` member further down.
  if (!raw || raw->is_null()) return Val();
  if (raw->is_bool()) return Val::boolean(raw->as_bool());
  if (raw->is_number()) {
    if (col.type == "date") return Val::day(raw->as_double());
    return Val::number(raw->as_double());
  }
  if (raw->is_array()) return Val::text(joinedLabels(*raw, col));
  if (raw->is_object()) {
    if (const Value* t = json::getString(*raw, "text")) return Val::text(t->as_string());
    return Val();
  }
  const std::string& s = raw->as_string();
  if (s.empty()) return Val();
  // Text that does not fit its column's type falls through to the end and stays text instead of
  // becoming an error: in a number column " 12 " reads as 12, while "n/a" stays "n/a".
  if (col.type == "number") {
    if (auto n = parseDecimal(trimBlanks(s))) return Val::number(*n);
  } else if (col.type == "date") {
    double serial;
    if (parseIsoDay(trimBlanks(s), serial)) return Val::day(serial);
  } else if (col.type == "checkbox") {
    std::string l = lower(trimBlanks(s));
    if (l == "true" || l == "false") return Val::boolean(l == "true");
  } else if (col.type == "select") {
    if (col.options && col.options->is_array())
      for (const Value& o : col.options->as_array())
        if (const Value* id = json::getString(o, "id"); id && id->as_string() == s)
          if (const Value* label = json::getString(o, "label")) return Val::text(label->as_string());
  }
  return Val::text(s);
}

// Dates leave as ISO day text and errors as an object {error: code}, which evalOnce relies on to
// tell an error from a text. writeOutput must write the same forms, so a change here needs its
// counterpart there.
Value output(const Val& v) {
  switch (v.k) {
    case Val::K::Empty: return Value();
    case Val::K::Number: return v.date ? Value(isoDay(v.n)) : Value(v.n);
    case Val::K::Bool: return Value(v.n != 0);
    case Val::K::Text: return Value(v.s);
    case Val::K::Error: {
      Value e = Value::object();
      e.set("error", v.s);
      return e;
    }
  }
  return Value();
}

// Without a `now` the clock is NaN and the sheet is still computed; a `now` that is present but
// not readable ISO text refuses the whole request.
Result<double> nowDay(const Value& inputs) {
  const Value* now = json::get(inputs, "now");
  if (!now || now->is_null()) return double(NAN);
  double serial;
  if (!now->is_string() || !parseIsoDay(now->as_string(), serial)) return Err{"sheet inputs: `now` must be an ISO 8601 time"};
  return serial;
}

// The page's cells in a grid, formula cells filled in as they are computed.
class Sheet final : public SheetView {
 public:
  // The grid is row-major: cell (r, c) sits at r * columns + c, so with 3 columns row 2, column 1
  // is entry 7. Formula cells hold an empty value until finish stores their result.
  Sheet(std::vector<Column> cols, const Value& rows) : cols_(std::move(cols)) {
    for (const Value& r : rows.as_array()) {
      const Value* cells = json::get(r, "cells");
      for (const Column& c : cols_) grid_.push_back(c.formula ? Val() : cellValue(cells ? json::get(*cells, c.id) : nullptr, c));
    }
    height_ = int64_t(grid_.size() / std::max<size_t>(cols_.size(), 1));
    // With no columns the grid has no entries to derive a height from, so the rows are counted
    // directly; pageValues then still gives one empty list per row.
    if (cols_.empty()) height_ = int64_t(rows.as_array().size());
    state_.assign(grid_.size(), 0);
    done_.assign(cols_.size(), 0);
    // Stored columns count as finished from the start, which lets nextDependency pass over them
    // the same way as over computed formula columns.
    for (size_t i = 0; i < cols_.size(); ++i)
      if (!cols_[i].formula) done_[i] = height_;
    // The columns are the same in every row: each name is resolved once.
    for (Column& c : cols_) {
      // A column whose formula can't be read keeps `refColumns` empty. That is never indexed,
      // since finish gives such cells #ERROR! without evaluating them.
      if (!c.parsed.formula) continue;
      const auto& nodes = c.parsed.formula->nodes;
      c.refColumns.assign(nodes.size(), -1);
      for (size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].kind == NodeKind::Column) c.refColumns[i] = resolveColumn(cols_, nodes[i].text, c.refs);
    }
  }

  // Rows are visited top to bottom, but a cell may already have been computed as a dependency of
  // an earlier one; compute returns at once for it.
  void computeAll() {
    for (int64_t r = 0; r < height_; ++r)
      for (size_t c = 0; c < cols_.size(); ++c)
        if (cols_[c].formula) compute(r, int64_t(c));
  }

  // `node` is an index into the formula of the column being evaluated, and the name reads that
  // column in the same row. Both come from `col_` and `row_`, which finish sets just before
  // evaluating.
  Val column(size_t node, std::string_view) override {
    int c = cols_[size_t(col_)].refColumns[node];
    return c < 0 ? Val::error("#REF!") : at(row_, c);
  }
  // References are 1-based. Outside the columns, or above row 1, is an error, while a row below
  // the last is merely empty: on a 3-row sheet row 4 reads as empty.
  Val cell(int64_t col, int64_t row) override {
    if (col < 1 || col > int64_t(cols_.size()) || row < 1) return Val::error("#REF!");
    if (row > height_) return Val();
    return at(row - 1, col - 1);
  }
  // A row of 0 in the first corner marks a range of whole columns, which runs from row 1 to the
  // last row. The corners may come in either order. A range reaching past the columns collapses to
  // a single #REF! cell.
  Grid range(const CellAddress& a, const CellAddress& b) override {
    Grid g;
    int64_t c0 = std::min(a.col, b.col), c1 = std::max(a.col, b.col);
    int64_t r0 = a.row == 0 ? 1 : std::min(a.row, b.row), r1 = a.row == 0 ? height_ : std::max(a.row, b.row);
    if (c0 < 1 || c1 > int64_t(cols_.size())) {
      g.width = g.height = 1;
      g.cells.push_back(Val::error("#REF!"));
      return g;
    }
    // Clips the range to the sheet but never below r0 - 1, so a range wholly under the last row
    // has height 0, not a negative one. Rows 5 to 10 on a 3-row sheet give r1 = min(10, max(3, 4))
    // = 4, hence no cells.
    r1 = std::min(r1, std::max(height_, r0 - 1));
    g.width = c1 - c0 + 1;
    g.height = std::max<int64_t>(r1 - r0 + 1, 0);
    g.cells.reserve(size_t(g.width * g.height));
    for (int64_t r = r0; r <= r1; ++r)
      for (int64_t c = c0; c <= c1; ++c) g.cells.push_back(at(r - 1, c - 1));
    return g;
  }

  // Zero-based, unlike the references in formulas, and the caller must have checked the bounds. It
  // returns what the grid holds and computes nothing, so a formula cell must be finished before it
  // is read here.
  const Val& at(int64_t r, int64_t c) const { return grid_[size_t(r) * cols_.size() + size_t(c)]; }
  const std::vector<Column>& columns() const { return cols_; }
  int64_t height() const { return height_; }

 private:
  // These are bits: a cell is kOpen while it is on the stack, and kCircular can be added to that.
  // finish then replaces them all with kDone.
  enum : uint8_t { kNew = 0, kOpen = 1, kDone = 2, kCircular = 4 };
  size_t slot(int64_t r, int64_t c) const { return size_t(r) * cols_.size() + size_t(c); }

  // The formula cells one cell reads, found again each time they are needed
  // (a whole-column range would otherwise be stored once per row).
  struct Frame {
    int64_t r, c;
    size_t node = 0;    // the formula node being walked
    int64_t next = -1;  // within a range: the next cell, row-major
  };

  // Depth-first over the cells a cell reads, on a stack of its own, so a
  // long chain of references cannot exhaust the call stack; a cell met
  // again while it is open closes a circle, and every cell on it is marked.
  void compute(int64_t r0, int64_t c0) {
    if (state_[slot(r0, c0)] & kDone) return;
    std::vector<Frame>& stack = stack_;  // kept from cell to cell: one allocation, not one per cell
    stack.assign(1, Frame{r0, c0});
    state_[slot(r0, c0)] |= kOpen;
    while (!stack.empty()) {
      // This reference into the stack is no longer valid once a frame is pushed, so the loop goes
      // round and takes the top again after a push.
      Frame& f = stack.back();
      auto dep = nextDependency(f);
      if (dep) {
        auto [r, c] = *dep;
        uint8_t& s = state_[slot(r, c)];
        if (s & kDone) continue;
        if (s & kOpen) {
          // Marks from the top of the stack down to the cell met again. If A1 reads B1, B1 reads
          // C1 and C1 reads B1, then C1 and B1 are marked, while A1 lies outside the circle and is
          // evaluated normally.
          for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
            state_[slot(it->r, it->c)] |= kCircular;
            if (it->r == r && it->c == c) break;
          }
          // The top frame's cursor has already moved past this reference, so the walk goes on with
          // the next one and does not meet the same circle endlessly.
          continue;
        }
        s |= kOpen;
        stack.push_back({r, c});
        continue;
      }
      // No unfinished dependency is left, so the values this cell reads are now in the grid, apart
      // from those on a circle, which it does not get to read.
      finish(f.r, f.c);
      stack.pop_back();
    }
  }

  // Gives the next formula cell this frame reads, or nothing when the walk is over. The frame is a
  // cursor that is advanced before each return, so a call resumes where the last one stopped.
  // Stored cells are not given, as the grid already holds them. An unreadable formula has no
  // dependencies and goes straight to finish.
  std::optional<std::pair<int64_t, int64_t>> nextDependency(Frame& f) {
    const Column& col = cols_[size_t(f.c)];
    if (!col.parsed.formula) return std::nullopt;
    const auto& nodes = col.parsed.formula->nodes;
    for (; f.node < nodes.size(); ++f.node, f.next = -1) {
      const Node& n = nodes[f.node];
      if (n.kind == NodeKind::Column) {
        // For a reference to one cell, `next` serves as a flag: -1 before the cell has been
        // offered, 0 after, when the walk moves to the next node.
        if (f.next >= 0) continue;
        f.next = 0;
        int c = col.refColumns[f.node];
        if (c >= 0 && cols_[size_t(c)].formula) return std::pair{f.r, int64_t(c)};
      } else if (n.kind == NodeKind::Cell) {
        if (f.next >= 0) continue;
        f.next = 0;
        int64_t r = n.a.row - 1, c = n.a.col - 1;
        if (c < int64_t(cols_.size()) && r < height_ && cols_[size_t(c)].formula) return std::pair{r, c};
      } else if (n.kind == NodeKind::Range) {
        // Zero-based inclusive bounds, clipped to the sheet as range does, so the slots computed
        // below exist. A range left with no columns or rows has nothing to wait for.
        int64_t c0 = std::min(n.a.col, n.b.col) - 1, c1 = std::min(std::max(n.a.col, n.b.col), int64_t(cols_.size())) - 1;
        int64_t r0 = n.a.row == 0 ? 0 : std::min(n.a.row, n.b.row) - 1;
        int64_t r1 = n.a.row == 0 ? height_ - 1 : std::min(std::max(n.a.row, n.b.row), height_) - 1;
        int64_t w = c1 - c0 + 1;
        if (w <= 0 || r1 < r0) continue;
        if (f.next < 0) f.next = 0;
        while (f.next < w * (r1 - r0 + 1)) {
          // Turns the running number into a cell, row by row. For columns 1 to 2 from row 0, w is
          // 2, so number 3 is column 1 + 3 % 2 = 2 in row 0 + 3 / 2 = 1.
          int64_t c = c0 + f.next % w, r = r0 + f.next / w;
          // A column whose formula cells are all computed is passed over whole.
          if (done_[size_t(c)] == height_ && f.next % w == 0 && w == 1) {
            // Without this jump, a formula that totals a whole column and is repeated in each row
            // would test all the column's cells again for each of its own.
            f.next = w * (r1 - r0 + 1);
            break;
          }
          f.next++;
          if (cols_[size_t(c)].formula && !(state_[slot(r, c)] & kDone)) return std::pair{r, c};
        }
      }
    }
    return std::nullopt;
  }

  // Must run once per cell, after its dependencies. A cell on a circle is tested for first and not
  // evaluated, since some cell it needs has no value yet.
  void finish(int64_t r, int64_t c) {
    uint8_t& s = state_[slot(r, c)];
    const Column& col = cols_[size_t(c)];
    Val v;
    if (s & kCircular) {
      v = Val::error("#CIRCULAR!");
    } else if (!col.parsed.formula) {
      v = Val::error("#ERROR!");
    } else {
      // column looks up names through these two, so they must be set before evaluate is called.
      row_ = r;
      col_ = c;
      v = evaluate(*col.parsed.formula, *this, &cols_[size_t(c)].memo);
    }
    grid_[slot(r, c)] = std::move(v);
    s = kDone;
    // Counts finished cells of the column; at height_ nextDependency may skip the column as a
    // whole.
    done_[size_t(c)]++;
  }

  std::vector<Column> cols_;
  std::vector<Val> grid_;
  std::vector<uint8_t> state_;
  std::vector<int64_t> done_;
  std::vector<Frame> stack_;
  int64_t height_ = 0;
  int64_t row_ = 0, col_ = 0;
};

// The formula with each "[Name]" whose column was renamed written with the
// column's name now; nothing when no name changed.
std::optional<std::string> renamed(const Column& col, const std::vector<Column>& cols) {
  if (!col.parsed.formula) return std::nullopt;
  std::vector<const Node*> refs;
  for (const Node& n : col.parsed.formula->nodes)
    if (n.kind == NodeKind::Column) refs.push_back(&n);
  // The text is rebuilt from left to right, so the references must be in the order they are
  // written, which the node list is not assumed to have.
  std::sort(refs.begin(), refs.end(), [](const Node* a, const Node* b) { return a->start < b->start; });
  std::string out;
  uint32_t at = 0;
  bool changed = false;
  for (const Node* n : refs) {
    int c = resolveColumn(cols, n->text, col.refs);
    if (c < 0 || lower(trimBlanks(cols[size_t(c)].name)) == lower(n->text)) continue;
    // A name holding a "]" can't be written between brackets, so the old name stays in the text
    // and goes on resolving as before.
    if (cols[size_t(c)].name.find(']') != std::string::npos) continue;
    // Copies the text between the last replacement and this one. "[Price]*2" with the column now
    // called Cost becomes "[Cost]", `at` moves to 7, and the tail "*2" is appended after the loop.
    out.append(col.expression, at, n->start - at);
    out += "[" + cols[size_t(c)].name + "]";
    at = n->end;
    changed = true;
  }
  if (!changed) return std::nullopt;
  out.append(col.expression, at);
  return out;
}

// The parser's positions are offsets into the UTF-8 source; they are converted so that a script
// can use them on its own UTF-16 string.
Value parseErrorValue(const ParseError& e, std::string_view source) {
  Value v = Value::object();
  v.set("message", e.message);
  v.set("start", int64_t(utf16Offset(source, e.start)));
  v.set("end", int64_t(utf16Offset(source, e.end)));
  return v;
}

// Ids must be unique because results are keyed by row id: a repeated one would put two members of
// the same name in `values`.
Result<const Value*> rowsOf(const Value& page) {
  const Value* rows = json::get(page, "rows");
  if (!rows || !rows->is_array()) return Err{"sheet: `rows` must be a list"};
  std::unordered_set<std::string_view> seen;
  seen.reserve(rows->as_array().size());
  for (const Value& r : rows->as_array()) {
    const Value* id = json::getString(r, "id");
    if (!id) return Err{"sheet: every row needs a text `id`"};
    if (!seen.insert(id->as_string()).second) return Err{"sheet: two rows have the id " + id->as_string()};
  }
  return rows;
}

// The page read and every formula cell computed.
Result<std::unique_ptr<Sheet>> computed(const Value& page, const Value& inputs) {
  if (!page.is_object()) return Err{"sheet: expected a page object"};
  const Value* columns = json::get(page, "columns");
  FG_WASM_TRY(cols, readColumns(columns ? *columns : Value()));
  FG_WASM_TRY(rows, rowsOf(page));
  FG_WASM_TRY(today, nowDay(inputs));
  auto sheet = std::make_unique<Sheet>(std::move(cols), *rows);
  // Both are set before computeAll, which evaluates the formulas. `today` is the clock with the
  // time of day cut off, and stays NaN when no `now` was given.
  sheet->now = today;
  sheet->today = std::floor(today);
  sheet->computeAll();
  return sheet;
}

}  // namespace

namespace {

// The formula columns whose formula cannot be read, and those whose formula
// is written anew after a rename.
void columnNotes(const std::vector<Column>& cs, Value& errors, Value& expressions) {
  for (const Column& c : cs) {
    if (!c.formula) continue;
    if (!c.parsed.formula) errors.set(c.id, parseErrorValue(c.parsed.error, c.expression));
    else if (auto e = renamed(c, cs)) expressions.set(c.id, *e);
  }
}

// Holds the formula columns' values and leaves stored cells out. Rows are walked in the page's
// order, which is the order of the grid's rows, so `r` must advance with each of them.
Value result(const Sheet& sheet, const Value& rows) {
  Value values = Value::object();
  Value errors = Value::object();
  Value expressions = Value::object();
  const auto& cs = sheet.columns();
  int64_t r = 0;
  for (const Value& row : rows.as_array()) {
    Value out = Value::object();
    for (size_t c = 0; c < cs.size(); ++c)
      if (cs[c].formula) out.set(cs[c].id, output(sheet.at(r, int64_t(c))));
    // Row ids are unique (rowsOf), so members are appended without a search.
    values.as_object().emplace_back(json::getString(row, "id")->as_string(), std::move(out));
    ++r;
  }
  columnNotes(cs, errors, expressions);
  Value result = Value::object();
  result.set("values", std::move(values));
  result.set("errors", std::move(errors));
  result.set("expressions", std::move(expressions));
  return result;
}

// A value as `output` makes it, in the text JSON.stringify writes for that.
void writeOutput(std::string& out, const Val& v) {
  switch (v.k) {
    case Val::K::Empty: out += "null"; return;
    case Val::K::Number:
      if (v.date) json::sj::write_string(out, isoDay(v.n));
      else json::sj::write_js_to(out, Value(v.n));
      return;
    case Val::K::Bool: out += v.n != 0 ? "true" : "false"; return;
    case Val::K::Text: json::sj::write_string(out, v.s); return;
    case Val::K::Error:
      out += "{\"error\":";
      json::sj::write_string(out, v.s);
      out += '}';
      return;
  }
  out += "null";
}

}  // namespace

Result<Value> computeAll(const Value& page, const Value& inputs) {
  FG_WASM_TRY(computedSheet, computed(page, inputs));
  // `rows` can be dereferenced without a test, as computed refuses a page that has no such list.
  return result(*computedSheet, *json::get(page, "rows"));
}

Result<std::string> computeAllText(const Value& page, const Value& inputs) {
  FG_WASM_TRY(computedSheet, computed(page, inputs));
  const Sheet& sheet = *computedSheet;
  const Value& rows = *json::get(page, "rows");
  const auto& cs = sheet.columns();
  std::vector<size_t> formulas;
  for (size_t c = 0; c < cs.size(); ++c) {
    if (!cs[c].formula) continue;
    // Two formula columns of one id share one member in a row's object (the
    // later value in the earlier one's place): left to the value tree.
    for (size_t f : formulas)
      if (cs[f].id == cs[c].id) return json::stringify(result(sheet, rows));
    formulas.push_back(c);
  }
  // The values written as they are made, the same text as the value tree's
  // (`computeAll`) without building it: at 10,000 rows the tree's objects
  // cost more than computing the cells.
  std::string out = "{\"values\":{";
  // Only a starting capacity, about 16 bytes a row and 24 a value: 10,000 rows with 2 formulas
  // reserve 640,000. Longer output still grows the string.
  out.reserve(rows.as_array().size() * (16 + 24 * formulas.size()));
  int64_t r = 0;
  for (const Value& row : rows.as_array()) {
    if (r) out += ',';
    json::sj::write_string(out, json::getString(row, "id")->as_string());
    out += ":{";
    for (size_t i = 0; i < formulas.size(); ++i) {
      if (i) out += ',';
      json::sj::write_string(out, cs[formulas[i]].id);
      out += ':';
      writeOutput(out, sheet.at(r, int64_t(formulas[i])));
    }
    out += '}';
    ++r;
  }
  // These hold at most one entry per column, not per row, so building them as value trees costs
  // little. The members must follow in the order result sets them for the two texts to match.
  Value errors = Value::object();
  Value expressions = Value::object();
  columnNotes(cs, errors, expressions);
  out += "},\"errors\":";
  json::sj::write_js_to(out, errors);
  out += ",\"expressions\":";
  json::sj::write_js_to(out, expressions);
  out += '}';
  return out;
}

// Unlike computeAll, this gives stored columns too, in column order and as formulas read them: a
// select cell comes out as its option's label. An unreadable formula shows as #ERROR! in its
// cells, without the message.
Result<std::vector<std::vector<Value>>> pageValues(const Value& page, const Value& inputs) {
  FG_WASM_TRY(computedSheet, computed(page, inputs));
  const Sheet& sheet = *computedSheet;
  std::vector<std::vector<Value>> out(size_t(sheet.height()));
  for (int64_t r = 0; r < sheet.height(); ++r)
    for (size_t c = 0; c < sheet.columns().size(); ++c) out[size_t(r)].push_back(output(sheet.at(r, int64_t(c))));
  return out;
}

// Builds a page of one row whose last column is the formula, and computes it like any other;
// `options` takes the place of the inputs, so it may carry `now`. The ids start with a control
// character to keep them apart from ordinary ones.
Result<Value> evalOnce(std::string_view formula, const Value& columns, const Value& row, const Value& options) {
  Value cols = columns.is_array() ? columns : Value::array();
  Value self = Value::object();
  self.set("id", "\x01once");
  self.set("name", "");
  Value source = Value::object();
  source.set("kind", "formula");
  source.set("expression", formula);
  self.set("source", std::move(source));
  // Added last, so that the given columns keep their positions and a reference such as A1 still
  // means the first of them.
  cols.push(std::move(self));
  Value r = row.is_object() ? row : Value::object();
  r.set("id", "\x01row");
  Value rows = Value::array();
  rows.push(std::move(r));
  Value page = Value::object();
  page.set("columns", std::move(cols));
  page.set("rows", std::move(rows));
  FG_WASM_TRY(all, computeAll(page, options));
  Value out = Value::object();
  // A formula that can't be read is reported with the parser's own message. An error that arises
  // in evaluation is found in the value below and takes its message from the error list.
  if (const Value* e = json::get(*json::get(all, "errors"), "\x01once")) {
    out.set("error", "#ERROR!");
    out.set("message", json::getString(*e, "message")->as_string());
    return out;
  }
  const Value* v = json::get(*json::get(*json::get(all, "values"), "\x01row"), "\x01once");
  if (const Value* code = v ? json::getString(*v, "error") : nullptr) {
    out.set("error", code->as_string());
    for (const ErrorInfo& info : errorList())
      if (info.code == code->as_string()) out.set("message", std::string(info.description));
    return out;
  }
  out.set("value", v ? *v : Value());
  return out;
}

namespace {

Value refusal(std::string message, uint32_t start, uint32_t end, std::string_view source) {
  Value v = Value::object();
  v.set("ok", false);
  v.set("message", std::move(message));
  v.set("start", int64_t(utf16Offset(source, start)));
  v.set("end", int64_t(utf16Offset(source, end)));
  return v;
}

}  // namespace

// Stops at the first problem and answers it as a value with ok false and the span to highlight; an
// Err is left for columns that can't be read. On success `refs` binds each name used to a column
// id, which is what keeps the formula working after a rename.
Result<Value> validate(std::string_view formula, const Value& columns, std::string_view columnId) {
  FG_WASM_TRY(cols, readColumns(columns.is_null() ? Value::array() : columns));
  Parsed p = parseFormula(formula);
  if (!p.formula) return refusal(p.error.message, p.error.start, p.error.end, formula);
  int self = -1;
  // Without a column id, or with one that is not in the list, `self` stays -1, and the tests for a
  // formula referring to itself do not apply.
  for (size_t i = 0; i < cols.size(); ++i)
    if (!columnId.empty() && cols[i].id == columnId) self = int(i);
  const Value* selfRefs = self >= 0 ? cols[size_t(self)].refs : nullptr;
  Value refs = Value::object();
  for (const Node& n : p.formula->nodes) {
    if (n.kind == NodeKind::Call) {
      const FunctionInfo* f = findFunction(n.text);
      if (!f) return refusal("Unknown function " + n.text, n.start, n.start + uint32_t(n.text.size()), formula);
      int argc = int(n.kids.size());
      if (argc < f->minArgs || (f->maxArgs >= 0 && argc > f->maxArgs)) {
        // The number that decides between "argument" and "arguments". A function of 1 to 3 gives
        // 3, so "takes 1 to 3 arguments"; one with no upper limit (a negative maxArgs) goes by its
        // minimum, so "takes at least 1 argument".
        const int most = f->maxArgs < 0 || f->minArgs == f->maxArgs ? f->minArgs : f->maxArgs;
        const std::string count = f->minArgs == f->maxArgs ? std::to_string(f->minArgs)
                            : f->maxArgs < 0       ? "at least " + std::to_string(f->minArgs)
                                                   : std::to_string(f->minArgs) + " to " + std::to_string(f->maxArgs);
        return refusal(n.text + " takes " + count + (most == 1 ? " argument: " : " arguments: ") + std::string(f->signature),
                       n.start, n.end, formula);
      }
    } else if (n.kind == NodeKind::Column) {
      int c = resolveColumn(cols, n.text, selfRefs);
      if (c < 0) return refusal("Unknown column [" + n.text + "]", n.start, n.end, formula);
      if (c == self) return refusal("A formula cannot refer to its own column [" + n.text + "]", n.start, n.end, formula);
      // The key is trimmed because resolveColumn trims a name before looking it up in `refs`.
      refs.set(trimBlanks(n.text), cols[size_t(c)].id);
    } else if (n.kind == NodeKind::Cell || n.kind == NodeKind::Range) {
      // Just the columns are checked, as a row below the last is no mistake: such a cell reads as
      // empty.
      int64_t hi = std::max(n.a.col, n.b.col);
      if (hi > int64_t(cols.size())) return refusal("The sheet has no column " + std::string(formula.substr(n.start, n.end - n.start)),
                                                  n.start, n.end, formula);
    }
  }
  // Through other formula columns' names back to this one: a circle.
  if (self >= 0) {
    // Follows "[Name]" references alone. A circle made through cell addresses or ranges is not
    // found here and shows as #CIRCULAR! when the sheet is computed.
    std::vector<int> seen(cols.size(), 0), path{self};
    std::function<bool(int)> reaches = [&](int c) -> bool {
      if (seen[size_t(c)]) return false;
      seen[size_t(c)] = 1;
      const Column& col = cols[size_t(c)];
      // For the column being edited, the formula under test is followed, not the one stored in the
      // list; its names are likewise resolved with its own bindings.
      const Formula* f = c == self ? &*p.formula : col.parsed.formula ? &*col.parsed.formula : nullptr;
      if (!f) return false;
      for (const Node& n : f->nodes) {
        if (n.kind != NodeKind::Column) continue;
        int d = resolveColumn(cols, n.text, c == self ? selfRefs : col.refs);
        if (d < 0 || (d != self && !cols[size_t(d)].formula)) continue;
        // The path is popped only when a branch leads nowhere, so on success it still holds the
        // whole chain, beginning and ending with this column: "[Total] → [Tax] → [Total]".
        path.push_back(d);
        if (d == self || reaches(d)) return true;
        path.pop_back();
      }
      return false;
    };
    seen[size_t(self)] = 0;
    if (reaches(self)) {
      std::string chain;
      for (int c : path) chain += (chain.empty() ? "[" : " → [") + cols[size_t(c)].name + "]";
      return refusal("Circular reference: " + chain, 0, uint32_t(formula.size()), formula);
    }
  }
  Value ok = Value::object();
  ok.set("ok", true);
  ok.set("refs", std::move(refs));
  return ok;
}

}  // namespace fg::render::sheets
