/*
 * Builds workbook pages out of import plans and writes one page out as CSV. Both import entry
 * points go through appendPages, which picks free page ids and names and has pageOf build each
 * page, and then through openable, which refuses a result too big to be opened again. The content
 * is handed along by value, so a failed import leaves the caller's workbook as it was. pageToCsv
 * stands apart: it finds a page, takes its computed values from pageValues and writes them out.
 */
#include "sheets/workbook.hpp"

#include <set>

#include "ferngrove/support/json.hpp"
#include "sheets/compute.hpp"
#include "sheets/csv.hpp"
#include "sheets/decimal.hpp"
#include "sheets/text.hpp"

namespace fg::render::sheets {

namespace {

Result<const Value*> planSheets(const Value& plan) {
  const Value* sheets = json::get(plan, "sheets");
  if (!sheets || !sheets->is_array()) return Err{"import plan: `sheets` must be a list"};
  return sheets;
}

// Names compare in lower case, and `taken` gains each name given out, so later sheets of the same
// plan see it. With "q1" taken, "Q1" becomes "Q1 (2)"; a blank name is numbered one past the count
// of names taken.
std::string uniqueName(std::string_view wanted, std::set<std::string>& taken) {
  std::string base(trimBlanks(wanted));
  if (base.empty()) base = "Sheet " + std::to_string(taken.size() + 1);
  std::string name = base;
  for (int n = 2; taken.count(lower(name)); ++n) name = base + " (" + std::to_string(n) + ")";
  taken.insert(lower(name));
  return name;
}

Result<Value> pageOf(const Value& sheet, std::string_view id, std::string name) {
  const Value* cols = json::get(sheet, "columns");
  const Value* rows = json::get(sheet, "rows");
  if (!cols || !cols->is_array() || !rows || !rows->is_array()) return Err{"import plan: a sheet needs `columns` and `rows` lists"};
  Value page = Value::object();
  page.set("id", id);
  page.set("name", std::move(name));
  Value columns = Value::array();
  std::vector<std::string> ids;
  for (const Value& c : cols->as_array()) {
    // Ids count from 1 within the page, and `ids` keeps them in column order so a row's values can
    // be matched by position.
    std::string cid = "col-" + std::to_string(ids.size() + 1);
    Value col = Value::object();
    col.set("id", cid);
    const Value* n = json::getString(c, "name");
    col.set("name", n ? n->as_string() : "Column " + std::to_string(ids.size() + 1));
    const Value* t = json::getString(c, "type");
    const Value* src = json::get(c, "source");
    // A formula column has no type of its own, as the screen makes them.
    if (t || !src) col.set("type", t ? t->as_string() : "text");
    if (const Value* f = json::get(c, "format")) col.set("format", *f);
    if (src) col.set("source", *src);
    columns.push(std::move(col));
    ids.push_back(std::move(cid));
  }
  Value outRows = Value::array();
  size_t r = 0;
  for (const Value& row : rows->as_array()) {
    if (!row.is_array()) return Err{"import plan: every row must be a list"};
    Value cells = Value::object();
    const auto& vs = row.as_array();
    // Values past the last column are dropped, and short rows or nulls simply leave no entry for
    // the cell.
    for (size_t c = 0; c < vs.size() && c < ids.size(); ++c)
      if (!vs[c].is_null()) cells.as_object().emplace_back(ids[c], vs[c]);
    Value out = Value::object();
    out.set("id", "row-" + std::to_string(++r));
    out.set("cells", std::move(cells));
    outRows.push(std::move(out));
  }
  page.set("columns", std::move(columns));
  page.set("rows", std::move(outRows));
  Value view = Value::object();
  view.set("id", "view-1");
  view.set("type", "table");
  view.set("name", "Table");
  Value views = Value::array();
  views.push(std::move(view));
  page.set("views", std::move(views));
  page.set("activeViewId", "view-1");
  return page;
}

Result<Value> appendPages(Value content, const Value& plan) {
  FG_WASM_TRY(sheets, planSheets(plan));
  Value* pages = json::findMutable(content, "pages");
  if (!pages || !pages->is_array()) return Err{"workbook: `pages` must be a list"};
  std::set<std::string> names, ids;
  for (const Value& p : pages->as_array()) {
    if (const Value* n = json::getString(p, "name")) names.insert(lower(n->as_string()));
    if (const Value* i = json::getString(p, "id")) ids.insert(i->as_string());
  }
  // `next` only moves forward past ids in use: beside page-1 and page-3, two new sheets become
  // page-2 and page-4.
  size_t next = 1;
  std::string first;
  for (const Value& s : sheets->as_array()) {
    while (ids.count("page-" + std::to_string(next))) ++next;
    std::string id = "page-" + std::to_string(next);
    ids.insert(id);
    const Value* n = json::getString(s, "name");
    FG_WASM_TRY(page, pageOf(s, id, uniqueName(n ? n->as_string() : "", names)));
    pages->push(std::move(page));
    if (first.empty()) first = id;
  }
  // An active page the workbook already names is kept; otherwise the first page added becomes
  // active, and an empty plan sets none.
  if (!json::getString(content, "activePageId") && !first.empty()) content.set("activePageId", first);
  return content;
}

// A Sheet is read again through the engine's JSON reader, and travels from
// the desktop database inside an answer as an escaped text; one larger than
// either allows could be saved but never opened, so it is not made.
Result<Value> openable(Result<Value> content) {
  // An earlier failure passes through unchanged, since there is no content to measure.
  if (!content.ok()) return content;
  std::string text = json::stringify(content.value());
  // One MiB of the 128 is kept back for what surrounds the text in the answer.
  constexpr size_t kAnswerRoom = (size_t(128) << 20) - (size_t(1) << 20);
  // Escaping can make a text longer, so both sizes are tested. The size in the message rounds up:
  // one byte over 64 MiB reads as 65.
  if (text.size() > json::kMaxText || ferngrove::support::json::escaped_size(text) > kAnswerRoom)
    return Err{"The import would make a Sheet of " + std::to_string((text.size() + (1 << 20) - 1) >> 20) +
               " MiB, more than the 64 MiB a Sheet can hold. Import fewer rows or worksheets."};
  return content;
}

}  // namespace

Result<Value> planToContent(const Value& plan) {
  Value content = Value::object();
  content.set("version", int64_t(1));
  content.set("pages", Value::array());
  return openable(appendPages(std::move(content), plan));
}

Result<Value> planIntoContent(const Value& content, const Value& plan) {
  if (!content.is_object()) return Err{"workbook: expected an object"};
  return openable(appendPages(content, plan));
}

Result<std::string> pageToCsv(const Value& content, std::string_view pageId, const Value& options) {
  const Value* pages = json::get(content, "pages");
  if (!pages || !pages->is_array()) return Err{"workbook: `pages` must be a list"};
  const Value* page = nullptr;
  for (const Value& p : pages->as_array()) {
    const Value* id = json::getString(p, "id");
    // With an empty pageId the first page matches at once, whether or not it has an id.
    if (pageId.empty() || (id && id->as_string() == pageId)) {
      page = &p;
      break;
    }
  }
  if (!page) return Err{"workbook: no page " + std::string(pageId)};
  FG_WASM_TRY(values, pageValues(*page, options));
  std::string out;
  // The byte order mark lets spreadsheet programs tell that the file is UTF-8.
  if (const Value* bom = json::get(options, "bom"); bom && bom->is_bool() && bom->as_bool()) out = "\xEF\xBB\xBF";
  const Value* cols = json::get(*page, "columns");
  bool first = true;
  for (const Value& c : cols->as_array()) {
    const Value* n = json::getString(c, "name");
    out += (first ? "" : ",") + csvField(n ? n->as_string() : "", true);
    first = false;
  }
  out += "\r\n";
  for (const auto& row : values) {
    for (size_t c = 0; c < row.size(); ++c) {
      const Value& v = row[c];
      // The comma is written before the value is looked at, so a null leaves an empty field and
      // later columns stay in place.
      if (c) out += ",";
      if (v.is_number()) out += jsNumberText(v.as_double());
      else if (v.is_bool()) out += v.as_bool() ? "TRUE" : "FALSE";
      else if (v.is_string()) out += csvField(v.as_string(), true);
      else if (const Value* e = json::getString(v, "error")) out += e->as_string();
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace fg::render::sheets
